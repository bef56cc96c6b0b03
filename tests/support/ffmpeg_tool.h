// Runs the ffmpeg command-line tools for the tests: captures a command's output and makes
// fixture files in the build tree.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarvilo::testing {

// Creates `dir` (and its parents) when it is not there yet; returns it.
inline std::string MakeDirectory(const std::string& dir) {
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

// Makes `path` with `ffmpeg -y <arguments> <file>` unless it is there already; returns the
// path, or an empty string when ffmpeg failed (the caller fails the test: never a silent
// skip). Tests may run side by side, so each writes a partial file of its own and renames it
// into place: no process ever sees half a file.
inline std::string MakeWithFfmpeg(const std::string& path, const std::string& arguments) {
  if (::access(path.c_str(), R_OK) == 0) {
    return path;
  }
  // ffmpeg picks the muxer by the extension, which the partial name keeps.
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string extension = hasExtension ? path.substr(dot) : "";
  const std::string partial = path + ".part" + std::to_string(::getpid()) + extension;
  int status = 0;
  RunCapture("ffmpeg -nostdin -v error -y " + arguments + " '" + partial + "' 2>&1", &status);
  if (status != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    return std::string();
  }
  return path;
}

}  // namespace tarvilo::testing
