// The host's command line as a user meets it, through the built tarvilo: times and counts,
// values it refuses before anything is opened, and the registration it finds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/ffmpeg_tool.h"

namespace {

using tarvilo::testing::RunCapture;

struct HostRun {
  int status = -1;
  std::string output;  // standard output and error
};

class HostCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = tarvilo::testing::MakeDirectory(
        std::string(TARVILO_HOST_FIXTURE_DIR) + "/" + std::to_string(::getpid()) + "-" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Runs tarvilo with a registry of the test's own.
  HostRun Tarvilo(const std::string& arguments, const std::string& environment = "") {
    int status = 0;
    auto bytes = RunCapture("TARVILO_REGISTRY='" + folder + "/registry.sqlite' " + environment +
                                " '" + TARVILO_HOST_PATH + "' " + arguments + " 2>&1",
                            &status);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(bytes.begin(), bytes.end())};
  }

  static std::string Sample() {
    return std::string(TARVILO_SOURCE_DIR) + "/samples/tarvilo-sample.mov";
  }

  std::string folder;
};

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The first column of ffprobe's frame list: presentation times in seconds.
std::vector<double> FrameTimes(const std::string& path) {
  int status = 0;
  auto text = RunCapture("ffprobe -v error -show_entries frame=pts_time -of csv=p=0 '" + path + "'",
                         &status);
  std::vector<double> times;
  std::istringstream lines(std::string(text.begin(), text.end()));
  for (std::string line; std::getline(lines, line);) {
    times.push_back(std::atof(line.c_str()));
  }
  return times;
}

// Every value the play command refuses: one line, exit 2 (a command-line error), and an
// output file already there is left as it was.
TEST_F(HostCliTest, RefusedValuesLeaveTheOutputsAlone) {
  const std::string keep = folder + "/keep.y4m";
  std::ofstream(keep) << "keep me";
  const struct {
    const char* options;
    const char* message;
  } cases[] = {
      {"--start 1e300", "not a time"},  // once a cast out of range
      {"--start inf", "not a time"},     {"--stop -1", "not a time"},
      {"--start ''", "cannot be empty"}, {"--stop 99999999999999999999", "too large"},
      {"--start 1:75", "00 to 59"},      {"--video-format ''", "cannot be empty"},
      {"--frames 0", "above 0"},         {"--frames 2.5", "above 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const HostRun run = Tarvilo("play '" + Sample() + "' --video-out '" + keep + "' " + c.options);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(Lines(run.output), 1) << run.output;
  }
  // Both times are fine alone, but the stop lies before the start.
  const HostRun run =
      Tarvilo("play '" + Sample() + "' --video-out '" + keep + "' --start 0:03 --stop 1");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("start before stop"), std::string::npos) << run.output;
  EXPECT_EQ(ReadAll(keep), "keep me");
}

// A clock time and plain seconds give the same play; --frames ends it after that many
// pictures, counted by ffprobe in the file written.
TEST_F(HostCliTest, ClockTimesAndAPictureCount) {
  const HostRun clock = Tarvilo("play '" + Sample() + "' --start 0:01.5 --stop 00:00:03 " +
                                "--video-out '" + folder + "/clock.y4m'");
  ASSERT_EQ(clock.status, 0) << clock.output;
  const HostRun seconds =
      Tarvilo("play '" + Sample() + "' --start 1.5 --stop 3 --video-out '" + folder + "/s.y4m'");
  ASSERT_EQ(seconds.status, 0) << seconds.output;
  EXPECT_EQ(ReadAll(folder + "/clock.y4m"), ReadAll(folder + "/s.y4m"));
  EXPECT_FALSE(ReadAll(folder + "/s.y4m").empty());

  const HostRun counted =
      Tarvilo("play '" + Sample() + "' --start 1 --frames 7 --video-out '" + folder + "/7.y4m'");
  ASSERT_EQ(counted.status, 0) << counted.output;
  EXPECT_NE(counted.output.find("7 pictures"), std::string::npos) << counted.output;
  EXPECT_EQ(FrameTimes(folder + "/7.y4m").size(), 7u);
  // More than the movie holds: all of them, and a clean end.
  const HostRun all = Tarvilo("play '" + Sample() + "' --frames 100000");
  ASSERT_EQ(all.status, 0) << all.output;
  EXPECT_NE(all.output.find("100 pictures"), std::string::npos) << all.output;
}

// --bottom-up in every RGB layout: the pin offers top-down rows only, the renderer proposes
// the same type with the height's sign turned, and the pictures arrive with their rows in
// the other order than a top-down play of the same layout.
TEST_F(HostCliTest, BottomUpPlaysEveryRgbLayout) {
  int status = 0;
  auto size = RunCapture(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
      "-of csv=p=0 '" +
          Sample() + "'",
      &status);
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(std::string(size.begin(), size.end()).c_str(), "%d,%d", &width, &height),
            2);
  const struct {
    const char* format;
    int bytesPerPixel;
  } layouts[] = {{"RGB24", 3}, {"RGB32", 4}, {"RGB565", 2}, {"RGB555", 2}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.format);
    const std::string play = "play -y '" + Sample() + "' --frames 2 --video-format " +
                             layout.format + " --video-out '" + folder + "/";
    const HostRun bottomUp = Tarvilo(play + "bottom-up.raw' --bottom-up");
    ASSERT_EQ(bottomUp.status, 0) << bottomUp.output;
    const HostRun topDown = Tarvilo(play + "top-down.raw'");
    ASSERT_EQ(topDown.status, 0) << topDown.output;
    const std::string turned = ReadAll(folder + "/bottom-up.raw");
    const std::string straight = ReadAll(folder + "/top-down.raw");
    const size_t rowBytes = static_cast<size_t>(width) * layout.bytesPerPixel;
    const size_t pictureBytes = rowBytes * static_cast<size_t>(height);
    ASSERT_EQ(turned.size(), 2 * pictureBytes);
    ASSERT_EQ(straight.size(), turned.size());
    ASSERT_NE(turned, straight);
    for (size_t picture = 0; picture < 2; ++picture) {
      for (size_t row = 0; row < static_cast<size_t>(height); ++row) {
        const size_t mirrored = static_cast<size_t>(height) - 1 - row;
        ASSERT_EQ(turned.compare(picture * pictureBytes + row * rowBytes, rowBytes, straight,
                                 picture * pictureBytes + mirrored * rowBytes, rowBytes),
                  0)
            << "picture " << picture << " row " << row;
      }
    }
  }
}

}  // namespace
