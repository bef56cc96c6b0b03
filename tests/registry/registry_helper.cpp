// A second process for the registry tests:
//   write NAME COUNT   sets COUNT values under HKCU\Software\Stress\NAME and, as NAME.vN,
//                      under HKCU\Software\Stress\Shared, each in its own call
//   read NAME COUNT    keeps reading HKCU\Software\Stress\NAME while others write
//   delete PATH        deletes HKCU\PATH
//   count NAME COUNT   exits 0 when HKCU\Software\NAME holds COUNT values (none: absent)
// Exits 0 when every call succeeded.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32.h"

namespace {

int Write(const std::string& name, int count) {
  HKEY own = nullptr, shared = nullptr;
  LONG status = RegCreateKeyA(HKEY_CURRENT_USER, ("Software\\Stress\\" + name).c_str(), &own);
  if (status == ERROR_SUCCESS) {
    status = RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Stress\\Shared", &shared);
  }
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "create for %s failed: %d\n", name.c_str(), static_cast<int>(status));
    return 2;
  }
  const int index = name.back() - '0';
  for (int n = 0; n < count; ++n) {
    const DWORD value = static_cast<DWORD>(n * 31 + index);
    std::string valueName(1, 'v');  // appended: `"v" + std::string` trips GCC 12's -Wrestrict
    valueName += std::to_string(n);
    const auto* data = reinterpret_cast<const BYTE*>(&value);
    if (RegSetValueExA(own, valueName.c_str(), 0, REG_DWORD, data, 4) != ERROR_SUCCESS ||
        RegSetValueExA(shared, (name + "." + valueName).c_str(), 0, REG_DWORD, data, 4) !=
            ERROR_SUCCESS) {
      std::fprintf(stderr, "write %s %d failed\n", name.c_str(), n);
      return 3;
    }
  }
  RegCloseKey(own);
  RegCloseKey(shared);
  return 0;
}

int Read(const std::string& name, int rounds) {
  for (int n = 0; n < rounds; ++n) {
    HKEY key = nullptr;
    const LONG status =
        RegOpenKeyExA(HKEY_CURRENT_USER, ("Software\\Stress\\" + name).c_str(), 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
      continue;  // not written yet
    }
    if (status != ERROR_SUCCESS) {
      std::fprintf(stderr, "open failed: %d\n", static_cast<int>(status));
      return 3;
    }
    WCHAR valueName[64];
    for (DWORD i = 0;; ++i) {
      DWORD chars = 64;
      const LONG listed =
          RegEnumValueW(key, i, valueName, &chars, nullptr, nullptr, nullptr, nullptr);
      if (listed == ERROR_NO_MORE_ITEMS) {
        break;
      }
      if (listed != ERROR_SUCCESS) {
        std::fprintf(stderr, "list failed: %d\n", static_cast<int>(listed));
        return 4;
      }
    }
    RegCloseKey(key);
  }
  return 0;
}

int Count(const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, ("Software\\" + name).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return 0;
  }
  int values = 0;
  for (WCHAR valueName[64];; ++values) {
    DWORD chars = 64;
    if (RegEnumValueW(key, static_cast<DWORD>(values), valueName, &chars, nullptr, nullptr, nullptr,
                      nullptr) != ERROR_SUCCESS) {
      break;
    }
  }
  RegCloseKey(key);
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    return 1;
  }
  const std::string command = argv[1];
  if (command == "write" && argc == 4) {
    return Write(argv[2], std::atoi(argv[3]));
  }
  if (command == "read" && argc == 4) {
    return Read(argv[2], std::atoi(argv[3]));
  }
  if (command == "count" && argc == 4) {
    return Count(argv[2]) == std::atoi(argv[3]) ? 0 : 2;
  }
  if (command == "delete") {
    return RegDeleteKeyA(HKEY_CURRENT_USER, argv[2]) == ERROR_SUCCESS ? 0 : 2;
  }
  return 1;
}
