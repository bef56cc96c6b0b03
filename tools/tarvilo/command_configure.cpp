// tarvilo configure: the module's Configure entry point, which shows the filter's property
// page on the terminal, so that the colour spaces can be chosen without a graph. The module
// registered for the filter is the one configured (the one beside the program is registered
// first when the filter or its page is unknown).
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "command_register.h"
#include "commands.h"
#include "filter/guids.h"
#include "platform/win32.h"

namespace tarvilo {
namespace {

using ConfigureFunction = void (*)(HWND owner, DWORD, DWORD, DWORD);

std::string ServerKey(REFCLSID clsid) {
  WCHAR wide[40] = {};
  if (StringFromGUID2(clsid, wide, 40) <= 0) {
    return {};
  }
  std::string key = "CLSID\\";
  for (const WCHAR* unit = wide; *unit != 0; ++unit) {
    key += static_cast<char>(*unit);  // a GUID's string form is ASCII
  }
  return key + "\\InprocServer32";
}

// The registered module of the class, or empty.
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
  path[std::min<DWORD>(bytes, sizeof path - 1)] = 0;
  return path;
}

int RunConfigure() {
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) {
    return Fail("configure", "the property page needs a terminal (standard input and output)");
  }
  const HRESULT comStarted = CoInitialize(nullptr);
  std::string error;
  if (RegisteredModule(CLSID_TarviloSource).empty() ||
      RegisteredModule(CLSID_TarviloPropertyPage).empty()) {
    if (FAILED(CallModuleRegistration(DefaultModulePath(), false, &error))) {
      if (SUCCEEDED(comStarted)) {
        CoUninitialize();
      }
      return Fail("configure", error);
    }
  }
  const std::string path = RegisteredModule(CLSID_TarviloSource);
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
  } else if (auto configure = reinterpret_cast<ConfigureFunction>(dlsym(module, "Configure"))) {
    configure(nullptr, 0, 0, 0);
  } else {
    error = path + " has no Configure entry point";
  }
  if (module != nullptr) {
    dlclose(module);
  }
  if (SUCCEEDED(comStarted)) {
    CoUninitialize();
  }
  return error.empty() ? 0 : Fail("configure", error);
}

}  // namespace

Subcommand AddConfigureCommand(CLI::App& program) {
  CLI::App* command = program.add_subcommand(
      "configure", "Choose the colour spaces the video pins may deliver (on the terminal)");
  return {command, [] { return RunConfigure(); }};
}

}  // namespace tarvilo
