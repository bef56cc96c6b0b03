/*
 * Resolves the edit-list switch from the environment first and the registry second; writes reach
 * only the registry, so a valid override keeps hiding them.
 */
#include "settings/edit_list_prefs.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32.h"
#include "settings/color_space_prefs.h"

bool EditListPrefs::ReadApplyEditLists() {
  const char* override = std::getenv(kEditListsOverride);
  // Only an exact match counts: "true", "01" or an empty string falls through to the registry.
  if (override != nullptr && (std::strcmp(override, "1") == 0 || std::strcmp(override, "0") == 0)) {
    return override[0] == '1';
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kPrefsKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD value = 0;
  DWORD type = REG_NONE;
  DWORD bytes = sizeof(value);
  const LSTATUS status = RegQueryValueExA(key, kEditListsValue, nullptr, &type,
                                          reinterpret_cast<LPBYTE>(&value), &bytes);
  RegCloseKey(key);
  // A REG_DWORD whose data is not four bytes long reads as off; a stored 2 reads as on.
  return status == ERROR_SUCCESS && type == REG_DWORD && bytes == sizeof(value) && value != 0;
}

void EditListPrefs::WriteApplyEditLists(bool apply) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kPrefsKeyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  // Widened from bool because the reader rejects any other size.
  const DWORD value = apply ? 1 : 0;
  RegSetValueExA(key, kEditListsValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                 sizeof(value));
  RegCloseKey(key);
}
