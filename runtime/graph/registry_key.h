// A small owner of an open registry key, with the typed reads and writes the filter mapper
// and the graph use. Strings are UTF-16.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/dshow.h"

namespace tarvilo::graph {

// Holds at most one key handle and closes it on destruction. Copying is deleted because two owners
// would close the same handle twice.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  LONG Open(HKEY root, const std::u16string& path, REGSAM access = KEY_READ) {
    // Lets go of the key held before, so one object can be opened again and again without leaking
    // handles.
    Close();
    return RegOpenKeyExW(root, path.c_str(), 0, access, &key_);
  }
  LONG Create(HKEY root, const std::u16string& path) {
    Close();
    return RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &key_, nullptr);
  }
  void Close() {
    if (key_ != nullptr)
      RegCloseKey(key_);
    key_ = nullptr;
  }
  HKEY Get() const { return key_; }

  LONG SetString(const char16_t* name, const std::u16string& value) {
    // The size is in bytes and counts the terminating zero: "ab" is stored as (2 + 1) * 2 = 6
    // bytes.
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  }
  LONG SetDword(const char16_t* name, DWORD value) {
    return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value));
  }
  // A REG_SZ value without its terminating zero; nothing for a missing or other value.
  std::optional<std::u16string> GetString(const char16_t* name) const {
    DWORD type = 0, bytes = 0;
    // The first query passes no buffer and asks for type and size alone. REG_EXPAND_SZ is taken
    // too, with its variables left unexpanded, and values above 1 MiB are refused.
    if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || bytes > (1u << 20)) {
      return std::nullopt;
    }
    // The spare character keeps the buffer non-empty for a value of zero bytes. A value that grows
    // between the two queries no longer fits, so the second fails and nothing is returned.
    std::vector<BYTE> data(bytes + sizeof(WCHAR));
    if (RegQueryValueExW(key_, name, nullptr, &type, data.data(), &bytes) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    // An odd last byte is dropped: 7 bytes give 3 characters.
    std::u16string text(bytes / sizeof(WCHAR), u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
      // Joins two bytes, low byte first: 0x41 0x00 becomes 0x0041.
      text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    // Registry strings may be stored with no terminator, one or several.
    while (!text.empty() && text.back() == u'\0')
      text.pop_back();
    return text;
  }
  std::optional<DWORD> GetDword(const char16_t* name) const {
    DWORD type = 0, value = 0, bytes = sizeof(value);
    // `bytes` goes in as the room available and comes back as the size stored, which must be
    // exactly four.
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof(value)) {
      return std::nullopt;
    }
    return value;
  }
  std::vector<std::u16string> SubkeyNames() const {
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
      WCHAR name[256];
      // Set anew each round, because the call overwrites the capacity with the length of the name.
      // Key names have at most 255 characters, so 256 leaves room for the zero.
      DWORD chars = 256;
      // Any error ends the list, so a failure midway gives the names read so far.
      if (RegEnumKeyExW(key_, index, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      names.emplace_back(name, chars);
    }
    return names;
  }

 private:
  HKEY key_ = nullptr;
};

// Deletes a key and everything under it; a missing key is ERROR_FILE_NOT_FOUND.
LONG DeleteRegistryTree(HKEY root, const std::u16string& path);

// "{XXXXXXXX-...}" and back.
std::u16string GuidText(const GUID& guid);
std::optional<GUID> GuidFromText(const std::u16string& text);

}  // namespace tarvilo::graph
