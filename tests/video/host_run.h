// Runs the built `tarvilo` as a user does, in a fresh folder of the test's own with a registry
// of its own, for the host tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ffmpeg_oracle.h"

namespace tarvilo::testing {

struct HostRun {
  int status;          // the exit code (128 + the signal's number for a signal)
  std::string output;  // standard output and error
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = VideoFixtureDir() + "/host-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }

  // The command line after the program's name, run by the shell; `redirect` replaces the
  // default "2>&1" (both streams captured).
  HostRun Tarvilo(const std::string& arguments, const std::string& redirect = "2>&1") {
    int status = 0;
    auto bytes = RunCapture(Command(arguments) + " " + redirect, &status);
    return {ExitCode(status), std::string(bytes.begin(), bytes.end())};
  }

  // The shell's command for a run; `wrapper` goes before the program (timeout 60).
  std::string Command(const std::string& arguments, const std::string& wrapper = "") const {
    return "TARVILO_REGISTRY='" + folder + "/registry.sqlite' " + wrapper + "'" +
           std::string(TARVILO_HOST_PATH) + "' " + arguments;
  }

  static int ExitCode(int status) {
    if (WIFSIGNALED(status)) {
      return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::string Sample() {
    return std::string(TARVILO_SOURCE_DIR) + "/samples/tarvilo-sample.mov";
  }

  std::string folder;
};

// ffprobe's count of the pictures in the first video stream of `path`.
inline int CountFrames(const std::string& path) {
  int status = 0;
  auto text = RunCapture(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames -of csv=p=0 '" +
          path + "'",
      &status);
  return status == 0 ? std::atoi(std::string(text.begin(), text.end()).c_str()) : -1;
}

}  // namespace tarvilo::testing
