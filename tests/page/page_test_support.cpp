/*
 * Reads and writes the stored choice directly through the registry API, so tests can check what
 * the page stored without relying on its own parsing. The fixture registers the module and removes
 * the stored value before each test body runs, and Lines builds the text that tests pass to
 * SetStoredText or compare with StoredText.
 */
#include "page_test_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/win32.h"

namespace pagetest {

namespace {
constexpr char kKey[] = "Software\\Harrowick\\Tarvilo";
constexpr char kValue[] = "ColorSpaces";
}  // namespace

std::optional<std::string> StoredText() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  // Six lines of 36 characters and a newline take 222 bytes plus the zero; a value too long for
  // the buffer fails the query and reads as absent.
  char data[4096] = {};
  DWORD bytes = sizeof data;
  DWORD type = 0;
  const LSTATUS read =
      RegQueryValueExA(key, kValue, nullptr, &type, reinterpret_cast<LPBYTE>(data), &bytes);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS)
    return std::nullopt;
  EXPECT_EQ(type, REG_SZ);
  EXPECT_GE(bytes, 1u);
  EXPECT_EQ(data[bytes - 1], '\0') << "stored with its terminating zero";
  return std::string(data, bytes - 1);
}

void SetStoredText(const std::optional<std::string>& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  if (text) {
    // The size counts the terminating zero, which StoredText checks and strips; an empty text is
    // therefore stored as one byte, unlike an absent value.
    EXPECT_EQ(RegSetValueExA(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                             static_cast<DWORD>(text->size() + 1)),
              ERROR_SUCCESS);
  } else {
    RegDeleteValueA(key, kValue);
  }
  RegCloseKey(key);
}

std::string Lines(std::initializer_list<const char*> captions) {
  // The subtypes' string forms, written out here rather than taken from the code under test.
  static const std::map<std::string, std::string> kLines = {
      {"YV12", "32315659-0000-0010-8000-00aa00389b71"},
      {"YUY2", "32595559-0000-0010-8000-00aa00389b71"},
      {"RGB32", "e436eb7e-524f-11ce-9f53-0020af0ba770"},
      {"RGB24", "e436eb7d-524f-11ce-9f53-0020af0ba770"},
      {"RGB565", "e436eb7b-524f-11ce-9f53-0020af0ba770"},
      {"RGB555", "e436eb7c-524f-11ce-9f53-0020af0ba770"},
  };
  std::string text;
  // Order and repeats are kept as given; an unknown caption makes at() throw.
  for (const char* caption : captions)
    text += kLines.at(caption) + "\n";
  return text;
}

ConfigureFunction ModuleConfigure() {
  filtertest::TheModule();  // loaded and started
  // RTLD_NOLOAD only finds a module that is already loaded, so Configure comes from the instance
  // TheModule started.
  void* handle = dlopen(filtertest::TheModule().path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr)
    return nullptr;
  auto configure = reinterpret_cast<ConfigureFunction>(dlsym(handle, "Configure"));
  dlclose(handle);  // the module stays: TheModule holds it
  return configure;
}

void PageTest::SetUp() {
  ASSERT_NE(filtertest::TheModule().registerServer, nullptr);
  // Repeated for each test because some delete or redirect the page's class registration.
  ASSERT_EQ(filtertest::TheModule().registerServer(), S_OK);
  SetStoredText(std::nullopt);
}

void PageTest::TearDown() {
  TarviloEndUiScript();
}

std::string Checks(const UiSnapshot& snapshot) {
  std::string checks;
  for (const UiControlState& control : snapshot.controls)
    checks += control.checked ? '1' : '0';
  return checks;
}

}  // namespace pagetest
