// The main job as a user runs it: `tarvilo play` of the bundled sample movie into a .y4m
// stream, a PNG series, a sound file and a time-stamp log, and `tarvilo thumbs` into a
// contact sheet, in a temporary folder; and one clear line for what cannot be played.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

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

// A seek of the running graph, forwards and back, on raw 4:2:2 pictures (10 a second, 6 s)
// with 16-bit sound (8000 a second): the pictures up to the one showing at --seek-at, then
// from the one showing at --seek-to, each the same bytes as ffmpeg's decode of that picture
// and stamped from the position its piece starts at; the sound blocks that begin before
// --seek-at, then the sound from --seek-to on, the same bytes as ffmpeg's decode. Going
// forwards, both pins hold a sample at the point; going back, the sound has ended there.
TEST_F(HostPlayTest, SeekWhileRunningGivesThePiecesBeforeAndAfter) {
  const std::string movie = tarvilo::testing::MakeVideoFixture(
      "yuvs-sound.mov",
      "-f lavfi -i testsrc2=size=64x48:rate=10:duration=6 -f lavfi -i "
      "sine=frequency=300:sample_rate=8000:duration=6 -c:v rawvideo -pix_fmt yuyv422 -tag:v "
      "yuvs -c:a pcm_s16le -f mov");
  ASSERT_FALSE(movie.empty());
  int status = 0;
  const std::vector<uint8_t> pictureOracle =
      tarvilo::testing::DecodeFrames(movie, "yuyv422", &status);
  ASSERT_EQ(status, 0);
  const std::vector<uint8_t> soundOracle =
      RunCapture("ffmpeg -nostdin -v error -i '" + movie + "' -map 0:a -f s16le -", &status);
  ASSERT_EQ(status, 0);
  constexpr size_t kPictureBytes = 64 * 48 * 2;
  constexpr size_t kSoundBytesPerSecond = 8000 * 2;
  ASSERT_EQ(pictureOracle.size(), 60 * kPictureBytes);
  ASSERT_EQ(soundOracle.size(), 6 * kSoundBytesPerSecond);
  const struct {
    const char* at;
    const char* to;
    double toSeconds;
    int lastBefore, firstAfter;  // ffmpeg's numbering of the pictures
    long long firstStampAfter;
  } cases[] = {
      {"3.05", "4.25", 4.25, 30, 42, -500000},
      {"4.5", "0:00.3", 0.3, 44, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.at) + " -> " + c.to);
    HostRun run = Tarvilo("play -y '" + movie + "' --seek-at " + c.at + " --seek-to " + c.to +
                          " --video-format YUY2 --video-out '" + folder + "/v.raw' --audio-out '" +
                          folder + "/a.raw' --timestamps '" + folder + "/t.tsv'");
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<int> expected;
    for (int i = 0; i <= c.lastBefore; ++i) {
      expected.push_back(i);
    }
    for (int i = c.firstAfter; i < 60; ++i) {
      expected.push_back(i);
    }
    const std::string pictures = ReadAll(folder + "/v.raw");
    ASSERT_EQ(pictures.size(), expected.size() * kPictureBytes);
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(std::memcmp(pictures.data() + i * kPictureBytes,
                            pictureOracle.data() + expected[i] * kPictureBytes, kPictureBytes),
                0)
          << "picture " << i << " is not ffmpeg's " << expected[i];
    }

    // Each pin's stamps rise, fall back once (the new segment), and rise again.
    std::ifstream times(folder + "/t.tsv");
    struct Line {
      long long start;
      size_t length;
    };
    std::map<std::string, std::vector<Line>> pins;
    std::string line;
    std::getline(times, line);
    while (std::getline(times, line)) {
      std::istringstream fields(line);
      std::string pin;
      long long start = 0, stop = 0;
      int sync = 0;
      size_t length = 0;
      fields >> pin >> start >> stop >> sync >> length;
      pins[pin].push_back({start, length});
    }
    ASSERT_EQ(pins.size(), 2u);
    size_t soundBefore = 0;
    for (const auto& [pin, list] : pins) {
      SCOPED_TRACE(pin);
      std::vector<size_t> fallsBack;
      for (size_t i = 1; i < list.size(); ++i) {
        if (list[i].start <= list[i - 1].start) {
          fallsBack.push_back(i);
        }
      }
      ASSERT_EQ(fallsBack.size(), 1u);
      const size_t after = fallsBack[0];
      if (pin == "Video") {
        EXPECT_EQ(list[after - 1].start, c.lastBefore * 1000000ll);
        EXPECT_EQ(list[after].start, c.firstStampAfter);
      } else {
        EXPECT_EQ(list[after].start, 0);
        for (size_t i = 0; i < after; ++i) {
          soundBefore += list[i].length;
        }
      }
    }
    std::string sound(soundOracle.begin(), soundOracle.begin() + soundBefore);
    sound.append(soundOracle.begin() + std::llround(c.toSeconds * 8000) * 2, soundOracle.end());
    EXPECT_TRUE(ReadAll(folder + "/a.raw") == sound) << "the sound is not ffmpeg's pieces";
  }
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
