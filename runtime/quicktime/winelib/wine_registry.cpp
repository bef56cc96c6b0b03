// The registry calls of the stand-in, answered from Wine's registry: the stand-in is code of
// this platform and calls them with its convention; they forward to advapi32.dll's, found at
// run time through kernel32.dll (the only DLL the Winelib part imports).
#include "platform/win32.h"

#define QT_WINAPI __attribute__((ms_abi))

extern "C" {
QT_WINAPI void* GetModuleHandleA(const char* name);
QT_WINAPI void* LoadLibraryA(const char* name);
QT_WINAPI void* GetProcAddress(void* module, const char* name);
}

namespace {

using OpenKeyProc = LSTATUS(QT_WINAPI*)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
using QueryValueProc = LSTATUS(QT_WINAPI*)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
using CloseKeyProc = LSTATUS(QT_WINAPI*)(HKEY);

template <typename Proc>
Proc Advapi(const char* name) {
  void* advapi = GetModuleHandleA("advapi32.dll");
  if (advapi == nullptr)
    advapi = LoadLibraryA("advapi32.dll");
  return advapi != nullptr ? reinterpret_cast<Proc>(GetProcAddress(advapi, name)) : nullptr;
}

}  // namespace

extern "C" LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access,
                                 PHKEY result) {
  static const OpenKeyProc proc = Advapi<OpenKeyProc>("RegOpenKeyExA");
  return proc != nullptr ? proc(key, subKey, options, access, result) : ERROR_CANTOPEN;
}

extern "C" LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                    LPBYTE data, LPDWORD dataBytes) {
  static const QueryValueProc proc = Advapi<QueryValueProc>("RegQueryValueExA");
  return proc != nullptr ? proc(key, valueName, reserved, type, data, dataBytes) : ERROR_CANTREAD;
}

extern "C" LSTATUS RegCloseKey(HKEY key) {
  static const CloseKeyProc proc = Advapi<CloseKeyProc>("RegCloseKey");
  return proc != nullptr ? proc(key) : ERROR_INVALID_HANDLE;
}
