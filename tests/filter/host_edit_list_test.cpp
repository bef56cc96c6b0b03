// Movie time as `tarvilo play --edit-lists` delivers it: each track's edit list applied in
// both pins (an empty first edit delays the track, a first edit into the media drops what is
// before it, later edits cut and join), against ffprobe and ffmpeg reading the same files
// with their edit lists; and the stored choice that turns it on for every run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filter_test_support.h"
#include "movie_writer.h"

namespace filtertest {
namespace {

std::string Capture(const std::string& command, int* exitCode) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *exitCode = -1;
    return out;
  }
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    out.append(buffer, got);
  }
  const int status = pclose(pipe);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// One delivered sample of the time-stamp log.
struct Stamp {
  int64_t start;
  int64_t stop;
  int64_t bytes;
};

struct Played {
  int exitCode = -1;
  std::string output;
  std::vector<Stamp> video;
  std::vector<Stamp> audio;
};

// `tarvilo play FILE <arguments> --timestamps ...` with a registry of its own.
Played Play(const std::string& file, const std::string& arguments) {
  const std::string base = FixtureDir() + "/edit-" + std::to_string(getpid());
  const std::string times = base + ".tsv";
  Played played;
  played.output =
      Capture("TARVILO_REGISTRY='" + base + ".sqlite' '" + TARVILO_HOST_PATH + "' play -y '" +
                  file + "' " + arguments + " --timestamps '" + times + "' 2>&1",
              &played.exitCode);
  std::ifstream in(times);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string pin;
    Stamp s{};
    int sync = 0;
    if (fields >> pin >> s.start >> s.stop >> sync >> s.bytes) {
      (pin == "Video" ? played.video : played.audio).push_back(s);
    }
  }
  return played;
}

// ffprobe's presentation times (100-ns units) of a stream's packets that are shown, with
// the edit list applied, sorted.
std::vector<int64_t> ShownPacketTimes(const std::string& file, const char* stream) {
  int status = 0;
  const std::string text =
      Capture("ffprobe -v error -select_streams " + std::string(stream) +
                  " -show_entries packet=pts_time,flags -of csv=p=0 '" + file + "'",
              &status);
  EXPECT_EQ(status, 0);
  std::vector<int64_t> times;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos || line.find('D', comma) != std::string::npos) {
      continue;  // discarded: decoded only as a reference, or priming
    }
    times.push_back(std::llround(std::strtod(line.c_str(), nullptr) * 1e7));
  }
  std::sort(times.begin(), times.end());
  return times;
}

double StreamDuration(const std::string& file, const char* stream) {
  int status = 0;
  const std::string text = Capture("ffprobe -v error -select_streams " + std::string(stream) +
                                       " -show_entries stream=duration -of csv=p=0 '" + file + "'",
                                   &status);
  return std::strtod(text.c_str(), nullptr);
}

