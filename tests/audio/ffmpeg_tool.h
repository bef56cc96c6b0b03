// Runs the ffmpeg command-line tool for the audio tests: makes fixture movies in the build
// tree and decodes files to interleaved 16-bit samples as the oracle.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
// The file's name carries a hash of the arguments, so a fixture made once in this build tree
// is reused by every later test process and never stale. It is written under a name of its
// own and renamed into place, so that processes running side by side never see half a file.
inline std::string MakeFixture(const std::string& name, const std::string& arguments) {
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(arguments));
  const std::string path = FixtureDir() + "/" + stem + "-" + hash + extension;
  if (::access(path.c_str(), R_OK) == 0) {
    return path;
  }
  // ffmpeg picks the muxer by the extension, which the temporary name keeps.
  const std::string temporary = path + ".part" + std::to_string(::getpid()) + extension;
  int status = 0;
  RunCapture("ffmpeg -nostdin -v error -y " + arguments + " '" + temporary + "' 2>&1", &status);
  if (status != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return std::string();
  }
  return path;
}

}  // namespace tarvilo::testing
