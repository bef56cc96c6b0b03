// The registry calls of the stand-in, answered from Wine's registry: the stand-in is code of
// this platform and calls them with its convention; they forward to advapi32.dll's.
#include "platform/win32.h"
#include "wine_system.h"

namespace {

using OpenKeyProc = LSTATUS(QT_WINAPI*)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
using QueryValueProc = LSTATUS(QT_WINAPI*)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
using CloseKeyProc = LSTATUS(QT_WINAPI*)(HKEY);

}  // namespace

extern "C" LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access,
                                 PHKEY result) {
  static const OpenKeyProc proc = qtwine::SystemProc<OpenKeyProc>("advapi32.dll", "RegOpenKeyExA");
  return proc != nullptr ? proc(key, subKey, options, access, result) : ERROR_CANTOPEN;
}

extern "C" LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                    LPBYTE data, LPDWORD dataBytes) {
  static const QueryValueProc proc =
      qtwine::SystemProc<QueryValueProc>("advapi32.dll", "RegQueryValueExA");
  return proc != nullptr ? proc(key, valueName, reserved, type, data, dataBytes) : ERROR_CANTREAD;
}

extern "C" LSTATUS RegCloseKey(HKEY key) {
  static const CloseKeyProc proc = qtwine::SystemProc<CloseKeyProc>("advapi32.dll", "RegCloseKey");
  return proc != nullptr ? proc(key) : ERROR_INVALID_HANDLE;
}
