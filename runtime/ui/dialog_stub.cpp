// A minimal window stand-in without a screen: dialogs are records with a procedure, a user
// slot, a rectangle and child controls made on first use that remember their check state.
// Dialog templates are not read: a dialog has no size and its controls exist once asked for.
// Message boxes print their text on standard error and answer OK; there is no property frame.
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win32.h"

namespace {

// Keeps windows as records in one map and hands out made-up numbers as their handles. The window
// functions take windowLock, look the record up with Find and read or change it there. Dialog
// procedures are called only after the lock is released, because a procedure may call back into
// these functions and the mutex is not recursive. Controls are records too, owned by the same map
// and listed by id in their dialog.
struct Window {
  DLGPROC procedure = nullptr;
  intptr_t user = 0;
  RECT rect{};
  bool visible = false;
  WPARAM check = BST_UNCHECKED;
  uintptr_t parent = 0;
  // Control id to handle. It owns nothing: the child's record sits in windows, so DestroyWindow
  // has to erase it there.
  std::map<int, uintptr_t> children;
};

std::mutex windowLock;
std::map<uintptr_t, std::unique_ptr<Window>> windows;  // guarded by windowLock
// Grows by 0x10 per window (0x1000, then 0x1010) and never goes back, so the handle of a destroyed
// window does not come to mean a later one.
uintptr_t nextWindow = 0x1000;                         // guarded by windowLock

// The caller holds windowLock and keeps it while using the result, since DestroyWindow on another
// thread frees the record.
Window* Find(HWND handle) {
  auto it = windows.find(reinterpret_cast<uintptr_t>(handle));
  return it == windows.end() ? nullptr : it->second.get();
}

HWND NewWindow(uintptr_t parent, DLGPROC procedure) {
  auto window = std::make_unique<Window>();
  window->procedure = procedure;
  window->parent = parent;
  const uintptr_t handle = nextWindow;
  nextWindow += 0x10;
  windows.emplace(handle, std::move(window));
  return reinterpret_cast<HWND>(handle);
}

}  // namespace

extern "C" {

TARVILO_API HWND CreateDialogParamW(HINSTANCE, LPCWSTR, HWND parent, DLGPROC procedure,
                                    LPARAM initParam) {
  HWND dialog;
  {
    std::lock_guard lock(windowLock);
    dialog = NewWindow(reinterpret_cast<uintptr_t>(parent), procedure);
  }
  // Runs without the lock, so the procedure can already ask for its controls with GetDlgItem. Its
  // answer is not used.
  if (procedure != nullptr)
    procedure(dialog, WM_INITDIALOG, 0, initParam);
  return dialog;
}

TARVILO_API BOOL DestroyWindow(HWND window) {
  DLGPROC procedure = nullptr;
  {
    std::lock_guard lock(windowLock);
    Window* found = Find(window);
    if (found == nullptr)
      return FALSE;
    procedure = found->procedure;
  }
  if (procedure != nullptr)
    procedure(window, WM_DESTROY, 0, 0);
  std::lock_guard lock(windowLock);
  // Looked up again because the lock was free during WM_DESTROY: the record may be gone by now,
  // and the earlier pointer with it.
  Window* found = Find(window);
  if (found == nullptr)
    return FALSE;
  // The controls get no WM_DESTROY, as GetDlgItem makes them without a procedure.
  for (const auto& [id, child] : found->children)
    windows.erase(child);
  windows.erase(reinterpret_cast<uintptr_t>(window));
  return TRUE;
}

TARVILO_API BOOL IsWindow(HWND window) {
  std::lock_guard lock(windowLock);
  return Find(window) != nullptr;
}

TARVILO_API BOOL ShowWindow(HWND window, int showCommand) {
  std::lock_guard lock(windowLock);
  Window* found = Find(window);
  if (found == nullptr)
    return FALSE;
  // The result is the earlier visibility, not success: showing a hidden window returns FALSE.
  const bool wasVisible = found->visible;
  found->visible = showCommand != SW_HIDE;
  return wasVisible;
}

TARVILO_API BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  std::lock_guard lock(windowLock);
  Window* found = Find(window);
  if (found == nullptr)
    return FALSE;
  // Stored as edges, not as a size: x 10, y 20, width 100, height 50 gives {10, 20, 110, 70}.
  found->rect = RECT{x, y, x + width, y + height};
  return TRUE;
}

TARVILO_API BOOL GetWindowRect(HWND window, LPRECT rect) {
  std::lock_guard lock(windowLock);
  Window* found = Find(window);
  if (found == nullptr || rect == nullptr)
    return FALSE;
  *rect = found->rect;
  return TRUE;
}

TARVILO_API HWND GetDlgItem(HWND dialog, int controlId) {
  std::lock_guard lock(windowLock);
  Window* found = Find(dialog);
  if (found == nullptr)
    return nullptr;
  auto it = found->children.find(controlId);
  if (it != found->children.end())
    return reinterpret_cast<HWND>(it->second);
  HWND child = NewWindow(reinterpret_cast<uintptr_t>(dialog), nullptr);
  // Remembered so that the next request for this id returns the same handle, and with it the same
  // check state.
  Find(dialog)->children[controlId] = reinterpret_cast<uintptr_t>(child);
  return child;
}

TARVILO_API LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DLGPROC procedure = nullptr;
  {
    std::lock_guard lock(windowLock);
    Window* found = Find(window);
    if (found == nullptr)
      return 0;
    // Check messages are answered from the record for every window, so a dialog procedure never
    // sees them.
    if (message == BM_SETCHECK) {
      found->check = wParam;
      return 0;
    }
    if (message == BM_GETCHECK)
      return static_cast<LRESULT>(found->check);
    procedure = found->procedure;
  }
  return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

TARVILO_API LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(window, message, wParam, lParam);
}

TARVILO_API intptr_t SetWindowLongPtrW(HWND window, int index, intptr_t value) {
  std::lock_guard lock(windowLock);
  Window* found = Find(window);
  if (found == nullptr || index != DWLP_USER)
    return 0;
  intptr_t old = found->user;
  found->user = value;
  return old;
}

TARVILO_API intptr_t GetWindowLongPtrW(HWND window, int index) {
  std::lock_guard lock(windowLock);
  Window* found = Find(window);
  if (found == nullptr || index != DWLP_USER)
    return 0;
  return found->user;
}

TARVILO_API int LoadStringW(HINSTANCE, UINT, LPWSTR text, int capacity) {
  // Leaves a terminated empty string for callers that read the buffer without looking at the
  // result.
  if (text != nullptr && capacity > 0)
    text[0] = 0;
  return 0;
}

TARVILO_API int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
  std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
  return 1;  // IDOK
}

TARVILO_API HRESULT OleCreatePropertyFrame(HWND, UINT, UINT, LPCOLESTR, ULONG, IUnknown**, ULONG,
                                           const CLSID*, LCID, DWORD, LPVOID) {
  return E_NOTIMPL;
}
}
