// GUIDs as text: the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case) and
// the RPC form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (lower case on output, either on input).
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/win32.h"

namespace {

// Converts GUIDs to and from text for the COM and RPC string calls. Both directions go through a
// 16-byte array in text order, so the formatter and the parser share one layout whatever the
// machine's byte order. The registry form is the RPC form wrapped in braces, and its two functions
// add or check those around the shared code. Parsers measure the text before reading digits and
// write the result only after the whole text is accepted.
constexpr size_t kRpcChars = 36;
constexpr size_t kRegistryChars = 38;

// The 16 bytes of a GUID in text order: Data1..Data3 big-endian as written, then Data4.
void ToTextOrder(const GUID& guid, uint8_t bytes[16]) {
  for (int i = 0; i < 4; ++i) {
    // The shifts are 24, 16, 8 and 0, so 0xFE6163DD becomes FE 61 63 DD.
    bytes[i] = static_cast<uint8_t>(guid.Data1 >> (24 - 8 * i));
  }
  bytes[4] = static_cast<uint8_t>(guid.Data2 >> 8);
  bytes[5] = static_cast<uint8_t>(guid.Data2);
  bytes[6] = static_cast<uint8_t>(guid.Data3 >> 8);
  bytes[7] = static_cast<uint8_t>(guid.Data3);
  std::memcpy(bytes + 8, guid.Data4, 8);
}

GUID FromTextOrder(const uint8_t bytes[16]) {
  GUID guid;
  // Widened to 32 bits before shifting, so a first byte of 0x80 or more does not shift into the
  // sign bit of an int.
  guid.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
               bytes[3];
  guid.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(guid.Data4, bytes + 8, 8);
  return guid;
}

// Writes the 36-character form, hyphens after the 4th, 6th, 8th and 10th byte.
std::string FormatRpc(const GUID& guid, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  uint8_t bytes[16];
  ToTextOrder(guid, bytes);
  std::string text;
  text.reserve(kRpcChars);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text.push_back('-');
    }
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0xF]);
  }
  return text;
}

// Takes the full character value, so a wide character whose low byte happens to match a digit is
// still refused with -1.
int HexValue(unsigned ch) {
  if (ch >= '0' && ch <= '9') {
    return static_cast<int>(ch - '0');
  }
  if (ch >= 'a' && ch <= 'f') {
    return static_cast<int>(ch - 'a' + 10);
  }
  if (ch >= 'A' && ch <= 'F') {
    return static_cast<int>(ch - 'A' + 10);
  }
  return -1;
}

// Parses exactly 36 characters of the RPC form; anything else is refused.
template <typename Char>
std::optional<GUID> ParseRpc(const Char* text) {
  // The caller must have made sure that 36 characters are readable: 32 digits and 4 hyphens.
  // Braces are not accepted here.
  uint8_t bytes[16];
  size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[pos] != '-') {
        return std::nullopt;
      }
      ++pos;
    }
    const int high = HexValue(static_cast<unsigned>(text[pos]));
    if (high < 0) {
      return std::nullopt;
    }
    const int low = HexValue(static_cast<unsigned>(text[pos + 1]));
    if (low < 0) {
      return std::nullopt;
    }
    bytes[i] = static_cast<uint8_t>((high << 4) | low);
    pos += 2;
  }
  return FromTextOrder(bytes);
}

}  // namespace

extern "C" {

// The capacity counts characters and must be at least 39, terminator included. A smaller one
// returns 0 and leaves the buffer untouched; success returns 39.
TARVILO_API int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity) {
  if (text == nullptr || capacity < static_cast<int>(kRegistryChars + 1)) {
    return 0;
  }
  const std::string body = FormatRpc(guid, true);
  text[0] = u'{';
  for (size_t i = 0; i < kRpcChars; ++i) {
    text[i + 1] = static_cast<OLECHAR>(body[i]);
  }
  // The body fills positions 1 to 36, so the brace goes to 37 and the terminator to 38.
  text[kRegistryChars - 1] = u'}';
  text[kRegistryChars] = 0;
  return static_cast<int>(kRegistryChars + 1);
}

TARVILO_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (clsid == nullptr) {
    return E_INVALIDARG;
  }
  if (text == nullptr) {
    *clsid = CLSID_NULL;
    return S_OK;
  }
  // Read at most the 38 characters and the terminator, stopping at a shorter text's end.
  size_t length = 0;
  while (length <= kRegistryChars && text[length] != 0) {
    ++length;
  }
  // The length is tested first, so the closing brace is looked up only in a text long enough to
  // have one.
  if (length != kRegistryChars || text[0] != u'{' || text[kRegistryChars - 1] != u'}') {
    return CO_E_CLASSSTRING;
  }
  const auto guid = ParseRpc(text + 1);
  if (!guid) {
    return CO_E_CLASSSTRING;
  }
  *clsid = *guid;
  return S_OK;
}

// The caller owns the returned string and releases it with RpcStringFreeA, which matches the
// malloc here. A null uuid is written as the nil UUID.
TARVILO_API RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text) {
  if (text == nullptr) {
    return RPC_S_INVALID_STRING_UUID;
  }
  const std::string body = FormatRpc(uuid != nullptr ? *uuid : GUID_NULL, false);
  auto* out = static_cast<unsigned char*>(std::malloc(body.size() + 1));
  if (out == nullptr) {
    *text = nullptr;
    return RPC_S_OUT_OF_MEMORY;
  }
  std::memcpy(out, body.c_str(), body.size() + 1);
  *text = out;
  return RPC_S_OK;
}

TARVILO_API RPC_STATUS UuidFromStringA(RPC_CSTR text, UUID* uuid) {
  if (uuid == nullptr) {
    return RPC_S_INVALID_STRING_UUID;
  }
  if (text == nullptr) {
    // As on the platform: no text stands for the nil UUID.
    *uuid = GUID_NULL;
    return RPC_S_OK;
  }
  size_t length = 0;
  // Stops at 37 characters, enough to tell that a text is too long without reading the rest of it.
  while (length <= kRpcChars && text[length] != 0) {
    ++length;
  }
  if (length != kRpcChars) {
    return RPC_S_INVALID_STRING_UUID;
  }
  const auto guid = ParseRpc(text);
  if (!guid) {
    return RPC_S_INVALID_STRING_UUID;
  }
  *uuid = *guid;
  return RPC_S_OK;
}

// Clearing the caller's pointer makes a second call harmless, as free accepts null.
TARVILO_API RPC_STATUS RpcStringFreeA(RPC_CSTR* text) {
  if (text != nullptr) {
    std::free(*text);
    *text = nullptr;
  }
  return RPC_S_OK;
}

}  // extern "C"
