// The exported registry calls: argument checks, name conversion for the wide calls, and the
// platform's buffer conventions (ERROR_MORE_DATA with the size needed).
#include <cstring>
#include <optional>
#include <string>

#include "../unicode.h"
#include "registry_keys.h"

namespace tarvilo::runtime {
namespace {

// 100-ns units from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;

// Narrow names are UTF-8 (the process's code page); a malformed byte becomes U+FFFD, as the
// code-page conversion would make it.
std::string NarrowName(LPCSTR name) {
  // A null name becomes the empty name here, so a call that must refuse null has to check for it
  // before or besides calling this.
  if (name == nullptr) {
    return {};
  }
  // The trip to UTF-16 and back is what repairs the text: the first conversion replaces malformed
  // bytes, so what returns is well-formed UTF-8.
  return Utf16ToUtf8(Utf8ToUtf16(name, false).value_or(u""), false).value_or("");
}

// Unlike NarrowName, this can come back empty when the conversion fails; the callers turn that
// into ERROR_INVALID_PARAMETER.
std::optional<std::string> WideName(LPCWSTR name) {
  return Utf16ToUtf8(WideView(name), true);
}

// dataBytes carries the buffer's capacity in and the value's size out. For a 10-byte value, a
// 4-byte buffer gives ERROR_MORE_DATA with *dataBytes = 10 and the buffer untouched; a null buffer
// gives the same 10 with ERROR_SUCCESS.
LONG CopyOut(const ValueRead& value, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
  // The type is written before the size check, so a caller whose buffer is too small still learns
  // it.
  if (type != nullptr) {
    *type = value.type;
  }
  // Both callers have already refused a buffer without a count, so there is no data to deliver
  // here.
  if (dataBytes == nullptr) {
    return ERROR_SUCCESS;
  }
  const auto size = static_cast<DWORD>(value.data.size());
  if (data != nullptr) {
    if (*dataBytes < size) {
      *dataBytes = size;
      return ERROR_MORE_DATA;
    }
    // An empty value's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (size != 0) {
      std::memcpy(data, value.data.data(), size);
    }
  }
  *dataBytes = size;
  return ERROR_SUCCESS;
}

// Shared by the narrow and wide queries. The name is UTF-8 in both cases; wide only tells
// RegistryQueryValue which kind of call is asking.
LONG QueryValue(HKEY key, const std::string& name, bool wide, LPDWORD reserved, LPDWORD type,
                LPBYTE data, LPDWORD dataBytes) {
  if (reserved != nullptr || (data != nullptr && dataBytes == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  ValueRead value;
  if (const LONG status = RegistryQueryValue(key, name, wide, &value); status != ERROR_SUCCESS) {
    return status;
  }
  return CopyOut(value, type, data, dataBytes);
}

// Writes a UTF-16 name with its terminator into a buffer of *chars units.
LONG CopyName(const std::string& name, LPWSTR out, LPDWORD chars) {
  const std::u16string wide = Utf8ToUtf16(name, false).value_or(u"");
  // The terminator must fit but is not counted in the length handed back: "Key" needs *chars of at
  // least 4 and returns 3. When the buffer is too short, *chars and the buffer stay as they were.
  if (*chars < wide.size() + 1) {
    return ERROR_MORE_DATA;
  }
  // memcpy counts bytes while the sizes here are UTF-16 units, hence the multiplication.
  std::memcpy(out, wide.data(), wide.size() * sizeof(WCHAR));
  out[wide.size()] = 0;
  *chars = static_cast<DWORD>(wide.size());
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace tarvilo::runtime

using namespace tarvilo::runtime;

extern "C" {

TARVILO_API LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  // A null subKey is passed on as the empty name, where the Ex calls refuse it.
  return RegistryOpen(key, NarrowName(subKey), KEY_ALL_ACCESS, true, result, nullptr);
}

TARVILO_API LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD /*reserved*/, LPSTR /*keyClass*/,
                                    DWORD /*options*/, REGSAM access, void* /*security*/,
                                    PHKEY result, LPDWORD disposition) {
  // Checked before the conversion, because NarrowName would hide the null as an empty name.
  if (subKey == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  return RegistryOpen(key, NarrowName(subKey), access, true, result, disposition);
}

TARVILO_API LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/,
                                    LPWSTR /*keyClass*/, DWORD /*options*/, REGSAM access,
                                    void* /*security*/, PHKEY result, LPDWORD disposition) {
  const auto name = WideName(subKey);
  if (subKey == nullptr || !name) {
    return ERROR_INVALID_PARAMETER;
  }
  return RegistryOpen(key, *name, access, true, result, disposition);
}

TARVILO_API LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD /*options*/, REGSAM access,
                                  PHKEY result) {
  return RegistryOpen(key, NarrowName(subKey), access, false, result, nullptr);
}

TARVILO_API LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM access,
                                  PHKEY result) {
  const auto name = WideName(subKey);
  if (!name) {
    return ERROR_INVALID_PARAMETER;
  }
  return RegistryOpen(key, *name, access, false, result, nullptr);
}

TARVILO_API LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                     LPBYTE data, LPDWORD dataBytes) {
  return QueryValue(key, NarrowName(valueName), false, reserved, type, data, dataBytes);
}

