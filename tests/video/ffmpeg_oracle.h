// Runs the ffmpeg command-line tools for the video tests: makes fixture movies in the build
// tree, and gives ffmpeg's own decode and ffprobe's packet times as the oracle.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/ffmpeg_tool.h"

namespace tarvilo::testing {

inline std::string VideoFixtureDir() {
  return MakeDirectory(TARVILO_VIDEO_FIXTURE_DIR);
}

// Makes `name` in the fixture folder with `ffmpeg -y <arguments> <file>` unless it is there
// already; returns its path, or an empty string when ffmpeg failed (the caller fails).
inline std::string MakeVideoFixture(const std::string& name, const std::string& arguments) {
  return MakeWithFfmpeg(VideoFixtureDir() + "/" + name, arguments);
}

// 2 s of H.264 with B-pictures at the NTSC rate, 30000/1001 frames a second.
inline constexpr char kNtscH264Name[] = "h264.mp4";
inline constexpr char kNtscH264Arguments[] =
    "-f lavfi -i testsrc2=size=320x240:rate=30000/1001:duration=2 -c:v libx264 -bf 2 "
    "-pix_fmt yuv420p -f mp4";

// ffmpeg's decode of the first video stream as raw frames of `pixelFormat`, without applying
// edit lists, in presentation order.
inline std::vector<uint8_t> DecodeFrames(const std::string& path, const std::string& pixelFormat,
                                         int* exitCode, const std::string& outputOptions = "") {
  return RunCapture("ffmpeg -nostdin -v error -ignore_editlist 1 -i '" + path +
                        "' -map 0:v:0 -vsync passthrough " + outputOptions + " -pix_fmt " +
                        pixelFormat + " -f rawvideo -",
                    exitCode);
}

// ffprobe's presentation times (seconds) of the first video stream's packets, sorted, with
// edit lists not applied.
inline std::vector<double> PacketTimes(const std::string& path, int* exitCode) {
  std::vector<uint8_t> text = RunCapture(
      "ffprobe -v error -ignore_editlist 1 -select_streams v:0 -show_entries "
      "packet=pts_time -of csv=p=0 '" +
          path + "' | sort -g",
      exitCode);
  std::vector<double> times;
  std::string line;
  for (uint8_t c : text) {
    if (c == '\n') {
      if (!line.empty() && line != "N/A") {
        times.push_back(std::strtod(line.c_str(), nullptr));
      }
      line.clear();
    } else if (c != '\r' && c != ',') {
      line.push_back(static_cast<char>(c));
    }
  }
  return times;
}

// Peak signal-to-noise ratio of two 8-bit pictures, in dB (infinite when equal).
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t bytes) {
  double sum = 0;
  for (size_t i = 0; i < bytes; ++i) {
    double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  if (sum == 0) {
    return INFINITY;
  }
  return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(bytes)));
}

}  // namespace tarvilo::testing
