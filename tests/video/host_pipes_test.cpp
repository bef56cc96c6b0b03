// `tarvilo play` into pipes, as ffmpeg users chain programs: "-" is standard output for
// pictures (a .y4m stream) and for sound (a streamed WAV), summaries stay on standard error,
// and two FIFOs can be written at once whichever the reader opens first. ffmpeg reads every
// stream back, counted frame by frame.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host_run.h"

namespace {

using tarvilo::testing::CountFrames;
using tarvilo::testing::HostRun;
using tarvilo::testing::RunCapture;
using HostPipesTest = tarvilo::testing::HostTest;

// A hang is a failure, not a stuck test run.
const std::string kTimeout = "timeout -k 5 60 ";

// The lines of ffmpeg's framecrc output for stream `index` (one per frame, or sound packet),
// and the bytes they hold (the fifth field).
int FramesOf(const std::string& framecrc, int index, long long* bytes = nullptr) {
  const std::string start = std::to_string(index) + ",";
  int frames = 0;
  size_t at = 0;
  while (at < framecrc.size()) {
    const size_t end = std::min(framecrc.find('\n', at), framecrc.size());
    if (framecrc.compare(at, start.size(), start) == 0) {
      ++frames;
      long long stream = 0, dts = 0, pts = 0, duration = 0, size = 0;
      if (bytes != nullptr && std::sscanf(framecrc.c_str() + at, "%lld, %lld, %lld, %lld, %lld",
                                          &stream, &dts, &pts, &duration, &size) == 5) {
        *bytes += size;
      }
    }
    at = end + 1;
  }
  return frames;
}

TEST_F(HostPipesTest, PicturesAndSoundGoThroughStandardOutputIntoFfmpeg) {
  const int pictures = CountFrames(Sample());
  ASSERT_GT(pictures, 0);
  HostRun run = Tarvilo("play '" + Sample() + "' --video-out - 2>/dev/null | " + kTimeout +
                            "ffmpeg -nostdin -v error -f yuv4mpegpipe -i - -f framecrc -",
                        "");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(FramesOf(run.output, 0), pictures);

  // The streamed WAV carries the same samples as a WAV file of the same play.
  ASSERT_EQ(Tarvilo("play '" + Sample() + "' --audio-out '" + folder + "/file.wav'").status, 0);
  int status = 0;
  const auto fromFile =
      RunCapture("ffmpeg -nostdin -v error -i '" + folder + "/file.wav' -f s16le -", &status);
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(fromFile.empty());
  const auto fromPipe =
      RunCapture(Command("play '" + Sample() + "' --audio-out -") + " 2>/dev/null | " + kTimeout +
                     "ffmpeg -nostdin -v error -f wav -i - -f s16le -",
                 &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fromPipe == fromFile) << fromPipe.size() << " vs " << fromFile.size() << " bytes";

  // Standard output that is a regular file takes the bytes directly: the same stream as the
  // one written into a named file.
  const std::string named = folder + "/named.y4m";
  const std::string redirected = folder + "/redirected.y4m";
  ASSERT_EQ(Tarvilo("play '" + Sample() + "' --video-out '" + named + "'").status, 0);
  ASSERT_EQ(
      Tarvilo("play '" + Sample() + "' --video-out - > '" + redirected + "'", "2>/dev/null").status,
      0);
  const auto fromNamed = RunCapture("cat '" + named + "'", &status);
  EXPECT_FALSE(fromNamed.empty());
  EXPECT_TRUE(RunCapture("cat '" + redirected + "'", &status) == fromNamed);

  // The summary is on standard error: standard output holds the stream alone.
  run = Tarvilo("play '" + Sample() + "' --stop 1 --audio-out - 2>/dev/null | head -c 4", "");
  EXPECT_EQ(run.output, "RIFF");
  run = Tarvilo("play '" + Sample() + "' --stop 1 --audio-out - 2>&1 >/dev/null", "");
  EXPECT_NE(run.output.find("pictures"), std::string::npos) << run.output;
}

TEST_F(HostPipesTest, TwoFifosAreWrittenAtOnceWhicheverTheReaderOpensFirst) {
  const std::string video = folder + "/video.fifo";
  const std::string sound = folder + "/sound.fifo";
  ASSERT_EQ(::mkfifo(video.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(sound.c_str(), 0600), 0);
  const int pictures = CountFrames(Sample());
  int status = 0;
  // ffmpeg opens the sound first, and tarvilo the pictures first: neither waits on the other.
  const std::string reader = kTimeout + "ffmpeg -nostdin -v error -i '" + sound + "' -i '" + video +
                             "' -map 1:v -map 0:a -f framecrc - > '" + folder + "/frames.txt'";
  const std::string writer = Command(
      "play '" + Sample() + "' --video-out '" + video + "' --audio-out '" + sound + "'", kTimeout);
  auto output = RunCapture(
      "(" + reader + " & " + writer + " 2>&1; echo \"play $?\"; wait $!; " + "echo \"ffmpeg $?\")",
      &status);
  const std::string text(output.begin(), output.end());
  EXPECT_NE(text.find("play 0"), std::string::npos) << text;
  EXPECT_NE(text.find("ffmpeg 0"), std::string::npos) << text;
  int framesStatus = 0;
  const auto frames = RunCapture("cat '" + folder + "/frames.txt'", &framesStatus);
  const std::string framecrc(frames.begin(), frames.end());
  EXPECT_EQ(FramesOf(framecrc, 0), pictures);
  // Every byte of sound that the summary counts reached ffmpeg.
  long long soundBytes = 0;
  EXPECT_GT(FramesOf(framecrc, 1, &soundBytes), 0);
  const size_t summary = text.find(" bytes of sound");
  ASSERT_NE(summary, std::string::npos) << text;
  // The sound pin's summary line: "  Audio, track 2: 709696 bytes of sound -> ...".
  const size_t colon = text.find(": ", text.rfind('\n', summary) + 1);
  EXPECT_EQ(soundBytes, std::atoll(text.c_str() + colon + 2)) << text;

  // A run that fails before its FIFO's reader comes does not wait for one, and leaves the
  // FIFO as it was.
  HostRun run = Tarvilo("play '" + folder + "/missing.mov' --audio-out '" + sound + "'");
  EXPECT_EQ(run.status, 1) << run.output;
  struct stat after;
  ASSERT_EQ(::stat(sound.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));
}

}  // namespace
