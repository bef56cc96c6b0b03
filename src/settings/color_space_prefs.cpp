#include "settings/color_space_prefs.h"

#include <string>

#include "platform/win32.h"
#include "settings/color_space_table.h"

namespace {

// One GUID in its RPC string form: 36 characters.
constexpr size_t kGuidTextChars = 36;

void AppendLines(const char* text, size_t length, ColorSpaceList& list) {
  size_t pieceStart = 0;
  while (pieceStart <= length) {
    size_t pieceEnd = pieceStart;
    while (pieceEnd < length && text[pieceEnd] != '\n') {
      ++pieceEnd;
    }
    // Only a piece of exactly a GUID's length can convert; the check also keeps the copy small.
    if (pieceEnd - pieceStart == kGuidTextChars) {
      unsigned char piece[kGuidTextChars + 1];
      for (size_t i = 0; i < kGuidTextChars; ++i) {
        piece[i] = static_cast<unsigned char>(text[pieceStart + i]);
      }
      piece[kGuidTextChars] = 0;
      GUID subtype;
      if (UuidFromStringA(piece, &subtype) == RPC_S_OK) {
        list.push_back(subtype);
      }
    }
    pieceStart = pieceEnd + 1;
  }
}

}  // namespace

void ColorSpacePrefs::ReadColorSpaces(ColorSpaceList& list) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kPrefsKeyPath, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char buffer[kReadLimitBytes];
    DWORD type = REG_NONE;
    DWORD bytes = sizeof(buffer);
    LSTATUS status = RegQueryValueExA(key, kColorSpacesValue, nullptr, &type,
                                      reinterpret_cast<LPBYTE>(buffer), &bytes);
    // The value must be a zero-terminated string that fits the buffer.
    if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0 &&
        bytes <= sizeof(buffer) && buffer[bytes - 1] == 0) {
      AppendLines(buffer, bytes - 1, list);
    }
    RegCloseKey(key);
  }
  if (list.empty()) {
    for (const ColorSpaceRecord& record : ColorSpaceTable()) {
      list.push_back(record.subtype);
    }
  }
}

void ColorSpacePrefs::WriteColorSpaces(const ColorSpaceList& list) {
  std::string text;
  for (GUID subtype : list) {  // a copy: some platforms' UuidToStringA takes a non-const UUID
    RPC_CSTR piece = nullptr;
    if (UuidToStringA(&subtype, &piece) != RPC_S_OK || piece == nullptr) {
      continue;
    }
    std::string line(reinterpret_cast<const char*>(piece));
    RpcStringFreeA(&piece);
    line.push_back('\n');
    // The text with its terminating zero stays within the limit.
    if (text.size() + line.size() + 1 > kWriteLimitBytes) {
      break;
    }
    text += line;
  }

  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kPrefsKeyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, kColorSpacesValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}
