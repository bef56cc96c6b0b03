// The Win32 services the system uses: registry, code pages, RPC UUID strings, module
// information, the process's CPUs, threads and waiting. Dialogs, controls and message boxes are
// declared in the section at the end. Implemented by libtarvilo-runtime.so (runtime/com,
// runtime/ui).
#pragma once

// Windows builds take the platform's own declarations.
#if defined(_WIN32)
#include "platform/windows/win32.h"
#else

#include "platform/com.h"

// ---- Errors ----------------------------------------------------------------------------
using LSTATUS = LONG;
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_PATH_NOT_FOUND = 3;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MOD_NOT_FOUND = 126;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
constexpr LONG ERROR_BAD_PATHNAME = 161;
constexpr LONG ERROR_BUSY = 170;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_NOT_OWNER = 288;
constexpr LONG ERROR_INVALID_FLAGS = 1004;
constexpr LONG ERROR_BADDB = 1009;
constexpr LONG ERROR_BADKEY = 1010;
constexpr LONG ERROR_CANTOPEN = 1011;
constexpr LONG ERROR_CANTREAD = 1012;
constexpr LONG ERROR_CANTWRITE = 1013;
constexpr LONG ERROR_KEY_DELETED = 1018;
constexpr LONG ERROR_KEY_HAS_CHILDREN = 1020;
constexpr LONG ERROR_NO_UNICODE_TRANSLATION = 1113;

extern "C" {
TARVILO_API DWORD GetLastError();
TARVILO_API void SetLastError(DWORD error);
}

// ---- Registry --------------------------------------------------------------------------
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

extern "C" {
TARVILO_API LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
TARVILO_API LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                                    DWORD options, REGSAM access, void* security, PHKEY result,
                                    LPDWORD disposition);
TARVILO_API LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                                    DWORD options, REGSAM access, void* security, PHKEY result,
                                    LPDWORD disposition);
TARVILO_API LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access,
                                  PHKEY result);
TARVILO_API LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access,
                                  PHKEY result);
TARVILO_API LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                     LPBYTE data, LPDWORD dataBytes);
TARVILO_API LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
                                     LPBYTE data, LPDWORD dataBytes);
TARVILO_API LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                                   const BYTE* data, DWORD dataBytes);
TARVILO_API LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type,
                                   const BYTE* data, DWORD dataBytes);
// A key that has subkeys is refused with ERROR_ACCESS_DENIED, as on Windows.
TARVILO_API LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
TARVILO_API LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
TARVILO_API LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);
TARVILO_API LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
TARVILO_API LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars,
                                  LPDWORD reserved, LPWSTR keyClass, LPDWORD classChars,
                                  FILETIME* lastWrite);
TARVILO_API LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars,
                                  LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes);
TARVILO_API LSTATUS RegCloseKey(HKEY key);
}

// ---- Code pages ------------------------------------------------------------------------
constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

extern "C" {
// The process's ANSI code page: 65001 (UTF-8) here.
TARVILO_API UINT GetACP();
// Windows conventions: a length of -1 includes the terminating zero; a capacity of 0
// asks for the size needed; a buffer too small fails with ERROR_INSUFFICIENT_BUFFER.
TARVILO_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR wide,
                                    int wideCapacity);
TARVILO_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideChars,
                                    LPSTR text, int capacity, LPCSTR defaultChar,
                                    BOOL* usedDefaultChar);
}

// ---- RPC UUID strings ------------------------------------------------------------------
using RPC_STATUS = LONG;
using RPC_CSTR = unsigned char*;
constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
constexpr RPC_STATUS RPC_S_INVALID_STRING_UUID = 1705;

extern "C" {
// 36 characters, lower case, no braces; the string is freed with RpcStringFreeA.
TARVILO_API RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text);
// Either case; braces, a wrong length or a bad digit are refused.
TARVILO_API RPC_STATUS UuidFromStringA(RPC_CSTR text, UUID* uuid);
TARVILO_API RPC_STATUS RpcStringFreeA(RPC_CSTR* text);
}

// ---- Modules and the system ------------------------------------------------------------
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr DWORD MAX_PATH = 260;

