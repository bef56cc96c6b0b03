// tarvilo configure: the module's Configure entry point, which shows the filter's property
// page on the terminal, so that the colour spaces can be chosen without a graph. The module
// registered for the filter is the one configured (the one beside the program is registered
// first when the filter or its page is unknown).
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "commands.h"
#include "filter/guids.h"
#include "platform/win32.h"
#include "source_filter.h"

namespace tarvilo {
namespace {

using ConfigureFunction = void (*)(HWND owner, DWORD, DWORD, DWORD);

int RunConfigure() {
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) {
    return Fail("configure", "the property page needs a terminal (standard input and output)");
  }
  const HRESULT comStarted = CoInitialize(nullptr);
  std::string error;
  if (!RegisterChosenModule(&error)) {
    if (SUCCEEDED(comStarted)) {
      CoUninitialize();
    }
    return Fail("configure", error);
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
