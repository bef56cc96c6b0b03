/*
 * Gets the source filter registered and created, and explains to the user why it or a movie could
 * not be loaded. Creation goes through the registry, so the chosen module is compared with the
 * registered one and registered if needed before COM is asked for the filter. After a failed load,
 * QuickTime itself is started as a test, to tell a bad movie from a missing or unusable QuickTime.
 * File names are converted strictly, so that the filter gets exactly the name the user gave.
 */
#include "source_filter.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <filesystem>

#include "command_register.h"
#include "commands.h"
#include "host_text.h"
#include "platform/quicktime.h"
#include "platform/win32.h"
#include "tarvilo/class_ids.h"

namespace tarvilo {

namespace {

// The path is relative to HKEY_CLASSES_ROOT. A GUID in braces takes 38 characters and a zero,
// which fits in 40.
std::string ServerKey(REFCLSID clsid) {
  WCHAR wide[40] = {};
  if (StringFromGUID2(clsid, wide, 40) <= 0) {
    return {};
  }
  return "CLSID\\" + Narrow(wide) + "\\InprocServer32";
}

// Compares the files, not the spelling, so a relative path or a link matches its target. An error,
// such as a missing file, counts as not the same.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code failed;
  return std::filesystem::equivalent(a, b, failed) && !failed;
}

// The folder QuickTime.qts is loaded from: "InstallDir" under HKLM\Software\QuickTime, else
// the folder of the runtime library (the same rule as the loader's).
std::string QuickTimeFolder() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\QuickTime", 0, KEY_QUERY_VALUE, &key) ==
      ERROR_SUCCESS) {
    char folder[4096] = {};
    // One byte is held back from the zero-filled buffer, so the text ends in a zero even if the
    // stored value has none.
    DWORD bytes = sizeof folder - 1;
    DWORD type = 0;
    const LSTATUS read = RegQueryValueExA(key, "InstallDir", nullptr, &type,
                                          reinterpret_cast<LPBYTE>(folder), &bytes);
    RegCloseKey(key);
    if (read == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && folder[0] != 0) {
      return folder;
    }
  }
#if defined(_WIN32)
  // The QuickTime entry points are built into the module: its folder.
  const std::string module = RegisteredModule(CLSID_TarviloSource);
  return module.empty() ? std::string(".") : std::filesystem::path(module).parent_path().string();
#else
  Dl_info info = {};
  // Asks the dynamic loader which library holds CoInitialize; that library's folder is the answer.
  if (dladdr(reinterpret_cast<void*>(&CoInitialize), &info) != 0 && info.dli_fname != nullptr) {
    return std::filesystem::path(info.dli_fname).parent_path().string();
  }
  return ".";
#endif
}

}  // namespace

// Reads the key's default value, hence the null name. A missing key, a failed read or a value that
// is not a string gives an empty result, which callers take as not registered.
std::string RegisteredModule(REFCLSID clsid) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ServerKey(clsid).c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return {};
  }
  char path[4096] = {};
  DWORD bytes = sizeof path - 1;
  DWORD type = 0;
  const LSTATUS read =
      RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(path), &bytes);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return {};
  }
  // bytes now holds the length read, and the minimum keeps the index inside the array.
  path[std::min<DWORD>(bytes, sizeof path - 1)] = 0;
  return path;
}

// Does nothing when the registered filter is the chosen file and the property page has an entry
// too. With no earlier filter entry it registers without a notice.
bool RegisterChosenModule(std::string* error) {
  const std::string chosen = ChosenModule();
  const std::string filter = RegisteredModule(CLSID_TarviloSource);
  const std::string page = RegisteredModule(CLSID_TarviloPropertyPage);
  // The module registers both classes; the filter's entry tells whose registration it is.
  if (!filter.empty() && SameFile(filter, chosen) && !page.empty()) {
    return true;
  }
  if (!filter.empty()) {
    std::error_code failed;
    const std::string absolute = std::filesystem::absolute(chosen, failed).string();
    Notice(std::filesystem::exists(filter, failed)
               ? "the registry named another Tarvilo.ax (" + filter + "); registering " + absolute +
                     " in its place"
               : "the registered Tarvilo.ax (" + filter + ") is gone; registering " + absolute);
  }
  return SUCCEEDED(CallModuleRegistration(chosen, false, error));
}

HRESULT CreateSourceFilter(IBaseFilter** filter, std::string* error) {
  if (!RegisterChosenModule(error)) {
    return E_FAIL;
  }
  const HRESULT result = CoCreateInstance(CLSID_TarviloSource, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IBaseFilter, reinterpret_cast<void**>(filter));
  if (FAILED(result)) {
    *error = "cannot create the source filter from " + RegisteredModule(CLSID_TarviloSource) +
             ": " + HexResult(result);
  }
  return result;
}

std::string LoadFailure(HRESULT result) {
  // S_FALSE is a success code, so a FAILED test would miss it; it has to be compared by value.
  if (result == S_FALSE) {
    return "the installed QuickTime is older than version 5";
  }
  if (result != VFW_E_CANNOT_LOAD_SOURCE_FILTER) {
    return "the source filter refused the file: " + HexResult(result);
  }
  // The filter answers the same for both; tell the user which it was.
  const OSErr started = InitializeQTML(0);
  if (started == noErr) {
    TerminateQTML();
    return "not a movie that QuickTime can open (" + HexResult(result) + ")";
  }
  const std::string path = (std::filesystem::path(QuickTimeFolder()) / "QuickTime.qts").string();
  std::error_code failed;
  if (!std::filesystem::exists(path, failed)) {
    return "QuickTime cannot be started: " + path + " is missing";
  }
  return "QuickTime cannot be started from " + path +
         (started == qtmlDllEntryNotFoundErr ? " (not a QuickTime module of this build)"
                                             : " (error " + std::to_string(started) + ")");
}

// Length -1 makes the count include the terminating zero: "a.mov" gives 6, and the last resize
// leaves 5. MB_ERR_INVALID_CHARS makes bad UTF-8 fail here, where it could otherwise be replaced
// and name a different file.
bool FileNameForFilter(const std::string& path, WideString* wide, std::string* error) {
  const int chars =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
  if (chars <= 0) {
    *error =
        "the file name is not UTF-8, so it cannot be handed to the source filter exactly "
        "(rename the file)";
    return false;
  }
  wide->assign(static_cast<size_t>(chars), u'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, wide->data(), chars);
  wide->resize(static_cast<size_t>(chars) - 1);
  return true;
}

}  // namespace tarvilo