// ffmpeg's decode with the edit list applied, as raw bytes.
std::string Decode(const std::string& file, const std::string& options) {
  int status = 0;
  std::string bytes =
      Capture("ffmpeg -nostdin -v error -i '" + file + "' " + options + " -", &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The samples of a 16-bit .wav file's data chunk.
std::vector<int16_t> WavSamples(const std::string& path) {
  const std::string bytes = ReadFile(path);
  const size_t data = bytes.find("data");
  std::vector<int16_t> samples;
  for (size_t i = data + 8; data != std::string::npos && i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                           (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  return samples;
}

void ExpectVideoAtFfprobesTimes(const Played& played, const std::vector<int64_t>& times) {
  ASSERT_EQ(played.video.size(), times.size()) << played.output;
  for (size_t i = 0; i < times.size(); ++i) {
    // ffprobe prints microseconds.
    EXPECT_NEAR(played.video[i].start, times[i], 10) << "picture " << i;
  }
}

// Sound blocks that follow each other without a gap, from `first` to `last`.
void ExpectSoundFromTo(const Played& played, int64_t first, int64_t last) {
  ASSERT_FALSE(played.audio.empty()) << played.output;
  EXPECT_EQ(played.audio.front().start, first);
  for (size_t i = 1; i < played.audio.size(); ++i) {
    EXPECT_EQ(played.audio[i].start, played.audio[i - 1].stop) << "block " << i;
  }
  EXPECT_NEAR(played.audio.back().stop, last, 10);
}

struct FfmpegMovie {
  const char* what;
  const char* name;
  const char* arguments;
  double soundStart;  // seconds: where the first sound frame is shown
};

TEST(HostEditLists, StampsAreFfprobesWithTheEditListsApplied) {
  const FfmpegMovie movies[] = {
      // The B-picture delay (a first edit into the video's media) and the AAC priming (a
      // first edit 1024 frames into the sound's).
      {"H.264 with B-pictures and AAC", "edit-h264-aac.mp4",
       "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i "
       "sine=frequency=440:sample_rate=44100:duration=1 -c:v libx264 -bf 2 -pix_fmt yuv420p "
       "-c:a aac -shortest",
       0.0},
      // The video track delayed by an empty first edit.
      {"video delayed half a second", "edit-delayed.mp4",
       "-itsoffset 0.5 -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i "
       "sine=frequency=440:sample_rate=44100:duration=1.5 -c:v libx264 -bf 2 -pix_fmt yuv420p "
       "-c:a aac",
       0.0},
  };
  for (const FfmpegMovie& m : movies) {
    SCOPED_TRACE(m.what);
    const std::string path = MakeFixture(m.name, m.arguments);
    const std::string wav = FixtureDir() + "/edit-" + std::to_string(getpid()) + ".wav";
    const Played played = Play(path, "--edit-lists --audio-out '" + wav + "'");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    ExpectVideoAtFfprobesTimes(played, ShownPacketTimes(path, "v:0"));
    ExpectSoundFromTo(played, std::llround(m.soundStart * 1e7),
                      std::llround(StreamDuration(path, "a:0") * 1e7));

    // The sound begins with the first frame after the priming and equals ffmpeg's decode,
    // which runs on past the edit's end: the frames up to it are compared.
    const std::vector<int16_t> ours = WavSamples(wav);
    const std::string theirs = Decode(path, "-map 0:a -f s16le -acodec pcm_s16le");
    ASSERT_GE(theirs.size() / 2, ours.size());
    size_t differing = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const int16_t their = static_cast<int16_t>(static_cast<uint8_t>(theirs[2 * i]) |
                                                 (static_cast<uint8_t>(theirs[2 * i + 1]) << 8));
      differing += ours[i] != their ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u);

    // Without the option the same file keeps the media's own times.
    const Played plain = Play(path, "");
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    ASSERT_FALSE(plain.video.empty());
    EXPECT_EQ(plain.video.size(), played.video.size());
    EXPECT_NE(plain.video.front().start, played.video.front().start);
  }
}

// 30 raw pictures of 20 units at 600 a second, and a second of known 8 kHz mono sound, both
// cut and joined by their edit lists (movie time scale 600).
std::string CutAndJoinedMovie() {
  moviewriter::MovieSpec movie;
  movie.tracks.push_back(moviewriter::RawVideoTrack(moviewriter::kYuvs, 16, 8, 30, 600, 20));
  // Pictures 2..9, then 20..24.
  movie.tracks[0].edits = {{160, 40}, {100, 400}};
  movie.tracks.push_back(
      moviewriter::PcmSoundTrack(moviewriter::kTwos, 1, 8000, moviewriter::KnownPcm(1, 8000), 800));
  // 0.1 s from 0.25 s (frames 2000 to 2800), then 0.2 s from 0.5 s (4000 to 5600).
  movie.tracks[1].edits = {{60, 2000}, {120, 4000}};
  const std::string path = FixtureDir() + "/edit-cut-and-joined.mov";
  EXPECT_TRUE(moviewriter::WriteFile(path, moviewriter::WriteMovie(movie)));
  return path;
}

TEST(HostEditLists, LaterEditsCutAndJoinInBothPinsAndInSeeking) {
  const std::string path = CutAndJoinedMovie();
  const std::string base = FixtureDir() + "/edit-cut-" + std::to_string(getpid());
  const Played played = Play(path, "--edit-lists --video-format YUY2 --video-out '" + base +
                                       ".yuv' --audio-out '" + base + ".wav'");
  ASSERT_EQ(played.exitCode, 0) << played.output;
  ExpectVideoAtFfprobesTimes(played, ShownPacketTimes(path, "v:0"));
  EXPECT_TRUE(ReadFile(base + ".yuv") == Decode(path, "-map 0:v -f rawvideo -pix_fmt yuyv422"));
  ExpectSoundFromTo(played, 0, std::llround(StreamDuration(path, "a:0") * 1e7));
  const std::vector<int16_t> ours = WavSamples(base + ".wav");
  const std::vector<int16_t> known = moviewriter::KnownPcm(1, 8000);
  std::vector<int16_t> expected(known.begin() + 2000, known.begin() + 2800);
  expected.insert(expected.end(), known.begin() + 4000, known.begin() + 5600);
  EXPECT_TRUE(ours == expected);

  // A start inside the second video edit: the picture shown there first, then the rest.
  const Played seeked = Play(path, "--edit-lists --start 0.3");
  ASSERT_EQ(seeked.exitCode, 0) << seeked.output;
  std::vector<int64_t> after;
  for (int64_t t : ShownPacketTimes(path, "v:0")) {
    if (t + 333333 > 3000000 + 10) {  // ffprobe rounds to microseconds
      after.push_back(t - 3000000);
    }
  }
  ExpectVideoAtFfprobesTimes(seeked, after);
  // The sound's movie time ends at 0.3 s: nothing is left after it.
  EXPECT_TRUE(seeked.audio.empty());
}

}  // namespace
}  // namespace filtertest
