// Runs the ffmpeg command-line tool for the audio tests: makes fixture movies in the build
// tree and decodes files to interleaved 16-bit samples as the oracle.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace tarvilo::testing {

// Folder in the build tree that the fixtures go to (created on first use).
inline std::string FixtureDir() {
  const std::string dir = TARVILO_AUDIO_FIXTURE_DIR;
  std::system(("mkdir -p '" + dir + "'").c_str());
  return dir;
}

// Runs a shell command and returns its standard output; *exitCode gets its status.
inline std::vector<uint8_t> RunCapture(const std::string& command, int* exitCode) {
  std::vector<uint8_t> out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *exitCode = -1;
    return out;
  }
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    out.insert(out.end(), chunk, chunk + got);
  }
  *exitCode = ::pclose(pipe);
  return out;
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
// Each fixture is made once per process, under a name of its own and then renamed into
// place, so that test processes running side by side never see a half-written file.
inline std::string MakeFixture(const std::string& name, const std::string& arguments) {
  static std::set<std::string> made;
  const std::string path = FixtureDir() + "/" + name;
  if (made.count(path) != 0) {
    return path;
  }
  const size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  const std::string temporary =
      path + ".part" + std::to_string(::getpid()) + extension;  // ffmpeg picks the muxer by it
  int status = 0;
  RunCapture("ffmpeg -nostdin -v error -y " + arguments + " '" + temporary + "' 2>&1", &status);
  if (status != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return std::string();
  }
  made.insert(path);
  return path;
}

}  // namespace tarvilo::testing
