// Open keys and the operations on them, with the platform's rules: handles are looked up
// (never dereferenced), access rights are checked per call, key and value names compare
// without regard to case, and a key deleted behind an open handle answers ERROR_KEY_DELETED.
// Names are UTF-8 here; the exported calls convert wide names first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

namespace tarvilo::runtime {

// Limits of the platform: the length of a key name and of a value name in UTF-16 units,
// the depth of a key path. The largest value is ours: far above what any caller writes.
constexpr size_t kMostKeyNameChars = 255;
constexpr size_t kMostValueNameChars = 16383;
constexpr size_t kMostKeyDepth = 512;
constexpr size_t kMostValueBytes = 16u << 20;

struct ValueRead {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;  // in the caller's flavour: UTF-16 strings for wide calls
};

struct KeyRead {
  std::string name;
  int64_t modifiedUnixSeconds = 0;
};

LONG RegistryOpen(HKEY base, std::string_view subKey, REGSAM access, bool create, HKEY* result,
                  DWORD* disposition);
LONG RegistryClose(HKEY key);
LONG RegistryQueryValue(HKEY key, std::string_view name, bool wide, ValueRead* value);
LONG RegistrySetValue(HKEY key, std::string_view name, DWORD type, bool wide, const BYTE* data,
                      DWORD bytes);
LONG RegistryDeleteValue(HKEY key, std::string_view name);
LONG RegistryDeleteKey(HKEY base, std::string_view subKey);
LONG RegistryEnumKey(HKEY key, DWORD index, KeyRead* subKey);
LONG RegistryEnumValue(HKEY key, DWORD index, bool wide, ValueRead* value);

}  // namespace tarvilo::runtime
