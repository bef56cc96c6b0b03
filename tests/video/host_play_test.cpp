// The main job as a user runs it: `tarvilo play` of the bundled sample movie into a .y4m
// stream, a PNG series, a sound file and a time-stamp log, and `tarvilo thumbs` into a
// contact sheet, in a temporary folder; and one clear line for what cannot be played.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg_oracle.h"
#include "host_run.h"
#include "platform/win32.h"

namespace {

using tarvilo::testing::CountFrames;
using tarvilo::testing::HostRun;
using tarvilo::testing::RunCapture;
using HostPlayTest = tarvilo::testing::HostTest;

TEST_F(HostPlayTest, PlaysTheSampleIntoPicturesSoundAndTimes) {
  HostRun run =
      Tarvilo("play '" + Sample() + "' --video-out '" + folder + "/sample.y4m' --audio-out '" +
              folder + "/sample.wav' --timestamps '" + folder + "/times.tsv'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("100 pictures"), std::string::npos) << run.output;
  // As many pictures as ffprobe counts in the movie, and the sound's length.
  EXPECT_EQ(CountFrames(folder + "/sample.y4m"), CountFrames(Sample()));
  int status = 0;
  auto duration = RunCapture(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + folder + "/sample.wav'",
      &status);
  EXPECT_NEAR(std::atof(std::string(duration.begin(), duration.end()).c_str()), 4.0, 0.1);
  std::ifstream times(folder + "/times.tsv");
  std::string line;
  int video = 0;
  long long previous = -1;
  while (std::getline(times, line)) {
    if (line.rfind("Video\t", 0) == 0) {
      long long start = std::atoll(line.c_str() + 6);
      EXPECT_GT(start, previous) << line;
      previous = start;
      ++video;
    }
  }
  EXPECT_EQ(video, 100);
}

TEST_F(HostPlayTest, PlaysASecondIntoAPngSeriesAndMakesAContactSheet) {
  HostRun run = Tarvilo("play '" + Sample() + "' --start 1 --stop 2 --video-out '" + folder +
                        "/frame-%03d.png'");
  ASSERT_EQ(run.status, 0) << run.output;
  int pngs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    pngs += entry.path().extension() == ".png" ? 1 : 0;
  }
  // 25 pictures a second; the first after the seek starts after the reorder delay.
  EXPECT_GE(pngs, 22);
  EXPECT_LE(pngs, 25);
  EXPECT_EQ(CountFrames(folder + "/frame-001.png"), 1);

  run = Tarvilo("thumbs '" + Sample() + "' '" + folder + "/sheet.png' --count 6");
  ASSERT_EQ(run.status, 0) << run.output;
  int status = 0;
  auto size = RunCapture(
      "ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + folder + "/sheet.png'",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(size.begin(), size.end()), "744,420\n");
}

// Leaves only the colour space of `subtype` (a GUID's text and a line end) switched on, in the
// registry of the test's runs.
void SwitchOnOnly(const std::string& folder, const char* subtype) {
  const std::string registry = folder + "/registry.sqlite";
  ASSERT_EQ(::setenv("TARVILO_REGISTRY", registry.c_str(), 1), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Harrowick\\Tarvilo", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "ColorSpaces", 0, REG_SZ, reinterpret_cast<const BYTE*>(subtype),
                           static_cast<DWORD>(std::strlen(subtype) + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A user who switched YUY2 off on the property page still gets a .y4m: play falls back to the
// other layout such a file holds (YV12, 4:2:0) instead of failing to connect.
TEST_F(HostPlayTest, Y4mFallsBackToYv12WhenYuy2IsSwitchedOff) {
  SwitchOnOnly(folder, "32315659-0000-0010-8000-00aa00389b71\n");

  HostRun run = Tarvilo("play '" + Sample() + "' --stop 1 --video-out '" + folder + "/s.y4m'");
  ASSERT_EQ(run.status, 0) << run.output;
  int status = 0;
  auto format = RunCapture(
      "ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 '" + folder + "/s.y4m'", &status);
  EXPECT_EQ(std::string(format.begin(), format.end()), "yuv420p\n");

  EXPECT_NE(run.output.find("written as YV12, as YUY2 is switched off"), std::string::npos)
      << run.output;

  // Asked for explicitly, the switched-off layout is still refused with one clear line.
  run = Tarvilo("play '" + Sample() + "' --stop 1 --video-format YUY2 --video-out '" + folder +
                "/t.y4m'");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("tarvilo configure"), std::string::npos) << run.output;
}

// With RGB24 switched off a PNG series still gets 8 bits a channel, through RGB32, and says so.
TEST_F(HostPlayTest, PngSeriesKeepEightBitsWhenRgb24IsSwitchedOff) {
  SwitchOnOnly(folder, "e436eb7e-524f-11ce-9f53-0020af0ba770\n");  // RGB32
  HostRun run = Tarvilo("play '" + Sample() + "' --frames 1 --video-out '" + folder + "/p.png'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("written as RGB32, as RGB24 is switched off"), std::string::npos)
      << run.output;
  int status = 0;
  auto format = RunCapture(
      "ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 '" + folder + "/p-000001.png'",
      &status);
  EXPECT_EQ(std::string(format.begin(), format.end()), "rgb24\n");
}

TEST_F(HostPlayTest, WhatCannotBePlayedGivesOneLineAndAFailure) {
  const std::string notMovie = folder + "/not-a-movie.mov";
  std::ofstream(notMovie) << "this is not a movie";
  struct Case {
    const char* what;
    std::string arguments;
    const char* message;
  } cases[] = {
      {"missing file", "play '" + folder + "/missing.mov'", "no such file"},
      {"not a movie", "play '" + notMovie + "'", "not a movie"},
      {"unknown format", "play '" + Sample() + "' --video-format NV12", "unknown video format"},
      {"RGB into .y4m",
       "play '" + Sample() + "' --video-format RGB24 --video-out '" + folder + "/x.y4m'", "RGB24"},
      {"stop before start", "play '" + Sample() + "' --start 3 --stop 1", "start before stop"},
      {"bad count", "thumbs '" + Sample() + "' '" + folder + "/s.png' --count 0", "--count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostRun run = Tarvilo(c.arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  }
}

}  // namespace