extern "C" {
// Full path of a module that the runtime loaded (null: the running program).
TARVILO_API DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD capacity);
TARVILO_API BOOL DisableThreadLibraryCalls(HMODULE module);
TARVILO_API BOOL GetVersionExA(OSVERSIONINFOA* info);
TARVILO_API DWORD GetCurrentProcessId();
}

// ---- Processes -------------------------------------------------------------------------
using DWORD_PTR = uintptr_t;
using PDWORD_PTR = DWORD_PTR*;

extern "C" {
// A pseudo handle that names the calling process in the calls that take a process.
TARVILO_API HANDLE GetCurrentProcess();
// The CPUs the process may run on and those the system has, one bit per CPU (bit n: CPU n).
// Only the first 64 CPUs fit a mask: a process that may run on a CPU above them gets 0 in
// both (as one that spans several groups of CPUs does on Windows), and the caller then counts
// the machine's CPUs some other way.
TARVILO_API BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask,
                                        PDWORD_PTR systemMask);
}

// ---- Threads and waiting ---------------------------------------------------------------
// A critical section may be entered again by the thread that holds it.
struct CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
constexpr DWORD STILL_ACTIVE = 259;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~static_cast<uintptr_t>(0));

extern "C" {
TARVILO_API void InitializeCriticalSection(LPCRITICAL_SECTION section);
TARVILO_API void DeleteCriticalSection(LPCRITICAL_SECTION section);
TARVILO_API void EnterCriticalSection(LPCRITICAL_SECTION section);
TARVILO_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
TARVILO_API void LeaveCriticalSection(LPCRITICAL_SECTION section);

// Events (manual or automatic reset), mutexes and threads are waitable handles; a thread's
// handle is signalled when it ends. Every handle is closed with CloseHandle.
TARVILO_API HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name);
TARVILO_API BOOL SetEvent(HANDLE event);
TARVILO_API BOOL ResetEvent(HANDLE event);
TARVILO_API HANDLE CreateMutexA(void* security, BOOL initialOwner, LPCSTR name);
TARVILO_API BOOL ReleaseMutex(HANDLE mutex);
TARVILO_API HANDLE CreateThread(void* security, SIZE_T stackBytes, LPTHREAD_START_ROUTINE start,
                                LPVOID parameter, DWORD flags, LPDWORD threadId);
// STILL_ACTIVE while the thread runs, then the value its routine returned.
TARVILO_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
TARVILO_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
TARVILO_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                         DWORD milliseconds);
TARVILO_API BOOL CloseHandle(HANDLE handle);
TARVILO_API DWORD GetCurrentThreadId();
TARVILO_API void Sleep(DWORD milliseconds);
// Milliseconds since an arbitrary start, monotonic.
TARVILO_API DWORD timeGetTime();
}

