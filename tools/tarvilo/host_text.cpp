/*
 * Formats result codes and converts strings between UTF-8 and UTF-16. Both conversions call the
 * platform twice, first for the size and then to fill a string of that size.
 */
#include "host_text.h"

#include <cstdio>

#include "platform/win32.h"

namespace tarvilo {

std::string HexResult(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

std::string Narrow(const WCHAR* text) {
  if (text == nullptr) {
    return {};
  }
  // The length -1 makes the count include the terminating zero: "ab" needs 3 bytes, and the last
  // is trimmed below.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) {
    return {};
  }
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), bytes, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(bytes) - 1);
  return narrow;
}

WideString Widen(const std::string& text) {
  const int chars = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  // Zero means the conversion failed; even an empty text counts 1 for its terminator.
  if (chars <= 0) {
    return {};
  }
  WideString wide(static_cast<size_t>(chars), 0);
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), chars);
  wide.resize(static_cast<size_t>(chars) - 1);
  return wide;
}

}  // namespace tarvilo
