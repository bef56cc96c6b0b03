// Registry keys as REGEDIT4 text.
#pragma once

#include <string>

#include "platform/win32.h"

namespace tarvilo {

// Appends the key named by path (as "HKEY_CLASSES_ROOT\CLSID"; the short root names HKCR, HKCU
// and HKLM are accepted), its values and all keys below it. Returns ERROR_SUCCESS or the
// registry's error for the named key.
LONG ExportKey(const std::string& path, std::string* text);

// A root key by its long or short name, or null.
HKEY RootKeyNamed(const std::string& name, std::string* longName);

}  // namespace tarvilo
