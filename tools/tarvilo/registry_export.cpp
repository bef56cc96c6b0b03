// REGEDIT4 text: "[KEY]" lines followed by the key's values, keys depth first in the order the
// registry lists them. Text that REGEDIT4 cannot carry as a quoted string (a line break, a
// missing or extra terminating zero) is written as hex(1) bytes, so the export is exact.
#include "registry_export.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace tarvilo {
namespace {

// A line breaks after 24 bytes, which take 72 characters with their commas. The prefix and value
// name are not counted, so a value's first line is longer.
constexpr size_t kHexBytesPerLine = 24;

// Asks for the UTF-8 size first, then converts into a string of that size. Passing the length
// rather than -1 keeps zeros inside the text, which the string checks in ValueLine depend on.
// Empty text returns early because the conversion call rejects a length of 0.
std::string Narrow(const std::u16string& wide) {
  if (wide.empty()) {
    return {};
  }
  const int length = static_cast<int>(wide.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), bytes, nullptr, nullptr);
  }
  return out;
}

std::u16string Wide(const std::string& narrow) {
  if (narrow.empty()) {
    return {};
  }
  const int length = static_cast<int>(narrow.size());
  const int chars = MultiByteToWideChar(CP_UTF8, 0, narrow.data(), length, nullptr, 0);
  std::u16string out(static_cast<size_t>(chars > 0 ? chars : 0), u'\0');
  if (chars > 0) {
    MultiByteToWideChar(CP_UTF8, 0, narrow.data(), length, out.data(), chars);
  }
  return out;
}

// A backslash or quote gets a backslash before it, so C:\a is written as "C:\\a". Line breaks pass
// through unchanged, so ValueLine keeps data holding them away from here.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '\\' || ch == '"') {
      out.push_back('\\');
    }
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

// "hex:01,02" (or hex(N):), wrapped with backslashes as the registry editor wraps it.
std::string HexData(const std::string& prefix, const std::vector<uint8_t>& bytes) {
  std::string out = prefix;
  char digits[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
    out += digits;
    // Separators go only between bytes, so the text never ends in a comma or a continuation. With
    // 48 bytes there is one break, after the 24th; the 48th is last and gets none.
    if (i + 1 < bytes.size()) {
      out += ',';
      if ((i + 1) % kHexBytesPerLine == 0) {
        out += "\\\n  ";
      }
    }
  }
  return out;
}

// UTF-16 string data (as the wide calls return it) as UTF-8 bytes.
std::vector<uint8_t> NarrowBytes(const std::vector<uint8_t>& wideBytes) {
  std::u16string wide(wideBytes.size() / 2, u'\0');
  std::memcpy(wide.data(), wideBytes.data(), wide.size() * 2);
  // A stored terminating zero comes out as one zero byte at the end, where ValueLine looks for it.
  const std::string narrow = Narrow(wide);
  return std::vector<uint8_t>(narrow.begin(), narrow.end());
}

std::string ValueLine(const std::u16string& name, DWORD type, const std::vector<uint8_t>& data) {
  std::string line = name.empty() ? "@" : Quoted(Narrow(name));
  line += '=';
  // A REG_DWORD whose data is not four bytes long falls through to the last form and is written as
  // hex(4): bytes, so nothing is cut or made up.
  if (type == REG_DWORD && data.size() == 4) {
    uint32_t value;
    std::memcpy(&value, data.data(), 4);
    char text[16];
    std::snprintf(text, sizeof(text), "dword:%08x", value);
    return line + text;
  }
  if (type == REG_BINARY) {
    return line + HexData("hex:", data);
  }
  if (type == REG_SZ) {
    // The data "ab" with its zero gives "ab" in quotes, while a, zero, b, zero gives
    // hex(1):61,00,62,00. The emptiness test must come first, since back() and size() - 1 need at
    // least one byte.
    const std::vector<uint8_t> narrow = NarrowBytes(data);
    // A plain string: one zero at the end and no other zero or line break inside.
    const bool plain = !narrow.empty() && narrow.back() == 0 &&
                       std::memchr(narrow.data(), 0, narrow.size() - 1) == nullptr &&
                       std::memchr(narrow.data(), '\n', narrow.size()) == nullptr &&
                       std::memchr(narrow.data(), '\r', narrow.size()) == nullptr;
    if (plain) {
      return line + Quoted(std::string(narrow.begin(), narrow.end() - 1));
    }
    return line + HexData("hex(1):", narrow);
  }
  char prefix[24];
  std::snprintf(prefix, sizeof(prefix), "hex(%x):", type);
  // These two types also hold UTF-16 text and are narrowed before the hex is written; other types
  // keep their bytes as read.
  const bool isText = type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
  return line + HexData(prefix, isText ? NarrowBytes(data) : data);
}

