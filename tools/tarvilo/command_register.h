// Registering and unregistering an in-process server module, as the platform's registration
// tool does it: load the module, run its entry routine, call its exported DllRegisterServer
// or DllUnregisterServer, run the entry routine for unloading, unload it.
#pragma once

#include <string>

#include "platform/com.h"

namespace tarvilo {

// Tarvilo.ax beside the running program, or else in the installation's module folder.
std::string DefaultModulePath();

// The module the commands use: the one --module named, else DefaultModulePath.
void ChooseModule(const std::string& path);
std::string ChosenModule();

// Calls the module's registration entry point. Returns its result, or E_FAIL with *error set
// when the module cannot be loaded or lacks the entry points. COM must be initialised.
HRESULT CallModuleRegistration(const std::string& modulePath, bool unregister, std::string* error);

// The register command: the module beside the program when modulePath is empty. Returns the
// exit code; errors are one line on stderr.
int RunRegister(const std::string& modulePath, bool unregister);

}  // namespace tarvilo
