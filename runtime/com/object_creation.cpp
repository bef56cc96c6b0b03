// COM start-up and object creation for in-process servers.
//
// A class is found first among the factories that the process published with
// CoRegisterClassObject, then in the registry: "CLSID\{...}\InprocServer32" under
// HKEY_CLASSES_ROOT names the module. A module is loaded once, gets DllMain(process attach)
// with its instance (the address it is mapped at), and stays until CoFreeUnusedLibraries finds
// that its DllCanUnloadNow answers S_OK; then it gets DllMain(process detach) and is unloaded.
//
// moduleLock guards the module list and is held while a module's DllMain,
// DllGetClassObject and DllCanUnloadNow run, so a module is never unloaded under a call. It is
// recursive because a module's entry points may create objects themselves. classLock guards
// the published factories; it is never held while calling into a factory.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "module_info.h"
#include "platform/win32.h"
#include "unicode.h"

namespace tarvilo::runtime {
namespace {

thread_local ULONG comStarts = 0;

struct LoadedModule {
  std::string path;
  void* library = nullptr;
  HINSTANCE instance = nullptr;
  DllMainFunction dllMain = nullptr;
  DllGetClassObjectFunction getClassObject = nullptr;
  DllCanUnloadNowFunction canUnloadNow = nullptr;
};

// The process-wide tables live until the process ends and are never destroyed: modules and
// factories still held at exit are simply dropped with the process, as on the platform, and
// stay reachable (for leak checkers) until then.
std::recursive_mutex moduleLock;
std::vector<std::unique_ptr<LoadedModule>>& LoadedModules() {  // guarded by moduleLock
  static auto* modules = new std::vector<std::unique_ptr<LoadedModule>>;
  return *modules;
}

struct PublishedClass {
  DWORD cookie;
  CLSID clsid;
  IUnknown* factory;  // one reference held until revoked
  DWORD context;
  DWORD flags;
  bool used;
};

std::mutex classLock;
std::vector<PublishedClass>& PublishedClasses() {  // guarded by classLock
  static auto* classes = new std::vector<PublishedClass>;
  return *classes;
}
DWORD nextCookie = 1;  // guarded by classLock

// Expands %NAME% from the environment, as REG_EXPAND_SZ paths are expanded.
std::string ExpandEnvironment(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('%', pos);
    const size_t close = open == std::string::npos ? open : text.find('%', open + 1);
    if (close == std::string::npos) {
      out.append(text, pos, std::string::npos);
      break;
    }
    out.append(text, pos, open - pos);
    const std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    out.append(value != nullptr ? std::string(value) : text.substr(open, close - open + 1));
    pos = close + 1;
  }
  return out;
}

// The module path registered for a class, or an error.
HRESULT RegisteredModule(REFCLSID clsid, std::string* path) {
  WCHAR guidText[40];
  StringFromGUID2(clsid, guidText, 40);
  const std::string keyPath =
      "CLSID\\" + Utf16ToUtf8(WideView(guidText), false).value_or("") + "\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return REGDB_E_CLASSNOTREG;
  }
  DWORD type = 0;
  char buffer[4096];
  DWORD bytes = sizeof(buffer) - 1;
  const LONG status =
      RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0) {
    return REGDB_E_CLASSNOTREG;
  }
  buffer[bytes] = '\0';  // the stored text need not end with a zero
  *path = type == REG_EXPAND_SZ ? ExpandEnvironment(buffer) : std::string(buffer);
  return path->empty() ? REGDB_E_CLASSNOTREG : S_OK;
}

// Caller holds moduleLock.
HRESULT LoadModule(const std::string& registeredPath, LoadedModule** result) {
  char resolved[PATH_MAX];
  const std::string path =
      realpath(registeredPath.c_str(), resolved) != nullptr ? resolved : registeredPath;
  for (auto& module : LoadedModules()) {
    if (module->path == path) {
      *result = module.get();
      return S_OK;
    }
  }
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return CO_E_DLLNOTFOUND;
  }
  auto module = std::make_unique<LoadedModule>();
  module->path = path;
  module->library = library;
  module->getClassObject =
      reinterpret_cast<DllGetClassObjectFunction>(dlsym(library, "DllGetClassObject"));
  module->dllMain = reinterpret_cast<DllMainFunction>(dlsym(library, "DllMain"));
  module->canUnloadNow =
      reinterpret_cast<DllCanUnloadNowFunction>(dlsym(library, "DllCanUnloadNow"));
  if (module->getClassObject == nullptr) {
    dlclose(library);
    return CO_E_ERRORINDLL;
  }
  module->instance = ModuleInstanceOf(reinterpret_cast<const void*>(module->getClassObject));
  if (module->dllMain != nullptr &&
      module->dllMain(module->instance, DLL_PROCESS_ATTACH, nullptr) == FALSE) {
    // A module that refuses to start is not kept (and gets no detach).
    dlclose(library);
    return CO_E_ERRORINDLL;
  }
  *result = module.get();
  LoadedModules().push_back(std::move(module));
  return S_OK;
}

