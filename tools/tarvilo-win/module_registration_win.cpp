// Registering the module on Windows: the loader runs its entry routine, so registration is
// loading it, calling its DllRegisterServer or DllUnregisterServer, and unloading it.
#include <filesystem>

#include "command_register.h"
#include "host_text.h"
#include "platform/win32.h"

namespace tarvilo {

HRESULT CallModuleRegistration(const std::string& modulePath, bool unregister, std::string* error) {
  std::error_code ignored;
  const std::string path = std::filesystem::absolute(modulePath, ignored).string();
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    *error = "cannot load " + path + ": " + HexResult(HRESULT_FROM_WIN32(GetLastError()));
    return E_FAIL;
  }
  const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto entry = reinterpret_cast<DllRegisterServerFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, entryName)));
  if (entry == nullptr) {
    FreeLibrary(module);
    *error = path + " is not a registrable module (no " + entryName + ")";
    return E_FAIL;
  }
  const HRESULT result = entry();
  FreeLibrary(module);
  if (FAILED(result)) {
    *error = std::string(entryName) + " in " + path + " failed: " + HexResult(result);
  }
  return result;
}

}  // namespace tarvilo
