// Gives each test a registry file of its own below the folder that CTest names through
// TARVILO_REGISTRY, so no test ever reaches the user's registry.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates (or opens) a key with every right and remembers to close it.
  HKEY Create(HKEY base, const char* path);
  HKEY Open(HKEY base, const char* path, REGSAM access);
  void SetString(HKEY key, const char* name, const std::string& text);  // with its zero
  void SetDword(HKEY key, const char* name, DWORD value);

  std::string folder;  // this test's own folder
  std::string path;    // the registry file in it

 private:
  std::vector<HKEY> opened;
  std::string baseRegistry;
};

// Runs the registry helper program with the given arguments against this test's file and
// returns its exit status. spawnOnly: returns the child's pid without waiting.
int RunHelper(const std::vector<std::string>& arguments, bool spawnOnly = false);
int WaitHelper(int pid);
