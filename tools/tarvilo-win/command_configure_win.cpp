// tarvilo configure on Windows: the registered module's Configure entry point, which shows the
// filter's property page in a frame of its own, as a real dialog; OK stores the colour spaces
// that are checked.
#include <memory>
#include <string>

#include "commands.h"
#include "platform/win32.h"
#include "source_filter.h"
#include "tarvilo/class_ids.h"

namespace tarvilo {
namespace {

using ConfigureFunction = void (*)(HWND owner, DWORD, DWORD, DWORD);

int RunConfigure() {
  const HRESULT comStarted = CoInitialize(nullptr);
  std::string error;
  if (RegisterChosenModule(&error)) {
    const std::string path = RegisteredModule(CLSID_TarviloSource);
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    auto configure = module != nullptr
                         ? reinterpret_cast<ConfigureFunction>(
                               reinterpret_cast<void*>(GetProcAddress(module, "Configure")))
                         : nullptr;
    if (module == nullptr) {
      error = "cannot load " + path + ": " + HexResult(HRESULT_FROM_WIN32(GetLastError()));
    } else if (configure == nullptr) {
      error = path + " has no Configure entry point";
    } else {
      configure(nullptr, 0, 0, 0);
    }
    if (module != nullptr) {
      FreeLibrary(module);
    }
  }
  if (SUCCEEDED(comStarted)) {
    CoUninitialize();
  }
  return error.empty() ? 0 : Fail("configure", error);
}

}  // namespace

Subcommand AddConfigureCommand(CLI::App& program) {
  CLI::App* command = program.add_subcommand(
      "configure", "Choose the colour spaces the video pins may deliver, on the property page");
  return {command, [] { return RunConfigure(); }};
}

}  // namespace tarvilo
