#include "filter/registration.h"

#include <array>
#include <string>

#include "filter/guids.h"
#include "platform/win32.h"

namespace {

constexpr const char* kExtensionsKey = "Media Type\\Extensions\\";
constexpr const char* kSourceFilterValue = "Source Filter";

// 38 characters in braces, upper case, plus the terminating zero.
constexpr int kClsidChars = 39;

// The registry string form of the filter's class identifier, in ANSI: the digits are ASCII,
// so each UTF-16 unit narrows to one byte.
std::array<char, kClsidChars> SourceClsidText() {
  std::array<OLECHAR, kClsidChars> wide{};
  std::array<char, kClsidChars> text{};
  if (StringFromGUID2(CLSID_TarviloSource, wide.data(), kClsidChars) != kClsidChars) {
    return text;
  }
  for (int i = 0; i < kClsidChars; ++i) {
    text[i] = static_cast<char>(wide[i]);
  }
  return text;
}

std::string ExtensionKeyName(const char* extension) {
  return std::string(kExtensionsKey) + extension;
}

// True when the key's "Source Filter" is a string naming CLSID_TarviloSource, in any case
// and with or without its terminating zero.
bool NamesThisFilter(HKEY key) {
  // Room for a class identifier string and its zero; anything longer is not ours.
  std::array<BYTE, 2 * kClsidChars> data{};
  DWORD type = REG_NONE;
  DWORD bytes = static_cast<DWORD>(data.size());
  if (RegQueryValueExA(key, kSourceFilterValue, nullptr, &type, data.data(), &bytes) !=
      ERROR_SUCCESS) {
    return false;
  }
  if (type != REG_SZ || bytes > data.size()) {
    return false;
  }
  std::array<OLECHAR, kClsidChars> wide{};
  size_t chars = 0;
  for (DWORD i = 0; i < bytes && data[i] != 0; ++i) {
    if (chars + 1 >= wide.size() || data[i] >= 0x80) {
      return false;
    }
    wide[chars++] = data[i];
  }
  CLSID named = CLSID_NULL;
  return chars == kClsidChars - 1 && CLSIDFromString(wide.data(), &named) == S_OK &&
         named == CLSID_TarviloSource;
}

bool IsEmptyKey(HKEY key) {
  std::array<WCHAR, 256> name{};
  DWORD chars = static_cast<DWORD>(name.size());
  if (RegEnumValueW(key, 0, name.data(), &chars, nullptr, nullptr, nullptr, nullptr) !=
      ERROR_NO_MORE_ITEMS) {
    return false;
  }
  chars = static_cast<DWORD>(name.size());
  return RegEnumKeyExW(key, 0, name.data(), &chars, nullptr, nullptr, nullptr, nullptr) ==
         ERROR_NO_MORE_ITEMS;
}

}  // namespace

HRESULT RegisterExtensionKeys() {
  const std::array<char, kClsidChars> clsid = SourceClsidText();
  for (const char* extension : kSourceExtensions) {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CLASSES_ROOT, ExtensionKeyName(extension).c_str(), &key) !=
        ERROR_SUCCESS) {
      return E_UNEXPECTED;
    }
    const LSTATUS set = RegSetValueExA(key, kSourceFilterValue, 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(clsid.data()), kClsidChars);
    RegCloseKey(key);
    if (set != ERROR_SUCCESS) {
      return E_UNEXPECTED;
    }
  }
  return S_OK;
}

void UnregisterExtensionKeys() {
  for (const char* extension : kSourceExtensions) {
    const std::string keyName = ExtensionKeyName(extension);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS) {
      continue;
    }
    bool empty = false;
    if (NamesThisFilter(key) && RegDeleteValueA(key, kSourceFilterValue) == ERROR_SUCCESS) {
      empty = IsEmptyKey(key);
    }
    RegCloseKey(key);
    if (empty) {
      RegDeleteKeyA(HKEY_CLASSES_ROOT, keyName.c_str());
    }
  }
}
