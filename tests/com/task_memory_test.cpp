// Task memory, OLE strings, and the system information a module's entry routine asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32.h"

namespace {

TEST(TaskMemory, AllocReallocFree) {
  auto* block = static_cast<char*>(CoTaskMemAlloc(0));
  ASSERT_NE(block, nullptr);  // even an empty request gets a block
  block = static_cast<char*>(CoTaskMemRealloc(block, 100));
  ASSERT_NE(block, nullptr);
  std::memset(block, 'x', 100);
  EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);  // frees
  CoTaskMemFree(nullptr);
}

TEST(OleStrings, LengthPrefixedKeepEmbeddedZerosAndTerminate) {
  BSTR text = SysAllocString(u"Video");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 5u);
  EXPECT_EQ(std::u16string(text), u"Video");
  SysFreeString(text);

  const OLECHAR withZero[] = {u'a', 0, u'b'};
  BSTR counted = SysAllocStringLen(withZero, 3);
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(SysStringLen(counted), 3u);
  EXPECT_EQ(counted[1], 0);
  EXPECT_EQ(counted[3], 0);  // terminated after the counted characters
  SysFreeString(counted);

  BSTR blank = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 4u);
  SysFreeString(blank);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocStringLen(u"x", 0xFFFFFFFFu), nullptr);  // length prefix would overflow
  SysFreeString(nullptr);
}

TEST(SystemInfo, VersionAndProgramPath) {
  OSVERSIONINFOA info{};
  EXPECT_FALSE(GetVersionExA(&info));  // the size field must be filled in
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);

  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(std::string(path).find("com-tests"), std::string::npos);

  char tiny[4];
  EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, 4), 4u);  // truncated, still terminated
  EXPECT_EQ(tiny[3], '\0');
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1000), path, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_NE(GetCurrentProcessId(), 0u);
}

}  // namespace
