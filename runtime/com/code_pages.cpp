// Code pages. The process's ANSI code page is UTF-8 (65001), so every code page that names
// "the system's" page converts as UTF-8.
#include <algorithm>
#include <cstring>

#include "platform/win32.h"
#include "unicode.h"

namespace tarvilo::runtime {
namespace {

// Converts text between UTF-8 and UTF-16 and offers both directions through the platform's code
// page calls. The exported functions check their arguments and flags, then pass a counted view of
// the text to Utf8ToUtf16 or Utf16ToUtf8, which work through it one scalar value at a time. The
// whole result is built in a string first, so the caller's buffer is written only once the full
// length is known to fit. The invalid-characters flag becomes `strict`, which decides whether
// ill-formed text fails the call or turns into U+FFFD.
constexpr char16_t kReplacement = 0xFFFD;

// Decodes one scalar value at text[pos]. On an ill-formed sequence it consumes the longest
// valid prefix (at least one byte) and reports failure, which gives one U+FFFD per maximal
// subpart, as the Unicode standard recommends.
bool DecodeUtf8(std::string_view text, size_t& pos, char32_t& value) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(pos);
  if (first < 0x80) {
    value = first;
    ++pos;
    return true;
  }
  int continuation;
  // Bounds for the next continuation byte. Some lead bytes narrow them for the second byte only,
  // which refuses overlong forms, surrogates and values past U+10FFFF before their bits are used.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    continuation = 1;
    value = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    continuation = 2;
    value = first & 0x0F;
    if (first == 0xE0) {
      low = 0xA0;  // overlong below U+0800
    } else if (first == 0xED) {
      high = 0x9F;  // surrogates
    }
  } else if (first >= 0xF0 && first <= 0xF4) {
    continuation = 3;
    value = first & 0x07;
    if (first == 0xF0) {
      low = 0x90;  // overlong below U+10000
    } else if (first == 0xF4) {
      high = 0x8F;  // above U+10FFFF
    }
  } else {
    // 80 to C1 and F5 to FF cannot start a sequence. The byte must still be consumed, or the loop
    // in Utf8ToUtf16 would not advance.
    ++pos;
    return false;
  }
  ++pos;
  for (int i = 0; i < continuation; ++i) {
    if (pos >= text.size()) {
      return false;
    }
    const unsigned char next = byte(pos);
    if (next < low || next > high) {
      // The offending byte is left unread because it may start the next character: E2 41 gives one
      // U+FFFD and then "A". ED A0 80 gives three, since A0 is above 9F here and A0 and 80 then
      // fail as lead bytes.
      return false;
    }
    low = 0x80;
    high = 0xBF;
    // Appends six bits a step: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
    ++pos;
  }
  return true;
}

void AppendUtf16(std::u16string& out, char32_t value) {
  if (value < 0x10000) {
    out.push_back(static_cast<char16_t>(value));
  } else {
    // The rest fits in 20 bits, ten for each surrogate: U+1F600 leaves 0xF600 and becomes D83D
    // DE00.
    value -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
  }
}

// Does not check for surrogates; Utf16ToUtf8 pairs or replaces them before calling. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

bool IsUtf8CodePage(UINT codePage) {
  constexpr UINT kOemCodePage = 1, kMacCodePage = 2, kThreadCodePage = 3;
  return codePage == CP_ACP || codePage == kOemCodePage || codePage == kMacCodePage ||
         codePage == kThreadCodePage || codePage == CP_UTF8;
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view text, bool strict) {
  std::u16string out;
  // One unit per byte is enough: only a four-byte sequence gives two units, and a replacement
  // stands for at least one byte.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t value = 0;
    if (DecodeUtf8(text, pos, value)) {
      AppendUtf16(out, value);
    } else if (strict) {
      return std::nullopt;
    } else {
      out.push_back(kReplacement);
    }
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    char32_t value = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      value = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // A surrogate without its partner.
      if (strict) {
        return std::nullopt;
      }
      value = kReplacement;
    }
    AppendUtf8(out, value);
  }
  return out;
}

// Borrows the text and leaves the terminator out of the length; null gives an empty view.
std::u16string_view WideView(const WCHAR* text) {
  if (text == nullptr) {
    return {};
  }
  size_t length = 0;
  while (text[length] != 0) {
    ++length;
  }
  return {text, length};
}

}  // namespace tarvilo::runtime

using namespace tarvilo::runtime;

extern "C" {

TARVILO_API UINT GetACP() {
  return CP_UTF8;
}

// Returns the number of UTF-16 units, or 0 with the last error set. Since empty input is refused,
// a successful call cannot return 0. An explicit byte count adds no terminator to the output.
TARVILO_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR wide,
                                    int wideCapacity) {
  if (!IsUtf8CodePage(codePage) || text == nullptr || bytes == 0 || bytes < -1 ||
      wideCapacity < 0 || (wide == nullptr && wideCapacity != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // -1: the text is zero-terminated and the terminator is converted too.
  const size_t length = bytes == -1 ? std::strlen(text) + 1 : static_cast<size_t>(bytes);
  const auto converted =
      Utf8ToUtf16(std::string_view(text, length), (flags & MB_ERR_INVALID_CHARS) != 0);
  if (!converted) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (converted->size() > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int needed = static_cast<int>(converted->size());
  // A capacity of 0 only asks for the size, which is why a null buffer was allowed above.
  if (wideCapacity == 0) {
    return needed;
  }
  if (needed > wideCapacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(converted->begin(), converted->end(), wide);
  return needed;
}

TARVILO_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideChars,
                                    LPSTR text, int capacity, LPCSTR defaultChar,
                                    BOOL* usedDefaultChar) {
  // UTF-8 has no default character: the platform refuses one being asked for by name.
  if (!IsUtf8CodePage(codePage) || wide == nullptr || wideChars == 0 || wideChars < -1 ||
      capacity < 0 || (text == nullptr && capacity != 0) ||
      (codePage == CP_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefaultChar != nullptr) {
    *usedDefaultChar = FALSE;
  }
  if ((flags & ~WC_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // WideView stops before the terminator, so one is added to convert it as well.
  const size_t length =
      wideChars == -1 ? WideView(wide).size() + 1 : static_cast<size_t>(wideChars);
  const auto converted =
      Utf16ToUtf8(std::u16string_view(wide, length), (flags & WC_ERR_INVALID_CHARS) != 0);
  if (!converted) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // UTF-8 can take three bytes for one unit, so even an input length that fits an int may give a
  // result that does not.
  if (converted->size() > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int needed = static_cast<int>(converted->size());
  if (capacity == 0) {
    return needed;
  }
  if (needed > capacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(text, converted->data(), converted->size());
  return needed;
}

}  // extern "C"
