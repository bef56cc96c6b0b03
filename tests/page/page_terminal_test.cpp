// tarvilo configure on a pseudo-terminal, as a person uses it: the page is drawn, keys
// click a box and apply, and the choice is in the registry afterwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "page_test_support.h"

namespace pagetest {
namespace {

// The host on the slave side of a pseudo-terminal; the test reads the screen and types.
class TerminalHost {
 public:
  TerminalHost() {
    child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
      execl(TARVILO_HOST_PATH, "tarvilo", "configure", static_cast<char*>(nullptr));
      _exit(127);
    }
    EXPECT_GT(child, 0) << "forkpty failed";
  }
  ~TerminalHost() {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    if (master >= 0)
      close(master);
  }

  // Reads the screen until `text` appears after what was seen so far; false after 10 s.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const size_t found = screen.find(text, seenUpTo);
      if (found != std::string::npos) {
        seenUpTo = found + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return false;
      pollfd input{master, POLLIN, 0};
      if (poll(&input, 1, static_cast<int>(left.count())) <= 0)
        return false;
      char buffer[4096];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0)
        return false;  // the host has gone
      screen.append(buffer, static_cast<size_t>(got));
    }
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // The host's exit code once it has ended (draining its output); -1 after 10 s.
  int ExitCode() {
    while (WaitFor("\x01never\x01")) {
    }
    for (int tries = 0; tries < 1000; ++tries) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

  std::string screen;

 private:
  int master = -1;
  pid_t child = -1;
  size_t seenUpTo = 0;
};

class ConfigureCommand : public PageTest {};

TEST_F(ConfigureCommand, ClickApplyAndOkStoreTheChoice) {
  SetStoredText(Lines({"YUY2", "RGB24"}));
  TerminalHost host;
  ASSERT_TRUE(host.WaitFor("Tarvilo")) << host.screen;
  ASSERT_TRUE(host.WaitFor("[ ColorSpace ]")) << host.screen;
  ASSERT_TRUE(host.WaitFor("> [ ] YV12")) << host.screen;
  ASSERT_TRUE(host.WaitFor("[x] YUY2")) << host.screen;
  ASSERT_TRUE(host.WaitFor("[ ] RGB32")) << host.screen;
  ASSERT_TRUE(host.WaitFor("[x] RGB24")) << host.screen;
  ASSERT_TRUE(host.WaitFor("(Apply)")) << "disabled while clean";

  // A sequence with parameters (Ctrl-Right) is one key that does nothing: its last byte is
  // no Cancel.
  host.Type("\x1b[1;5C");
  host.Type("\x1b[B\x1b[B ");  // down twice to RGB32, click
  ASSERT_TRUE(host.WaitFor("> [x] RGB32")) << host.screen;
  ASSERT_TRUE(host.WaitFor("a: Apply")) << host.screen;
  host.Type("a");
  ASSERT_TRUE(host.WaitFor("(Apply)")) << host.screen;
  EXPECT_EQ(StoredText(), Lines({"YUY2", "RGB32", "RGB24"})) << "stored by Apply";

  host.Type("k ");  // up to YUY2, click: off
  ASSERT_TRUE(host.WaitFor("> [ ] YUY2")) << host.screen;
  host.Type("\x1b");  // Escape: cancel, the last click is not stored
  EXPECT_EQ(host.ExitCode(), 0) << host.screen;
  EXPECT_EQ(StoredText(), Lines({"YUY2", "RGB32", "RGB24"}));
}

TEST_F(ConfigureCommand, RegistersAMissingPageClassFirst) {
  const char* const pageServer = "CLSID\\{0329C495-841C-4C3F-B0DE-98AA0A7D60C1}\\InprocServer32";
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, pageServer), ERROR_SUCCESS);
  TerminalHost host;
  ASSERT_TRUE(host.WaitFor("[ ColorSpace ]")) << host.screen;
  host.Type("o");
  EXPECT_EQ(host.ExitCode(), 0) << host.screen;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, pageServer, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(StoredText(), std::nullopt) << "OK on a clean page stores nothing";
}

TEST_F(ConfigureCommand, FrameThatFailsShowsTheMessageUntilAKey) {
  // The page's class names a module that does not exist: the frame cannot create the page.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT,
                            "CLSID\\{0329C495-841C-4C3F-B0DE-98AA0A7D60C1}\\InprocServer32", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char missing[] = "/nonexistent/Tarvilo.ax";
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing),
                           sizeof missing),
            ERROR_SUCCESS);
  RegCloseKey(key);
  TerminalHost host;
  ASSERT_TRUE(host.WaitFor("Error: Failed to display the property page.")) << host.screen;
  ASSERT_TRUE(host.WaitFor("press any key")) << host.screen;
  host.Type("x");
  EXPECT_EQ(host.ExitCode(), 0) << host.screen;
}

TEST_F(ConfigureCommand, WithoutATerminalFailsWithOneLine) {
  const std::string command = std::string("'") + TARVILO_HOST_PATH +
                              "' configure < /dev/null > /dev/null 2> '" +
                              filtertest::FixtureDir() + "/configure-error.txt'";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  FILE* file = std::fopen((filtertest::FixtureDir() + "/configure-error.txt").c_str(), "r");
  ASSERT_NE(file, nullptr);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
  std::fclose(file);
  EXPECT_EQ(std::string(line),
            "tarvilo configure: the property page needs a terminal (standard "
            "input and output); without one, use --show or --set\n");
}

}  // namespace
}  // namespace pagetest
