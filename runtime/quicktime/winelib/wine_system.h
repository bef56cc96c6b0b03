// Calls into Wine's own DLLs from the stand-in's code, which follows this platform's calling
// convention: functions are found at run time through kernel32.dll (the only DLL the Winelib
// part imports) and called with the Windows convention.
#pragma once

#include <string>

#define QT_WINAPI __attribute__((ms_abi))

extern "C" {
QT_WINAPI void* GetModuleHandleA(const char* name);
QT_WINAPI void* LoadLibraryA(const char* name);
QT_WINAPI void* GetProcAddress(void* module, const char* name);
}

namespace qtwine {

// The function of that name in the DLL (loaded when it is not yet), or null.
template <typename Proc>
Proc SystemProc(const char* dll, const char* name) {
  void* module = GetModuleHandleA(dll);
  if (module == nullptr)
    module = LoadLibraryA(dll);
  return module != nullptr ? reinterpret_cast<Proc>(GetProcAddress(module, name)) : nullptr;
}

// The file that a Windows path in the ANSI code page names, as a path of this platform; empty
// when Wine cannot map it.
std::string UnixPath(const char* windowsPath);

}  // namespace qtwine