TARVILO_API LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
                                     LPBYTE data, LPDWORD dataBytes) {
  const auto name = WideName(valueName);
  if (!name) {
    return ERROR_INVALID_PARAMETER;
  }
  return QueryValue(key, *name, true, reserved, type, data, dataBytes);
}

TARVILO_API LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type,
                                   const BYTE* data, DWORD dataBytes) {
  return RegistrySetValue(key, NarrowName(valueName), type, false, data, dataBytes);
}

TARVILO_API LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type,
                                   const BYTE* data, DWORD dataBytes) {
  const auto name = WideName(valueName);
  if (!name) {
    return ERROR_INVALID_PARAMETER;
  }
  return RegistrySetValue(key, *name, type, true, data, dataBytes);
}

TARVILO_API LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (subKey == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  return RegistryDeleteKey(key, NarrowName(subKey));
}

TARVILO_API LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  const auto name = WideName(subKey);
  if (subKey == nullptr || !name) {
    return ERROR_INVALID_PARAMETER;
  }
  return RegistryDeleteKey(key, *name);
}

TARVILO_API LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
  // A null valueName is accepted as the empty name, while the key-deleting calls reject null.
  return RegistryDeleteValue(key, NarrowName(valueName));
}

TARVILO_API LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  const auto name = WideName(valueName);
  if (!name) {
    return ERROR_INVALID_PARAMETER;
  }
  return RegistryDeleteValue(key, *name);
}

// nameChars must be set back to the full capacity before each call, since success leaves only the
// name's length in it. After "Key" it holds 3, which has room for a name of just two units.
TARVILO_API LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars,
                                  LPDWORD reserved, LPWSTR keyClass, LPDWORD classChars,
                                  FILETIME* lastWrite) {
  if (name == nullptr || nameChars == nullptr || reserved != nullptr ||
      (keyClass != nullptr && classChars == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  KeyRead subKey;
  if (const LONG status = RegistryEnumKey(key, index, &subKey); status != ERROR_SUCCESS) {
    return status;
  }
  // The name goes first, so if it does not fit, the class and time outputs are left untouched.
  if (const LONG status = CopyName(subKey.name, name, nameChars); status != ERROR_SUCCESS) {
    return status;
  }
  // Keys have no class here.
  if (keyClass != nullptr) {
    // Even an empty class needs one unit for its terminator. By now the name and *nameChars have
    // been written.
    if (*classChars == 0) {
      return ERROR_MORE_DATA;
    }
    keyClass[0] = 0;
    *classChars = 0;
  }
  if (lastWrite != nullptr) {
    // Seconds become 100-ns units and move to the 1601 epoch. A time of 0 gives
    // 116444736000000000, split below into high 0x019DB1DE and low 0xD53E8000.
    const auto stamp =
        static_cast<uint64_t>(subKey.modifiedUnixSeconds * 10000000 + kUnixEpochAsFileTime);
    lastWrite->dwLowDateTime = static_cast<DWORD>(stamp);
    lastWrite->dwHighDateTime = static_cast<DWORD>(stamp >> 32);
  }
  return ERROR_SUCCESS;
}

TARVILO_API LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars,
                                  LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
  if (name == nullptr || nameChars == nullptr || reserved != nullptr ||
      (data != nullptr && dataBytes == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  ValueRead value;
  if (const LONG status = RegistryEnumValue(key, index, true, &value); status != ERROR_SUCCESS) {
    return status;
  }
  // ERROR_MORE_DATA can come from the name or from the data. A short name buffer returns here with
  // *type and *dataBytes unchanged.
  if (const LONG status = CopyName(value.name, name, nameChars); status != ERROR_SUCCESS) {
    return status;
  }
  // If the data does not fit, the name has already been copied and *nameChars overwritten, so a
  // retry at the same index must reset nameChars as well as enlarge the data buffer.
  return CopyOut(value, type, data, dataBytes);
}

TARVILO_API LSTATUS RegCloseKey(HKEY key) {
  return RegistryClose(key);
}

}  // extern "C"
