// UTF-8 <-> UTF-16 for the runtime's own use (registry names and values, paths).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace tarvilo::runtime {

// Invalid sequences become U+FFFD unless strict, in which case the result is empty.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text, bool strict);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text, bool strict);

// A zero-terminated UTF-16 text; null gives an empty view.
std::u16string_view WideView(const WCHAR* text);

}  // namespace tarvilo::runtime
