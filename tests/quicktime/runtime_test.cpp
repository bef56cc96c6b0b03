// Starting and ending the runtime, and what the calls answer while QuickTime is not loaded.
#include <sys/stat.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "qt_test_env.h"

namespace {

using qttest::ScratchDir;

void SetMachineValue(const char* key, const char* name, DWORD type, const void* data, DWORD bytes) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(handle, name, 0, type, static_cast<const BYTE*>(data), bytes),
            ERROR_SUCCESS);
  RegCloseKey(handle);
}

void DeleteMachineValue(const char* key, const char* name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &handle) == ERROR_SUCCESS) {
    RegDeleteValueA(handle, name);
    RegCloseKey(handle);
  }
}

TEST(QuickTimeRuntime, CallsDoNothingWhileNotLoaded) {
  ScratchDir();
  int32_t response = 0x1234;
  EXPECT_EQ(EnterMovies(), qtmlUninitialized);
  EXPECT_EQ(Gestalt(gestaltQuickTime, &response), qtmlUninitialized);
  EXPECT_EQ(response, 0x1234);
  EXPECT_EQ(GetMediaSampleCount(nullptr), 0);
  EXPECT_EQ(NewHandle(16), nullptr);
  EXPECT_EQ(MemError(), qtmlUninitialized);
  Handle bogus = reinterpret_cast<Handle>(&response);
  DisposeHandle(bogus);  // must not touch it
  EXPECT_EQ(response, 0x1234);
  TerminateQTML();  // an end without a start is ignored
  EXPECT_EQ(EnterMovies(), qtmlUninitialized);
}

TEST(QuickTimeRuntime, OnlyTheLastEndUnloads) {
  ScratchDir();
  ASSERT_EQ(InitializeQTML(0), noErr);
  ASSERT_EQ(InitializeQTML(0), noErr);
  Handle h = NewHandle(8);
  ASSERT_NE(h, nullptr);
  TerminateQTML();
  EXPECT_EQ(GetHandleSize(h), 8);  // still loaded: one start remains
  TerminateQTML();
  EXPECT_EQ(GetHandleSize(h), 0);
  EXPECT_EQ(EnterMovies(), qtmlUninitialized);
  // Loading again gives a fresh runtime in which the old handle is unknown.
  ASSERT_EQ(InitializeQTML(0), noErr);
  EXPECT_EQ(GetHandleSize(h), 0);
  EXPECT_EQ(MemError(), nilHandleErr);
  TerminateQTML();
}

TEST(QuickTimeRuntime, InstallDirWithoutTheModuleFailsToLoad) {
  std::string empty = ScratchDir() + "/no-quicktime";
  mkdir(empty.c_str(), 0755);
  SetMachineValue("Software\\QuickTime", "InstallDir", REG_SZ, empty.c_str(),
                  DWORD(empty.size() + 1));
  EXPECT_EQ(InitializeQTML(0), qtmlDllLoadErr);
  EXPECT_EQ(EnterMovies(), qtmlUninitialized);
  TerminateQTML();
  DeleteMachineValue("Software\\QuickTime", "InstallDir");
  ASSERT_EQ(InitializeQTML(0), noErr);  // back to the runtime's own folder
  EXPECT_EQ(EnterMovies(), noErr);
  TerminateQTML();
}

TEST(QuickTimeRuntime, GestaltReportsTheConfiguredVersion) {
  ScratchDir();
  ASSERT_EQ(InitializeQTML(0), noErr);
  int32_t response = 0;
  EXPECT_EQ(Gestalt(gestaltQuickTime, &response), noErr);
  EXPECT_EQ(response, 0x07608000);
  DWORD version4 = 0x04108000;
  SetMachineValue("Software\\QuickTime\\StandIn", "Version", REG_DWORD, &version4, sizeof version4);
  EXPECT_EQ(Gestalt(gestaltQuickTime, &response), noErr);
  EXPECT_EQ(response, 0x04108000);
  DeleteMachineValue("Software\\QuickTime\\StandIn", "Version");
  EXPECT_NE(Gestalt(FOUR_CHAR_CODE("sysv"), &response), noErr);
  EXPECT_EQ(Gestalt(gestaltQuickTime, nullptr), paramErr);
  TerminateQTML();
}

// Filters start and end the runtime from their own threads; the count stays balanced.
TEST(QuickTimeRuntime, StartsAndEndsFromManyThreads) {
  ScratchDir();
  std::vector<std::thread> threads;
  int failures[4] = {};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 50; ++i) {
        int32_t response = 0;
        if (InitializeQTML(0) != noErr || Gestalt(gestaltQuickTime, &response) != noErr)
          ++failures[t];
        TerminateQTML();
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (int f : failures)
    EXPECT_EQ(f, 0);
  EXPECT_EQ(EnterMovies(), qtmlUninitialized);
}

}  // namespace

namespace {

// A release after the last end would find nothing to release (the end freed it), which
// hides a caller that ends the runtime too early; test builds stop such a process.
TEST(QuickTimeRuntimeDeathTest, ReleaseAfterTheLastEndIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir();
  ASSERT_EQ(InitializeQTML(0), noErr);
  Handle h = NewHandle(8);
  ASSERT_NE(h, nullptr);
  TerminateQTML();
  EXPECT_DEATH(DisposeHandle(h), "DisposeHandle.*after the runtime ended");
  DisposeHandle(nullptr);  // nothing to release: no report
}

}  // namespace