// A published factory for the class, with a reference for the caller, or null.
IUnknown* PublishedFactory(REFCLSID clsid, DWORD context) {
  std::lock_guard lock(classLock);
  for (auto& entry : PublishedClasses()) {
    if (entry.clsid == clsid && (entry.context & context) != 0 && !entry.used) {
      if (entry.flags == REGCLS_SINGLEUSE) {
        entry.used = true;
      }
      entry.factory->AddRef();
      return entry.factory;
    }
  }
  return nullptr;
}

}  // namespace
}  // namespace tarvilo::runtime

using namespace tarvilo::runtime;

extern "C" {

TARVILO_API HRESULT CoInitialize(LPVOID /*reserved*/) {
  return comStarts++ == 0 ? S_OK : S_FALSE;
}

TARVILO_API void CoUninitialize() {
  if (comStarts > 0) {
    --comStarts;
  }
}

TARVILO_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* /*serverInfo*/,
                                     REFIID riid, void** object) {
  if (object == nullptr) {
    return E_POINTER;
  }
  *object = nullptr;
  if (IUnknown* factory = PublishedFactory(clsid, context); factory != nullptr) {
    const HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
  }
  if ((context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) {
    return REGDB_E_CLASSNOTREG;  // only in-process servers exist here
  }
  std::string path;
  if (const HRESULT hr = RegisteredModule(clsid, &path); FAILED(hr)) {
    return hr;
  }
  std::lock_guard lock(moduleLock);
  LoadedModule* module = nullptr;
  if (const HRESULT hr = LoadModule(path, &module); FAILED(hr)) {
    return hr;
  }
  return module->getClassObject(clsid, riid, object);
}

TARVILO_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                                     void** object) {
  if (object == nullptr) {
    return E_POINTER;
  }
  *object = nullptr;
  IClassFactory* factory = nullptr;
  const HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) {
    return hr;
  }
  if (factory == nullptr) {
    return E_UNEXPECTED;  // a module that reported success without a factory
  }
  // The factory's reference keeps its module loaded while it creates the object.
  const HRESULT created = factory->CreateInstance(outer, riid, object);
  factory->Release();
  return created;
}

TARVILO_API void CoFreeUnusedLibraries() {
  std::lock_guard lock(moduleLock);
  auto& loadedModules = LoadedModules();
  for (auto it = loadedModules.begin(); it != loadedModules.end();) {
    LoadedModule& module = **it;
    if (module.canUnloadNow == nullptr || module.canUnloadNow() != S_OK) {
      ++it;
      continue;
    }
    if (module.dllMain != nullptr) {
      module.dllMain(module.instance, DLL_PROCESS_DETACH, nullptr);
    }
    dlclose(module.library);
    it = loadedModules.erase(it);
  }
}

TARVILO_API HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context,
                                          DWORD flags, LPDWORD cookie) {
  if (factory == nullptr || cookie == nullptr) {
    return E_INVALIDARG;
  }
  factory->AddRef();
  std::lock_guard lock(classLock);
  *cookie = nextCookie++;
  PublishedClasses().push_back({*cookie, clsid, factory, context, flags, false});
  return S_OK;
}

TARVILO_API HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* factory = nullptr;
  {
    std::lock_guard lock(classLock);
    auto& publishedClasses = PublishedClasses();
    for (auto it = publishedClasses.begin(); it != publishedClasses.end(); ++it) {
      if (it->cookie == cookie) {
        factory = it->factory;
        publishedClasses.erase(it);
        break;
      }
    }
  }
  if (factory == nullptr) {
    return CO_E_OBJNOTREG;
  }
  factory->Release();  // outside the lock: the factory may publish or revoke in turn
  return S_OK;
}

}  // extern "C"
