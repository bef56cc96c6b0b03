/*
 * Registers or unregisters a module by loading it into this process and calling its exported entry
 * point. The path is settled in order: the command's argument, then the path stored by
 * ChooseModule, then a search relative to the running program. RunRegister brackets the call with
 * COM start-up and shutdown and turns the result into an exit code. Outside Windows the load goes
 * through dlopen, which knows nothing of DllMain, so the attach and detach calls are made by hand
 * around the registration.
 */
#include "command_register.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <cstdio>
#include <filesystem>
#include <memory>

#include "commands.h"
#include "host_text.h"
#include "platform/win32.h"
#include "registry_file.h"

namespace tarvilo {

std::string DefaultModulePath() {
  char program[4096] = {};
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  // A return equal to the buffer size means the path was cut short, so it counts as failure too;
  // the bare name is then the fallback.
  if (length == 0 || length >= sizeof program) {
    return "Tarvilo.ax";
  }
  const std::filesystem::path folder = std::filesystem::path(program).parent_path();
  // Beside the program in the build tree; where the installation puts the modules otherwise.
  const std::filesystem::path beside = folder / "Tarvilo.ax";
  const std::filesystem::path installed =
      (folder / TARVILO_INSTALLED_MODULE_DIR / "Tarvilo.ax").lexically_normal();
  std::error_code failed;
  // The copy beside the program wins when both exist. When neither does, its path is still
  // returned, so a later load error names that place. The error_code overloads make a failed
  // lookup count as absent instead of throwing.
  return (std::filesystem::exists(beside, failed) || !std::filesystem::exists(installed, failed)
              ? beside
              : installed)
      .string();
}

namespace {
std::string chosenModule;  // set once, while the command line is read
}  // namespace

void ChooseModule(const std::string& path) {
  chosenModule = path;
}

std::string ChosenModule() {
  return chosenModule.empty() ? DefaultModulePath() : chosenModule;
}

// On Windows the loader runs the entry routine (tools/tarvilo-win/module_registration_win.cpp).
#if !defined(_WIN32)
HRESULT CallModuleRegistration(const std::string& modulePath, bool unregister, std::string* error) {
  std::error_code ignored;
  // Given a name without a slash, dlopen would search the library directories, not the current
  // folder.
  const std::string path = std::filesystem::absolute(modulePath, ignored).string();
  // RTLD_NOW makes unresolved symbols fail here, not halfway through registration.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
    return E_FAIL;
  }
  const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto dllMain = reinterpret_cast<DllMainFunction>(dlsym(module, "DllMain"));
  auto entry = reinterpret_cast<DllRegisterServerFunction>(dlsym(module, entryName));
  Dl_info info = {};
  // The null checks come first, so dladdr is asked only about a DllMain that was found; it returns
  // 0 on failure.
  if (dllMain == nullptr || entry == nullptr ||
      dladdr(reinterpret_cast<void*>(dllMain), &info) == 0) {
    dlclose(module);
    *error = path + " is not a registrable module (no DllMain or " + entryName + ")";
    return E_FAIL;
  }
  // A module's instance is the address it is mapped at, as on the platform.
  auto* instance = static_cast<HINSTANCE>(info.dli_fbase);
  if (dllMain(instance, DLL_PROCESS_ATTACH, nullptr) == FALSE) {
    dlclose(module);
    *error = path + ": its entry routine refused to load";
    return E_FAIL;
  }
  const HRESULT result = entry();
  dllMain(instance, DLL_PROCESS_DETACH, nullptr);
  dlclose(module);
  if (FAILED(result)) {
    // The module's code says only that it failed; most often the registry file is at fault.
    const std::string fault = RegistryFault();
    *error = fault.empty()
                 ? std::string(entryName) + " in " + path + " failed: " + HexResult(result)
                 : std::string(unregister ? "cannot unregister " : "cannot register ") + path +
                       ": " + fault + " (" + HexResult(result) + ")";
  }
  return result;
}

#endif  // _WIN32

int RunRegister(const std::string& modulePath, bool unregister) {
  const std::string path = modulePath.empty() ? ChosenModule() : modulePath;
  const HRESULT comStarted = CoInitialize(nullptr);
  std::string error;
  const HRESULT result = CallModuleRegistration(path, unregister, &error);
  // S_FALSE, meaning COM was already initialised on this thread, also succeeds and needs its
  // matching CoUninitialize; a failed start must not be balanced.
  if (SUCCEEDED(comStarted)) {
    CoUninitialize();
  }
  if (FAILED(result)) {
    return Fail("register", error);
  }
  std::printf("%s %s\n", unregister ? "Unregistered" : "Registered", path.c_str());
  return 0;
}

Subcommand AddRegisterCommand(CLI::App& program) {
  struct Options {
    std::string module;
    bool unregister = false;
  };
  // Shared because the parser fills these fields after this function has returned; the callback's
  // copy keeps them alive until the command runs.
  auto options = std::make_shared<Options>();
  CLI::App* command = program.add_subcommand(
      "register", "Register the source filter module (the --module one by default)");
  command->add_option("MODULE", options->module, "the module to register");
  command->add_flag("--unregister", options->unregister, "remove its registration instead");
  return {command, [options] { return RunRegister(options->module, options->unregister); }};
}

}  // namespace tarvilo
