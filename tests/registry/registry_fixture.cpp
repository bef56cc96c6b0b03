/*
 * Points each test at a fresh registry file by deriving a folder from the test's name and setting
 * TARVILO_REGISTRY to a file in it. Handles obtained through Create and Open are collected and
 * closed at the end, before the variable gets its old value back. Helper processes inherit the
 * environment, so they work on the same file as the test that starts them.
 */
#include "registry_fixture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

void RegistryTest::SetUp() {
  const char* base = std::getenv("TARVILO_REGISTRY");
  ASSERT_NE(base, nullptr) << "TARVILO_REGISTRY must name a scratch file";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  folder = std::filesystem::path(base).parent_path() /
           (std::string(info->test_suite_name()) + "." + info->name());
  // Leftovers of an earlier run go first, so the test starts with an empty folder and no registry
  // file.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  path = folder + "/registry.sqlite";
  baseRegistry = base;
  setenv("TARVILO_REGISTRY", path.c_str(), 1);
}

void RegistryTest::TearDown() {
  for (HKEY key : opened) {
    RegCloseKey(key);
  }
  opened.clear();
  // The next test of this process derives its own file from the same base.
  setenv("TARVILO_REGISTRY", baseRegistry.c_str(), 1);
}

HKEY RegistryTest::Create(HKEY base, const char* keyPath) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(base, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << keyPath;
  // EXPECT_EQ does not stop the test, so after a failed call a null handle is recorded and
  // returned.
  opened.push_back(key);
  return key;
}

HKEY RegistryTest::Open(HKEY base, const char* keyPath, REGSAM access) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(base, keyPath, 0, access, &key), ERROR_SUCCESS) << keyPath;
  opened.push_back(key);
  return key;
}

void RegistryTest::SetString(HKEY key, const char* name, const std::string& text) {
  EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
}

void RegistryTest::SetDword(HKEY key, const char* name, DWORD value) {
  EXPECT_EQ(
      RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
      ERROR_SUCCESS);
}

int RunHelper(const std::vector<std::string>& arguments, bool spawnOnly) {
  std::vector<std::string> all = {REGISTRY_HELPER_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of "all", so that vector must be complete before they are
  // collected.
  for (auto& argument : all) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, REGISTRY_HELPER_PATH, nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  // With spawnOnly the caller has to pass the pid to WaitHelper itself.
  return spawnOnly ? pid : WaitHelper(pid);
}

int WaitHelper(int pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    return -1;
  }
  // A child killed by a signal gives 128 plus its number, such as 139 for signal 11, so a crash
  // never reads as success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
