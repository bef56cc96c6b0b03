// Registration from several processes at once on a registry that none of them has seen yet:
// every registration succeeds, and no process ever reads a filter entry half written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A fresh folder for one test's registry, removed with everything in it at the end.
class FreshRegistry {
 public:
  // The process id keeps test programs that run side by side apart; the folder is emptied first
  // because an earlier process may have had the same id.
  explicit FreshRegistry(const std::string& name)
      : folder(fs::path(TEST_REGISTRY_DIR) / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  ~FreshRegistry() { fs::remove_all(folder); }
  // Gives only the path. Nothing here creates the file, so the children start without one.
  std::string File() const { return (folder / "registry.sqlite").string(); }

 private:
  fs::path folder;
};

// Starts a program with TARVILO_REGISTRY naming `registry`, its output to `log`; the pid.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& registry,
            const std::string& log) {
  // posix_spawn takes pointers to mutable characters, hence the copy. Pointers are collected only
  // once the vector of strings is complete, here and for `variables`, because growing it could
  // move the strings and leave them dangling.
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  for (std::string& argument : args) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> variables = {"TARVILO_REGISTRY=" + registry};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    // Drops an inherited setting, so the child sees the name just once. The "=" is part of the
    // comparison, so a longer name with the same beginning is kept.
    if (std::string(*variable).rfind("TARVILO_REGISTRY=", 0) != 0) {
      variables.emplace_back(*variable);
    }
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open: it points stderr at whatever descriptor 1 is by then, so both streams
  // end up in the log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // Returns an error number instead of setting errno, and takes argv[0] as a path without
  // searching PATH.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Returns the exit code, or 128 plus the signal number if the child was killed, for example 128 +
// 11 = 139 after SIGSEGV. With -1 for a child that could not be waited for, a crash never passes
// for success.
int Wait(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be opened gives an empty text, so a missing log does not hide the failure
// being reported.
std::string Slurp(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
      text.append(buffer, n);
    }
    std::fclose(file);
  }
  return text;
}

// Runs every command at once against one new registry; each must exit 0.
void ExpectAllSucceedTogether(const std::string& name,
                              const std::vector<std::vector<std::string>>& commands) {
  FreshRegistry registry(name);
  std::vector<pid_t> children;
  // All children are started before the first is waited for; otherwise they would run one after
  // another and never compete. Each command needs at least two entries, since the failure message
  // prints the second.
  for (size_t i = 0; i < commands.size(); ++i) {
    children.push_back(
        Spawn(commands[i], registry.File(), registry.File() + ".log" + std::to_string(i)));
  }
  for (size_t i = 0; i < children.size(); ++i) {
    ASSERT_GT(children[i], 0) << commands[i][0];
    EXPECT_EQ(Wait(children[i]), 0) << commands[i][0] << " " << commands[i][1] << ":\n"
                                    << Slurp(registry.File() + ".log" + std::to_string(i));
  }
}

TEST(RegistrationProcesses, FilterRegisteredAgainAndAgainIsNeverSeenHalfWritten) {
  std::vector<std::vector<std::string>> commands;
  // Six writers make 180 registrations of the same filter while two readers make 400 passes over
  // the registry. A reader that finds no entry at first still succeeds.
  for (int i = 0; i < 6; ++i) {
    commands.push_back({FILTER_REGISTRATION_HELPER, "register", "30"});
  }
  for (int i = 0; i < 2; ++i) {
    commands.push_back({FILTER_REGISTRATION_HELPER, "read", "200"});
  }
  ExpectAllSucceedTogether("filter-registration", commands);
}

TEST(RegistrationProcesses, SixteenHostsRegisterTheModuleOnFirstUse) {
  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < 16; ++i) {
    commands.push_back({TARVILO_HOST_PATH, "info", TARVILO_SAMPLE_MOVIE});
  }
  ExpectAllSucceedTogether("first-use", commands);
}

}  // namespace
