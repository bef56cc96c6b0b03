// Text helpers the host's commands share: HRESULTs in hexadecimal, and UTF-8 to and from the
// platform's UTF-16 strings.
#pragma once

#include <string>

#include "platform/com.h"

namespace tarvilo {

// The platform's UTF-16 strings (WCHAR is char16_t or wchar_t).
using WideString = std::basic_string<WCHAR>;

// "0x8004022A"-style text of a result code.
std::string HexResult(HRESULT result);
// A zero-terminated UTF-16 string as UTF-8; null or empty gives "".
std::string Narrow(const WCHAR* text);
// UTF-8 as a UTF-16 string (without its terminating zero).
WideString Widen(const std::string& text);

}  // namespace tarvilo