// Calls itself for each subkey and appends as it goes, so on an error *text keeps what was written
// so far. The caller still owns key and closes it.
LONG ExportOpenKey(HKEY key, const std::string& path, std::string* text) {
  *text += "[" + path + "]\n";
  WCHAR name[16384];
  for (DWORD index = 0;; ++index) {
    DWORD nameChars = 16384;
    DWORD type = 0;
    DWORD bytes = 0;
    // The null data pointer makes this call report only the type and size; the second call fetches
    // the bytes into a buffer of that size.
    LONG status = RegEnumValueW(key, index, name, &nameChars, nullptr, &type, nullptr, &bytes);
    if (status == ERROR_NO_MORE_ITEMS) {
      break;
    }
    if (status != ERROR_SUCCESS) {
      return status;
    }
    std::vector<uint8_t> data(bytes);
    // The first call replaced the capacity with the name's length, so it is set again before the
    // buffer is reused.
    nameChars = 16384;
    status = RegEnumValueW(key, index, name, &nameChars, nullptr, &type, data.data(), &bytes);
    if (status != ERROR_SUCCESS) {
      return status;
    }
    data.resize(bytes);
    *text += ValueLine(std::u16string(name, nameChars), type, data) + "\n";
  }
  *text += "\n";
  // Subkeys come after all values because a value line belongs to the nearest [KEY] line above it.
  for (DWORD index = 0;; ++index) {
    DWORD nameChars = 256;
    LONG status = RegEnumKeyExW(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) {
      break;
    }
    if (status != ERROR_SUCCESS) {
      return status;
    }
    HKEY child = nullptr;
    status = RegOpenKeyExW(key, name, 0, KEY_READ, &child);
    if (status != ERROR_SUCCESS) {
      return status;
    }
    status = ExportOpenKey(child, path + "\\" + Narrow(std::u16string(name, nameChars)), text);
    // Closed before the status is tested, so a failure further down does not leak the handle.
    RegCloseKey(child);
    if (status != ERROR_SUCCESS) {
      return status;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

// Case is ignored, and *longName is set only on a match. Since it gets the long form for either
// spelling, an export of hkcr has HKEY_CLASSES_ROOT in its headers.
HKEY RootKeyNamed(const std::string& name, std::string* longName) {
  struct Root {
    const char* longName;
    const char* shortName;
    HKEY key;
  };
  const Root roots[] = {{"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
                        {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
                        {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE}};
  for (const Root& root : roots) {
    if (strcasecmp(name.c_str(), root.longName) == 0 ||
        strcasecmp(name.c_str(), root.shortName) == 0) {
      *longName = root.longName;
      return root.key;
    }
  }
  return nullptr;
}

// For "hkcr\CLSID\" the root is "hkcr" and the rest becomes "CLSID", giving the header
// [HKEY_CLASSES_ROOT\CLSID]. Without a backslash, slash is npos and the whole path is taken as the
// root's name.
LONG ExportKey(const std::string& path, std::string* text) {
  const size_t slash = path.find('\\');
  std::string rootName;
  const HKEY root = RootKeyNamed(path.substr(0, slash), &rootName);
  if (root == nullptr) {
    return ERROR_BADKEY;
  }
  std::string below = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  // Trailing backslashes would otherwise show up in the header of this key and of each key below
  // it.
  while (!below.empty() && below.back() == '\\') {
    below.pop_back();
  }
  HKEY key = nullptr;
  const LONG status = RegOpenKeyExW(root, Wide(below).c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) {
    return status;
  }
  // The key's path in the registry's own spelling is not asked for: the caller's is kept.
  const LONG exported =
      ExportOpenKey(key, below.empty() ? rootName : rootName + "\\" + below, text);
  RegCloseKey(key);
  return exported;
}

}  // namespace tarvilo
