// The module's exported entry points. Everything behind them is the base classes' work over
// the factory table, except the file-extension keys.
#include "filter/registration.h"
#include "platform/dshow.h"

TARVILO_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  DllEntryPoint(instance, reason, reserved);
  return TRUE;
}

TARVILO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return AMovieDllGetClassObject(clsid, riid, object);
}

TARVILO_EXPORT HRESULT DllCanUnloadNow() {
  return AMovieDllCanUnloadNow();
}

TARVILO_EXPORT HRESULT DllRegisterServer() {
  const HRESULT keys = RegisterExtensionKeys();
  if (FAILED(keys)) {
    return keys;
  }
  return AMovieDllRegisterServer2(TRUE);
}

TARVILO_EXPORT HRESULT DllUnregisterServer() {
  UnregisterExtensionKeys();
  return AMovieDllRegisterServer2(FALSE);
}
