// The host's register and info commands, run as a user runs them: a fresh registry, the
// module and QuickTime.qts beside the program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "filter_test_support.h"

namespace filtertest {
namespace {

struct HostRun {
  int exitCode = -1;
  std::string output;  // stdout and stderr
};

// Runs a shell command; its standard output (and whatever it redirects there) is kept.
HostRun Command(const std::string& command) {
  HostRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return run;
  }
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    run.output.append(buffer, got);
  }
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs the host with its own registry file, so that it starts unregistered.
HostRun Host(const std::string& registry, const std::string& arguments) {
  return Command("TARVILO_REGISTRY='" + registry + "' '" + TARVILO_HOST_PATH + "' " + arguments +
                 " 2>&1");
}

std::string FreshRegistry(const char* name) {
  const std::string path = FixtureDir() + "/" + name + "-" + std::to_string(getpid()) + ".sqlite";
  std::remove(path.c_str());
  return path;
}

TEST(HostCommands, InfoRegistersOnFirstUseAndListsPinsAndTracks) {
  const std::string registry = FreshRegistry("info-registry");
  const HostRun run = Host(registry, "info --json '" + VideoSoundVideoMovie() + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const nlohmann::json report = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << run.output;

  std::vector<std::string> pins;
  for (const auto& pin : report["pins"]) {
    pins.push_back(pin.value("name", ""));
  }
  EXPECT_EQ(pins, (std::vector<std::string>{"Video", "Audio", "Video"}));
  std::vector<std::string> tracks;
  for (const auto& track : report["tracks"]) {
    tracks.push_back(track.value("handler_type", ""));
  }
  EXPECT_EQ(tracks, (std::vector<std::string>{"vide", "soun", "vide"}));
  // Each track names the pin that serves it, and each pin its track.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(report["tracks"][i].value("pin", ""), std::to_string(i + 1));
    EXPECT_EQ(report["pins"][i].value("track", 0), static_cast<int>(i + 1));
  }

  // The figures agree with ffprobe's reading of the same file.
  const HostRun probe = Command(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height,nb_frames "
      "-of csv=p=0 '" +
      VideoSoundVideoMovie() + "'");
  int width = 0, height = 0, frames = 0;
  ASSERT_EQ(std::sscanf(probe.output.c_str(), "%d,%d,%d", &width, &height, &frames), 3)
      << probe.output;
  const auto& firstType = report["pins"][0]["media_types"][0];
  EXPECT_EQ(firstType.value("subtype", ""), "YUY2");
  EXPECT_EQ(firstType.value("width", 0), width);
  EXPECT_EQ(firstType.value("height", 0), height);
  EXPECT_EQ(report["tracks"][0].value("nb_frames", 0), frames);

  // Registered now: a second run finds the module in the registry.
  EXPECT_EQ(Host(registry, "info '" + TextOnlyMovie() + "'").exitCode, 0);
}

TEST(HostCommands, InfoFailsWithOneLineForBadFiles) {
  const std::string registry = FreshRegistry("bad-file-registry");
  for (const std::string& file : {FixtureDir() + "/no-such.mov", FixtureDir()}) {
    SCOPED_TRACE(file);
    const HostRun run = Host(registry, "info '" + file + "'");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  }
}

TEST(HostCommands, RegisterAndUnregister) {
  const std::string registry = FreshRegistry("register-registry");
  EXPECT_EQ(Host(registry, "register").exitCode, 0);
  EXPECT_EQ(Host(registry, "register '" + TheModule().path + "'").exitCode, 0);
  EXPECT_EQ(Host(registry, "register --unregister").exitCode, 0);
  const HostRun missing = Host(registry, "register '" + FixtureDir() + "/Nothing.ax'");
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_NE(missing.output.find("Nothing.ax"), std::string::npos) << missing.output;
}

}  // namespace
}  // namespace filtertest
