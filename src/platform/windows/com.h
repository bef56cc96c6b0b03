// COM on Windows: the base types, GUIDs, HRESULT codes, IUnknown, IClassFactory, task memory,
// OLE strings and object creation come from the toolchain's SDK headers (ole32, oleaut32).
// Only the few names of the system's own that those headers lack are declared here.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <ole2.h>
#include <olectl.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Modules export their entry points through their .def file; there is nothing to mark.
#define TARVILO_API
#define TARVILO_EXPORT extern "C"

constexpr HRESULT MakeHResult(uint32_t value) {
  return static_cast<HRESULT>(value);
}

// The entry points that an in-process server module exports, by these names.
using DllMainFunction = BOOL(WINAPI*)(HINSTANCE instance, DWORD reason, LPVOID reserved);
using DllGetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID clsid, REFIID riid,
                                                           void** object);
using DllCanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
using DllRegisterServerFunction = HRESULT(STDAPICALLTYPE*)();