inline LONG InterlockedIncrement(LONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// ---- Windows, dialogs, controls and message boxes --------------------------------------
// Windows are handles that the dialog layer checks on every call: a handle that names no
// live window is refused (FALSE, 0 or null), never followed. A dialog is made from a
// template among the module's resources; its controls are child windows.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;
using DLGPROC = intptr_t (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;
constexpr WORD BN_CLICKED = 0;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int DWLP_USER = 16;  // the dialog's user slot (after result and procedure)

constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD DS_FIXEDSYS = 0x0008;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD BS_CHECKBOX = 0x0002;
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
constexpr DWORD BS_TYPEMASK = 0x000F;

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr WORD LOWORD(uintptr_t value) {
  return static_cast<WORD>(value & 0xFFFF);
}
constexpr WORD HIWORD(uintptr_t value) {
  return static_cast<WORD>((value >> 16) & 0xFFFF);
}
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
// A resource named by number.
inline LPCWSTR MAKEINTRESOURCEW(WORD id) {
  return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCWSTR name) {
  return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}

extern "C" {
// Creates a modeless dialog from the module's template, with its controls; the procedure
// first sees WM_INITDIALOG with initParam as its lParam. Null when the module has no such
// template.
TARVILO_API HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent,
                                    DLGPROC procedure, LPARAM initParam);
// Destroys the window and its children (WM_DESTROY to a dialog's procedure first).
TARVILO_API BOOL DestroyWindow(HWND window);
TARVILO_API BOOL IsWindow(HWND window);
TARVILO_API BOOL IsWindowVisible(HWND window);
TARVILO_API BOOL ShowWindow(HWND window, int showCommand);
TARVILO_API BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// In pixels; a dialog's controls are placed from their dialog units.
TARVILO_API BOOL GetWindowRect(HWND window, LPRECT rect);
TARVILO_API HWND GetDlgItem(HWND dialog, int controlId);
TARVILO_API int GetDlgCtrlID(HWND control);
TARVILO_API HWND GetParent(HWND window);
}
// The parent of top-level windows. The dialog layer has no desktop window: a window without a
// parent is a top-level one, of any style.
inline HWND GetDesktopWindow() {
  return nullptr;
}
extern "C" {
// Copies the caption (at most capacity - 1 units and a terminating zero); returns the units
// copied.
TARVILO_API int GetWindowTextW(HWND window, LPWSTR text, int capacity);
// Check boxes answer BM_GETCHECK and BM_SETCHECK; BM_CLICK toggles an auto check box and
// sends WM_COMMAND (control id, BN_CLICKED; the control) to its dialog's procedure. Other
// messages to a dialog go to its procedure.
TARVILO_API LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
TARVILO_API LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
TARVILO_API intptr_t SetWindowLongPtrW(HWND window, int index, intptr_t value);
TARVILO_API intptr_t GetWindowLongPtrW(HWND window, int index);
// Copies string resource id of the module into text (at most capacity - 1 units and a
// terminating zero); returns the units copied, 0 when there is no such string.
TARVILO_API int LoadStringW(HINSTANCE instance, UINT id, LPWSTR text, int capacity);
// Shown by the front end in use (see the dialog layer); IDOK once acknowledged.
TARVILO_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// Shows the pages of the objects in a modal frame; returns when the user closes it.
TARVILO_API HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption,
                                           ULONG objectCount, IUnknown** objects, ULONG pageCount,
                                           const CLSID* pages, LCID locale, DWORD reserved,
                                           LPVOID reservedPointer);
}

// ---- Module resources ------------------------------------------------------------------
// A module's resources are data in the module: one ModuleResources table, which the module
// hands to the dialog layer when it is loaded and takes back when it is unloaded. The layer
// finds it by the instance of the module that holds it. The records keep the fields of the
// platform's extended dialog template and version information.
struct DialogItemResource {
  DWORD helpID;
  DWORD exStyle;
  DWORD style;
  short x;  // position and size in dialog units
  short y;
  short cx;
  short cy;
  DWORD id;
  LPCWSTR windowClass;  // "BUTTON", ...
  LPCWSTR title;
};

struct DialogResource {
  WORD resourceId;
  WORD dlgVer;     // 1
  WORD signature;  // 0xFFFF: extended template
  DWORD helpID;
  DWORD exStyle;
  DWORD style;
  short x;
  short y;
  short cx;
  short cy;
  LPCWSTR title;  // empty: no caption
  WORD pointsize;
  WORD weight;
  BYTE italic;
  BYTE charset;
  LPCWSTR typeface;
  WORD cDlgItems;
  const DialogItemResource* items;
};

struct StringResource {
  UINT id;
  LPCWSTR text;
};

struct VersionStringResource {
  LPCWSTR key;  // "FileDescription", "FileVersion", ...
  LPCWSTR value;
};

struct VersionResource {
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  WORD language;  // of the string block
  WORD codePage;
  WORD stringCount;
  const VersionStringResource* strings;
};

struct ModuleResources {
  WORD dialogCount;
  const DialogResource* dialogs;
  WORD stringCount;
  const StringResource* strings;
  const VersionResource* version;  // may be null
};

extern "C" {
// The table must stay in place until revoked. FALSE when it is not well formed (a count
// without its records, a record without its texts) or its module already has one.
TARVILO_API BOOL TarviloRegisterModuleResources(const ModuleResources* resources);
TARVILO_API void TarviloRevokeModuleResources(const ModuleResources* resources);
// The table of the module with this instance (null: the running program), or null.
TARVILO_API const ModuleResources* TarviloFindModuleResources(HINSTANCE instance);
}

#endif  // _WIN32
