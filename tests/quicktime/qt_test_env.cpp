/*
 * Gives the QuickTime tests a private folder, helpers that write or generate movies into it and
 * open them, and a fixture that starts and stops the toolbox around each test. Paths go through
 * ScratchDir, which creates the folder on first use and removes it at exit.
 */
#include "qt_test_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace qttest {

// The process ID keeps test processes running side by side apart. The registry variable is set
// here too, which is why SetUp calls this before InitializeQTML.
std::string ScratchDir() {
  static const std::string dir = [] {
    std::string path = std::string(TARVILO_QT_SCRATCH) + "/" + std::to_string(getpid());
    mkdir(TARVILO_QT_SCRATCH, 0755);
    mkdir(path.c_str(), 0755);
    // A registry of this binary's own, so that settings do not leak between runs.
    setenv("TARVILO_REGISTRY", (path + "/registry.sqlite").c_str(), 1);
    // Each test process has its own folder; it goes when the process ends.
    std::atexit([] {
      // An exit handler cannot capture, so the path is put together again.
      std::error_code ignored;
      std::filesystem::remove_all(std::string(TARVILO_QT_SCRATCH) + "/" + std::to_string(getpid()),
                                  ignored);
    });
    return path;
  }();
  return dir;
}

std::string ScratchPath(const std::string& name) {
  return ScratchDir() + "/" + name;
}

moviewriter::Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return moviewriter::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

std::string MakeWithFfmpeg(const std::string& name, const std::string& arguments) {
  static std::set<std::string> made;
  std::string path = ScratchPath(name);
  // Each name is generated once per process; a later call with other arguments gets the first
  // file.
  if (made.count(name) == 0) {
    std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + path + "'";
    EXPECT_TRUE(Run(command)) << command;
    made.insert(name);
  }
  return path;
}

Movie OpenMovie(const std::string& path, OSErr* error) {
  int16_t refNum = 0;
  OSErr result = OpenMovieFileFromPath(path.c_str(), &refNum, fsRdPerm);
  Movie movie = nullptr;
  if (result == noErr) {
    result = NewMovieFromFile(&movie, refNum, nullptr, nullptr, newMovieActive, nullptr);
    // Closed even when making the movie failed, so no reference number leaks.
    CloseMovieFile(refNum);
  }
  // Callers that expect a failure pass error; without it, a failure is reported as a test failure.
  if (error != nullptr) {
    *error = result;
  } else {
    EXPECT_EQ(result, noErr) << path;
  }
  return movie;
}

Movie OpenWritten(const std::string& name, const moviewriter::MovieSpec& spec) {
  std::string path = ScratchPath(name);
  EXPECT_TRUE(moviewriter::WriteFile(path, moviewriter::WriteMovie(spec)));
  return OpenMovie(path);
}

Media TrackMedia(Movie movie, int index) {
  return GetTrackMedia(GetMovieIndTrack(movie, index));
}

void QuickTimeTest::SetUp() {
  ScratchDir();
  ASSERT_EQ(InitializeQTML(0), noErr);
  ASSERT_EQ(EnterMovies(), noErr);
}

void QuickTimeTest::TearDown() {
  ExitMovies();
  TerminateQTML();
}

}  // namespace qttest
