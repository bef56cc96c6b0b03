// The stored colour-space choice on arbitrary registry values. The first byte picks the
// value's type, the rest are its bytes. The list read back must be exactly what the stored
// rule gives: a zero-terminated REG_SZ or REG_EXPAND_SZ of at most 1024 bytes, split at line
// feeds, each piece that is a GUID in its 36-character form kept in order; otherwise (or when
// nothing is kept) the six colour spaces of the table.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "settings/color_space_prefs.h"
#include "settings/color_space_table.h"

namespace {

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The 36-character form, hex digits of either case: 8-4-4-4-12.
bool ParseGuid(const uint8_t* text, size_t length, GUID* guid) {
  if (length != 36)
    return false;
  uint8_t bytes[16];
  size_t out = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-')
        return false;
      ++i;
      continue;
    }
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0)
      return false;
    bytes[out++] = uint8_t(high * 16 + low);
    i += 2;
  }
  guid->Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                (uint32_t(bytes[2]) << 8) | bytes[3];
  guid->Data2 = uint16_t((bytes[4] << 8) | bytes[5]);
  guid->Data3 = uint16_t((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i)
    guid->Data4[i] = bytes[8 + i];
  return true;
}

ColorSpaceList Expected(DWORD type, const uint8_t* data, size_t size) {
  ColorSpaceList list;
  if ((type == REG_SZ || type == REG_EXPAND_SZ) && size > 0 &&
      size <= ColorSpacePrefs::kReadLimitBytes && data[size - 1] == 0) {
    const size_t length = size - 1;
    size_t start = 0;
    while (start <= length) {
      size_t end = start;
      while (end < length && data[end] != '\n')
        ++end;
      GUID guid;
      if (ParseGuid(data + start, end - start, &guid))
        list.push_back(guid);
      start = end + 1;
    }
  }
  if (list.empty()) {
    for (const ColorSpaceRecord& record : ColorSpaceTable())
      list.push_back(record.subtype);
  }
  return list;
}

constexpr DWORD kTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_NONE};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string registry =
      "/tmp/tarvilo-fuzz-prefs-" + std::to_string(::getpid()) + "-registry.sqlite";
  std::remove(registry.c_str());
  ::setenv("TARVILO_REGISTRY", registry.c_str(), 1);
  std::atexit([] {
    const std::string base =
        "/tmp/tarvilo-fuzz-prefs-" + std::to_string(::getpid()) + "-registry.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::remove((base + suffix).c_str());
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const DWORD type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
  const uint8_t* value = data + 1;
  const size_t bytes = size - 1;
  if (bytes > 1 << 16)
    return 0;

  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kPrefsKeyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    __builtin_trap();
  const LSTATUS stored = RegSetValueExA(key, kColorSpacesValue, 0, type, value, DWORD(bytes));
  RegCloseKey(key);
  if (stored != ERROR_SUCCESS)
    __builtin_trap();

  ColorSpaceList list;
  ColorSpacePrefs::ReadColorSpaces(list);
  const ColorSpaceList expected = Expected(type, value, bytes);
  if (list.size() != expected.size())
    __builtin_trap();
  for (size_t i = 0; i < list.size(); ++i) {
    if (!IsEqualGUID(list[i], expected[i]))
      __builtin_trap();
  }
  return 0;
}
