// COM as the system sees it: the Windows base types with their Windows widths, GUIDs,
// HRESULT codes, IUnknown and IClassFactory, task memory, OLE strings and object creation.
// Implemented by libtarvilo-runtime.so (runtime/com).
#pragma once

// Windows builds take the platform's own declarations.
#if defined(_WIN32)
#include "platform/windows/com.h"
#else

#include <cstddef>
#include <cstdint>
#include <cstring>

// Functions the runtime exports to modules and programs.
#define TARVILO_API __attribute__((visibility("default")))
// Functions a module exports to the runtime (DllMain, DllGetClassObject, ...).
#define TARVILO_EXPORT extern "C" __attribute__((visibility("default")))

#define WINAPI
#define STDAPICALLTYPE
#define STDMETHODCALLTYPE
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define PURE = 0

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using CHAR = char;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using HRESULT = int32_t;
using SIZE_T = size_t;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using HANDLE = void*;
using LPARAM = intptr_t;
using WPARAM = uintptr_t;
using LRESULT = intptr_t;
using LCID = DWORD;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HWND__;
using HWND = HWND__*;

// A wide (UTF-16) string literal.
#define OLESTR(text) u##text

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// The platform's GUID layout: 16 bytes, the first three fields in native byte order.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using UUID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool operator==(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, 16) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b) {
  return !(a == b);
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
  return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
  return a == b;
}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr CLSID CLSID_NULL = GUID_NULL;
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr HRESULT MakeHResult(uint32_t value) {
  return static_cast<HRESULT>(value);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
constexpr HRESULT E_HANDLE = MakeHResult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9);
constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201);
constexpr HRESULT CO_E_OBJNOTREG = MakeHResult(0x800401FB);
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106);

constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}
constexpr HRESULT HRESULT_FROM_WIN32(LONG error) {
  return error <= 0 ? static_cast<HRESULT>(error)
                    : MakeHResult((static_cast<uint32_t>(error) & 0x0000FFFFu) | 0x80070000u);
}

// COM interfaces have no virtual destructor: objects are destroyed through Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};
#pragma GCC diagnostic pop

using LPUNKNOWN = IUnknown*;

// Class contexts for CoCreateInstance; only in-process servers exist here.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_ALL = 0x17;

// CoRegisterClassObject flags.
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;

// DllMain reasons.
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// The entry points that an in-process server module exports, by these names.
using DllMainFunction = BOOL (*)(HINSTANCE instance, DWORD reason, LPVOID reserved);
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();

extern "C" {
// Per-thread initialisation; a repeated start on a thread answers S_FALSE.
TARVILO_API HRESULT CoInitialize(LPVOID reserved);
TARVILO_API void CoUninitialize();
// In-process servers only: "CLSID\{...}\InprocServer32" in HKEY_CLASSES_ROOT names the module.
TARVILO_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                                     void** object);
TARVILO_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID riid,
                                     void** object);
// Unloads the modules whose DllCanUnloadNow answers S_OK.
TARVILO_API void CoFreeUnusedLibraries();
// Class factories published by the running process; CoCreateInstance and CoGetClassObject
// find them before looking in the registry. The runtime holds a reference until revoked.
TARVILO_API HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context,
                                          DWORD flags, LPDWORD cookie);
TARVILO_API HRESULT CoRevokeClassObject(DWORD cookie);

TARVILO_API void* CoTaskMemAlloc(SIZE_T bytes);
TARVILO_API void* CoTaskMemRealloc(void* block, SIZE_T bytes);
TARVILO_API void CoTaskMemFree(void* block);

// Braces, upper-case digits, 38 characters plus the terminating zero.
TARVILO_API int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity);
TARVILO_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);

// Length-prefixed UTF-16 strings.
TARVILO_API BSTR SysAllocString(const OLECHAR* text);
TARVILO_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
TARVILO_API void SysFreeString(BSTR text);
TARVILO_API UINT SysStringLen(BSTR text);
}

#endif  // _WIN32
