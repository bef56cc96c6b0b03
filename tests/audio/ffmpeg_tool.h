// Runs the ffmpeg command-line tool for the audio tests: makes fixture movies in the build
// tree and decodes files to interleaved 16-bit samples as the oracle.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../support/ffmpeg_tool.h"

namespace tarvilo::testing {

// Folder in the build tree that the fixtures go to (created on first use).
inline std::string FixtureDir() {
  return MakeDirectory(TARVILO_AUDIO_FIXTURE_DIR);
}

// ffmpeg's own decode of the first sound track of `path` as interleaved s16le.
inline std::vector<uint8_t> DecodeS16(const std::string& path, int* exitCode,
                                      const std::string& inputOptions = "") {
  return RunCapture(
      "ffmpeg -nostdin -v error " + inputOptions + " -i '" + path + "' -map 0:a:0 -f s16le -",
      exitCode);
}

// Makes `name` in the fixture folder with `ffmpeg -y <arguments> <file>`; returns its path,
// or an empty string when ffmpeg failed (the caller fails the test: never a silent skip).
// The file's name carries a hash of the arguments, so a fixture made once in this build tree
// is reused by every later test process and never stale.
inline std::string MakeFixture(const std::string& name, const std::string& arguments) {
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(arguments));
  return MakeWithFfmpeg(FixtureDir() + "/" + stem + "-" + hash + extension, arguments);
}

}  // namespace tarvilo::testing
