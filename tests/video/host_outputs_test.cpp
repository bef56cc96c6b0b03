// What `tarvilo play` does with the files it is given, as a user meets it: a failing run
// leaves every existing file (and device) as it was and nothing of its own behind; a write
// that fails names the file and the system's reason; names that ask for no kind of file, or
// two outputs into one file, are refused before anything plays; requests that cannot be met
// do not exit 0; -y and -n decide about existing files; and an interrupted run finishes what
// it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_run.h"
#include "movie_writer.h"

namespace {

using tarvilo::testing::CountFrames;
using tarvilo::testing::HostRun;
using tarvilo::testing::RunCapture;
using HostOutputsTest = tarvilo::testing::HostTest;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder (but the host's registry), so that a test sees what a run left
// behind.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("registry.sqlite", 0) != 0) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsCharacterDevice(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0 && S_ISCHR(status.st_mode);
}

double ProbeDuration(const std::string& path) {
  int status = 0;
  auto text = RunCapture(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'", &status);
  return status == 0 ? std::atof(std::string(text.begin(), text.end()).c_str()) : -1;
}

TEST_F(HostOutputsTest, FailedRunsKeepEveryFileTheyDidNotCreate) {
  const std::string keep = folder + "/keep.wav";
  const std::string keepY4m = folder + "/keep.y4m";
  const std::string notMovie = folder + "/broken.mov";
  std::ofstream(keep) << "precious";
  std::ofstream(keepY4m) << "also precious";
  std::ofstream(notMovie) << "this is not a movie";
  const std::vector<std::string> before = Names(folder);
  struct Case {
    const char* what;
    std::string arguments;
  } cases[] = {
      {"a movie that does not open", "play -y '" + notMovie + "' --audio-out '" + keep + "'"},
      {"options refused", "play -y '" + Sample() + "' --start 3 --stop 1 --audio-out '" + keep +
                              "' --video-out '" + keepY4m + "'"},
      {"a device as output", "play '" + notMovie + "' --audio-out /dev/null"},
      // Both outputs written for the whole movie, then the log fails at the end.
      {"a later output fails", "play -y '" + Sample() + "' --audio-out '" + keep +
                                   "' --video-out '" + keepY4m + "' --timestamps /dev/full"},
      // The sound fails while the pictures are being written into a new file.
      {"a failure while streaming",
       "play '" + Sample() + "' --video-out '" + folder + "/new.y4m' --audio-out /dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostRun run = Tarvilo(c.arguments);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_EQ(ReadText(keep), "precious");
    EXPECT_EQ(ReadText(keepY4m), "also precious");
    EXPECT_TRUE(IsCharacterDevice("/dev/null"));
    EXPECT_TRUE(IsCharacterDevice("/dev/full"));
    EXPECT_EQ(Names(folder), before);  // nothing half-written, no temporary file
  }
}

TEST_F(HostOutputsTest, FailedWritesNameTheFileAndTheReason) {
  const char* const cases[] = {
      "--timestamps /dev/full",
      "--audio-out /dev/full",
      "--video-out /dev/full",
      "--video-out /dev/full --video-format raw",
  };
  for (const char* outputs : cases) {
    SCOPED_TRACE(outputs);
    HostRun run = Tarvilo("play '" + Sample() + "' --stop 1 " + outputs);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("cannot write /dev/full: No space left on device"), std::string::npos)
        << run.output;
  }
}

TEST_F(HostOutputsTest, NamesThatAskForNoFileOrOneFileTwiceAreRefusedUpFront) {
  const std::string same = folder + "/a.y4m";
  std::filesystem::create_symlink(Sample(), folder + "/link.mov");
  struct Case {
    const char* what;
    std::string arguments;
    const char* message;
  } cases[] = {
      {"unknown picture file", "play '" + Sample() + "' --video-out '" + folder + "/x.mkv'",
       "not a picture file name"},
      {"unknown sound file", "play '" + Sample() + "' --audio-out '" + folder + "/x.mp3'",
       "not a sound file name"},
      {"two outputs, one name",
       "play '" + Sample() + "' --video-out '" + folder + "/a.raw' --audio-out '" + folder +
           "/a.raw'",
       "is the same file as --video-out"},
      {"the same file by another name",
       "play '" + Sample() + "' --video-out '" + same + "' --timestamps '" + folder + "/./a.y4m'",
       "is the same file as --video-out"},
      {"the movie itself", "play '" + Sample() + "' --timestamps '" + folder + "/link.mov'",
       "is the same file as the movie"},
      {"a sheet named as JPEG", "thumbs '" + Sample() + "' '" + folder + "/sheet.jpg'",
       "a PNG image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostRun run = Tarvilo(c.arguments);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(Names(folder), std::vector<std::string>{"link.mov"});
  }
}

TEST_F(HostOutputsTest, RawFramesAndSamplesAreWrittenWhenAskedForByName) {
  // The 320 x 240 sample: YUY2 pictures of 153600 bytes, as many as the summary counts.
  HostRun run = Tarvilo("play '" + Sample() + "' --stop 1 --video-out '" + folder +
                        "/p.yuv' --audio-out '" + folder + "/s.pcm'");
  ASSERT_EQ(run.status, 0) << run.output;
  const uintmax_t pictures = std::strtoul(run.output.c_str(), nullptr, 10);
  EXPECT_GT(pictures, 20u) << run.output;
  EXPECT_EQ(std::filesystem::file_size(folder + "/p.yuv"), pictures * 320 * 240 * 2);
  // 1 s of 16-bit stereo at 44100 Hz.
  EXPECT_EQ(std::filesystem::file_size(folder + "/s.pcm"), 44100u * 4);
  // Any name, when the kind is named apart from it.
  run = Tarvilo("play '" + Sample() + "' --stop 1 --video-format raw,RGB32 --video-out '" + folder +
                "/p.bin'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(std::filesystem::file_size(folder + "/p.bin"), pictures * 320 * 240 * 4);
}

TEST_F(HostOutputsTest, RequestsThatCannotBeMetDoNotExitZero) {
  using namespace moviewriter;
  // Video only, sound only, and a video track in a format nothing decodes.
  MovieSpec video;
  video.tracks.push_back(RawVideoTrack(kYuvs, 16, 8, 10, 600, 60));
  ASSERT_TRUE(WriteFile(folder + "/video.mov", WriteMovie(video)));
  MovieSpec sound;
  sound.tracks.push_back(PcmSoundTrack(kTwos, 2, 8000, KnownPcm(2, 8000), 800));
  ASSERT_TRUE(WriteFile(folder + "/sound.mov", WriteMovie(sound)));
  MovieSpec undecodable = video;
  undecodable.tracks[0].descriptions = {ImageEntry(FourCC("zzzz"), 16, 8)};
  ASSERT_TRUE(WriteFile(folder + "/undecodable.mov", WriteMovie(undecodable)));
  struct Case {
    const char* what;
    std::string arguments;
    const char* message;
  } cases[] = {
      {"sound from a movie without it",
       "play '" + folder + "/video.mov' --audio-out '" + folder + "/x.wav'", "no sound track"},
      {"pictures from a movie without them",
       "play '" + folder + "/sound.mov' --video-out '" + folder + "/x.y4m'", "no video track"},
      {"PCM into an AMR file", "play '" + folder + "/sound.mov' --audio-out '" + folder + "/x.amr'",
       "the sound is 16-bit PCM"},
      {"a start past the end", "play '" + Sample() + "' --start 100", "past the end"},
      {"pictures nothing decodes",
       "play '" + folder + "/undecodable.mov' --video-out '" + folder + "/x.y4m'", "no pictures"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostRun run = Tarvilo(c.arguments);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(folder + "/x.wav"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/x.y4m"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/x.amr"));
  }
  // Part of a request: what can be written is, and the exit code says the rest was not.
  HostRun run = Tarvilo("play '" + folder + "/video.mov' --video-out '" + folder +
                        "/v.y4m' --audio-out '" + folder + "/x.wav'");
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_NE(run.output.find("no sound track"), std::string::npos) << run.output;
  EXPECT_EQ(CountFrames(folder + "/v.y4m"), 10);
  EXPECT_FALSE(std::filesystem::exists(folder + "/x.wav"));
}

TEST_F(HostOutputsTest, ExistingFilesAreReplacedOnlyWithYes) {
  const std::string wav = folder + "/out.wav";
  std::ofstream(wav) << "old";
  const std::string play = "play '" + Sample() + "' --stop 1 --audio-out '" + wav + "'";
  // Standard input is no terminal here, so nobody can be asked: refused, the file kept.
  HostRun run = Tarvilo(play + " < /dev/null");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("already exists (-y replaces it)"), std::string::npos) << run.output;
  EXPECT_EQ(ReadText(wav), "old");
  run = Tarvilo(play + " -n");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(ReadText(wav), "old");
  EXPECT_NE(Tarvilo(play + " -y -n").status, 0);
  // A symbolic link keeps pointing at the file, which is replaced with its permissions.
  ASSERT_EQ(::chmod(wav.c_str(), 0640), 0);
  std::filesystem::create_symlink(wav, folder + "/link.wav");
  run = Tarvilo("play '" + Sample() + "' --stop 1 -y --audio-out '" + folder + "/link.wav'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/link.wav"));
  EXPECT_NEAR(ProbeDuration(wav), 1.0, 0.05);
  EXPECT_EQ(std::filesystem::status(wav).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
}

TEST_F(HostOutputsTest, AnInterruptedRunFinishesWhatItWrote) {
  for (const char* signal : {"TERM", "INT"}) {
    SCOPED_TRACE(signal);
    const std::string wav = folder + "/" + signal + ".wav";
    const std::string y4m = folder + "/" + signal + ".y4m";
    // In real time the 4 s movie is still playing when the signal comes.
    const std::string command = Command("play '" + Sample() + "' --realtime --audio-out '" + wav +
                                        "' --video-out '" + y4m + "'");
    int status = 0;
    auto text = RunCapture("(" + command + " 2>&1 & pid=$!; sleep 1.5; kill -" + signal +
                               " $pid; wait $pid; echo \"exit $?\")",
                           &status);
    const std::string output(text.begin(), text.end());
    EXPECT_NE(output.find(std::string("exit ") + (signal[0] == 'T' ? "143" : "130")),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("interrupted"), std::string::npos) << output;
    // The sizes in the header are complete: the RIFF size counts the file, and ffprobe's
    // duration is that of the data.
    const std::string bytes = ReadText(wav);
    ASSERT_GT(bytes.size(), 8u);
    const uint32_t riffBytes = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 |
                               uint8_t(bytes[6]) << 16 | uint32_t(uint8_t(bytes[7])) << 24;
    EXPECT_EQ(riffBytes, bytes.size() - 8);
    const double seconds = ProbeDuration(wav);
    EXPECT_GT(seconds, 0.5) << output;
    EXPECT_LT(seconds, 3.0) << output;
    const int frames = CountFrames(y4m);
    EXPECT_GT(frames, 10) << output;
    EXPECT_LT(frames, 80) << output;
  }
}

}  // namespace

namespace {

std::string Y4mHeader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
}

// A .y4m header says the rate as an exact fraction and the pixel aspect ratio as ffprobe
// reads them from the movie ('pasp', or the codec's own data).
TEST_F(HostOutputsTest, Y4mHeadersCarryTheExactRateAndThePixelAspectRatio) {
  using namespace moviewriter;
  MovieSpec ntsc;
  ntsc.tracks.push_back(RawVideoTrack(kYuvs, 16, 8, 10, 30000, 1001));
  const Bytes pasp = {0, 0, 0, 10, 0, 0, 0, 11};
  ntsc.tracks[0].descriptions = {ImageEntry(kYuvs, 16, 8, 24, Atom(FourCC("pasp"), pasp))};
  ASSERT_TRUE(WriteFile(folder + "/ntsc.mov", WriteMovie(ntsc)));
  const std::string dv = tarvilo::testing::MakeVideoFixture(
      "dv-ntsc-4x3.mov",
      "-f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=0.3 -c:v dvvideo "
      "-pix_fmt yuv411p -aspect 4:3");
  ASSERT_FALSE(dv.empty());
  struct Case {
    std::string movie;
    const char* rate;
  } cases[] = {
      {folder + "/ntsc.mov", "F30000:1001"},
      {dv, "F30000:1001"},
      {Sample(), "F25:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.movie);
    HostRun run =
        Tarvilo("play -y '" + c.movie + "' --frames 2 --video-out '" + folder + "/h.y4m'");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string header = Y4mHeader(folder + "/h.y4m");
    EXPECT_NE(header.find(std::string(" ") + c.rate + " "), std::string::npos) << header;
    int status = 0;
    auto sar = RunCapture(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=sample_aspect_ratio -of csv=p=0 '" +
            c.movie + "'",
        &status);
    std::string aspect(sar.begin(), sar.end());
    aspect = "A" + aspect.substr(0, aspect.find('\n'));
    EXPECT_NE(header.find(" " + aspect + " "), std::string::npos) << header << " vs " << aspect;
  }
}

}  // namespace
