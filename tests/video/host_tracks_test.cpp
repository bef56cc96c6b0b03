// Every pin can reach a file: `tarvilo play` picks the video and sound track by its number in
// `tarvilo info`, writes every track to its own file for a name with %t, counts each pin in
// its summary, and marks each time-stamp line with its track.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "host_run.h"
#include "movie_writer.h"

namespace {

using tarvilo::testing::CountFrames;
using tarvilo::testing::HostRun;
using tarvilo::testing::RunCapture;
using HostTracksTest = tarvilo::testing::HostTest;

std::string Probe(const std::string& path, const std::string& entries) {
  int status = 0;
  auto text = RunCapture(
      "ffprobe -v error -show_entries stream=" + entries + " -of csv=p=0 '" + path + "'", &status);
  return std::string(text.begin(), text.end());
}

class HostTracks : public HostTracksTest {
 protected:
  // Tracks 1 and 3 are 10 and 20 pictures (the filter gives both the movie's size), 2 and 4
  // sound in mono and stereo.
  void SetUp() override {
    HostTracksTest::SetUp();
    using namespace moviewriter;
    MovieSpec spec;
    spec.tracks.push_back(RawVideoTrack(kYuvs, 16, 8, 10, 600, 60));
    spec.tracks.push_back(PcmSoundTrack(kTwos, 1, 8000, KnownPcm(1, 8000), 800));
    spec.tracks.push_back(RawVideoTrack(kYuvs, 16, 8, 20, 600, 30));
    spec.tracks.push_back(PcmSoundTrack(kTwos, 2, 8000, KnownPcm(2, 8000), 800));
    movie = folder + "/tracks.mov";
    ASSERT_TRUE(WriteFile(movie, WriteMovie(spec)));
  }
  std::string movie;
};

TEST_F(HostTracks, EveryTrackToItsOwnFileWithItsNumberInTheLog) {
  HostRun run = Tarvilo("play '" + movie + "' --video-out '" + folder + "/v%t.y4m' --audio-out '" +
                        folder + "/a%t.wav' --timestamps '" + folder + "/times.tsv'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(CountFrames(folder + "/v1.y4m"), 10);
  EXPECT_EQ(CountFrames(folder + "/v3.y4m"), 20);
  EXPECT_EQ(Probe(folder + "/a2.wav", "channels"), "1\n");
  EXPECT_EQ(Probe(folder + "/a4.wav", "channels"), "2\n");
  // The summary counts each pin.
  for (const char* line :
       {"Video, track 1: 10 pictures", "Video, track 3: 20 pictures",
        "Audio, track 2: 16000 bytes of sound", "Audio, track 4: 32000 bytes of sound"}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
  // The log's first five columns as before, then the track.
  std::ifstream times(folder + "/times.tsv");
  std::string line;
  std::getline(times, line);
  EXPECT_EQ(line, "pin\tstart\tstop\tsync\tlength\ttrack");
  std::set<std::string> tracksByPin;
  while (std::getline(times, line)) {
    const std::string pin = line.substr(0, line.find('\t'));
    tracksByPin.insert(pin + " " + line.substr(line.rfind('\t') + 1));
  }
  EXPECT_EQ(tracksByPin, (std::set<std::string>{"Video 1", "Audio 2", "Video 3", "Audio 4"}));
}

TEST_F(HostTracks, TracksArePickedByTheirNumber) {
  HostRun run = Tarvilo("play '" + movie + "' --video-track 3 --video-out '" + folder +
                        "/v.y4m' --audio-track 4 --audio-out '" + folder + "/a.wav'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(CountFrames(folder + "/v.y4m"), 20);
  EXPECT_EQ(Probe(folder + "/a.wav", "channels"), "2\n");
  // By default the first of each kind.
  run = Tarvilo("play -y '" + movie + "' --video-out '" + folder + "/v.y4m' --audio-out '" +
                folder + "/a.wav'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(CountFrames(folder + "/v.y4m"), 10);
  EXPECT_EQ(Probe(folder + "/a.wav", "channels"), "1\n");
  // A number that is not a track of the kind is one clear line.
  run = Tarvilo("play '" + movie + "' --video-track 2 --video-out '" + folder + "/x.y4m'");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("track 2 is not a video track"), std::string::npos) << run.output;
  run = Tarvilo("play '" + movie + "' --audio-track 9 --audio-out '" + folder + "/x.wav'");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("track 9 is not a sound track"), std::string::npos) << run.output;
}

}  // namespace

namespace {

// A sound track whose format the filter cannot deliver gets no pin; the next sound pin is
// still numbered by its own track, not by its place among the pins.
TEST_F(HostTracksTest, ASoundTrackWithoutAPinKeepsTheOthersNumbers) {
  using namespace moviewriter;
  MovieSpec spec;
  spec.tracks.push_back(PcmSoundTrack(kTwos, 1, 8000, KnownPcm(1, 8000), 800));
  SoundEntryFields unknown;
  unknown.format = FourCC("zzzz");
  unknown.channels = 1;
  unknown.sampleRate = 8000;
  spec.tracks[0].descriptions = {SoundEntry(unknown)};
  spec.tracks.push_back(PcmSoundTrack(kTwos, 2, 8000, KnownPcm(2, 8000), 800));
  const std::string movie = folder + "/unknown-first.mov";
  ASSERT_TRUE(WriteFile(movie, WriteMovie(spec)));
  HostRun run = Tarvilo("play '" + movie + "' --audio-track 2 --audio-out '" + folder +
                        "/a.wav' --timestamps '" + folder + "/times.tsv'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Probe(folder + "/a.wav", "channels"), "2\n");
  EXPECT_NE(run.output.find("Audio, track 2: 32000 bytes of sound"), std::string::npos)
      << run.output;
}

}  // namespace
