// Shared by the QuickTime tests: a private registry file, a scratch folder, and the runtime
// started once per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "movie_writer.h"
#include "platform/quicktime.h"

namespace qttest {

// The folder of this binary's scratch files (under the build tree).
std::string ScratchDir();
std::string ScratchPath(const std::string& name);
// Runs a command line; true when it exits 0.
bool Run(const std::string& command);
// Makes a file with the ffmpeg tool (arguments between the input and the output); the file
// is made once per binary. Fails the test when ffmpeg fails.
std::string MakeWithFfmpeg(const std::string& name, const std::string& arguments);

// The whole contents of a file; empty when it cannot be read.
moviewriter::Bytes ReadFile(const std::string& path);

// Opens `path` as a movie; null (with a test failure) when it cannot.
Movie OpenMovie(const std::string& path, OSErr* error = nullptr);
Movie OpenWritten(const std::string& name, const moviewriter::MovieSpec& spec);
Media TrackMedia(Movie movie, int index);

// Starts QuickTime for each test and ends it after.
class QuickTimeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace qttest
