// Windows without a screen: records in a table under one lock, named by handles that are
// never reused within a process, so a stale handle is refused rather than followed. No
// window procedure is ever called with the lock held: a procedure may call back in.
#include "windows.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace tarvilo::ui {
namespace {

// Links between windows are handle values rather than pointers, so following one goes through Find
// and a link to an erased window resolves to null. A parent of 0 marks a top-level window.
struct Window {
  uintptr_t parent = 0;
  std::vector<uintptr_t> children;  // creation order
  WindowSpec spec;
  intptr_t user = 0;
  bool visible = false;
  // SendMessageW stores just BST_CHECKED or BST_UNCHECKED here, whatever value it is sent.
  WPARAM check = BST_UNCHECKED;
};

std::mutex windowLock;
std::map<uintptr_t, std::unique_ptr<Window>> windows;  // guarded by windowLock
// Handles step by 0x10: the first window is 0x10010, the second 0x10020. The counter never goes
// back when a window is erased.
uintptr_t nextHandle = 0x10010;                        // guarded by windowLock

// Call with windowLock held, and drop the pointer before releasing it: another thread may erase
// the window afterwards. Handle 0 is never issued, so a null handle gives null.
Window* Find(uintptr_t handle) {
  auto it = windows.find(handle);
  return it == windows.end() ? nullptr : it->second.get();
}

Window* Find(HWND handle) {
  return Find(reinterpret_cast<uintptr_t>(handle));
}

// Removes the window and its descendants from the table; collects the dialogs among them
// (deepest first) so their procedures can be told after the lock is released.
void EraseTree(uintptr_t handle, std::vector<std::pair<HWND, DLGPROC>>& told) {
  Window* window = Find(handle);
  if (window == nullptr)
    return;
  // Walks a copy of the list, because each recursive call removes its own handle from
  // window->children.
  for (uintptr_t child : std::vector<uintptr_t>(window->children))
    EraseTree(child, told);
  // Added after the children's calls have returned, which puts descendants ahead of their
  // ancestors. Windows without a procedure vanish untold.
  if (window->spec.procedure != nullptr)
    told.emplace_back(reinterpret_cast<HWND>(handle), window->spec.procedure);
  // During recursion the parent is still in the table, since its own entry goes last. A top-level
  // window finds no parent and skips this.
  if (Window* parent = Find(window->parent)) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), handle), siblings.end());
  }
  // Frees the Window, so nothing after this may touch `window`.
  windows.erase(handle);
}

// The capacity counts the terminating zero: "Cancel" with a capacity of 5 is cut to "Canc" plus
// the zero, and 4 is returned.
int CopyText(const std::u16string& source, LPWSTR text, int capacity) {
  if (text == nullptr || capacity <= 0)
    return 0;
  const size_t units = std::min(source.size(), static_cast<size_t>(capacity - 1));
  std::copy_n(source.data(), units, text);
  text[units] = 0;
  return static_cast<int>(units);
}

}  // namespace

HWND NewWindow(HWND parent, const WindowSpec& spec) {
  std::lock_guard lock(windowLock);
  Window* parentWindow = nullptr;
  // A null parent makes a top-level window; a parent that is given but no longer live fails the
  // call before anything is added.
  if (parent != nullptr && (parentWindow = Find(parent)) == nullptr)
    return nullptr;
  auto window = std::make_unique<Window>();
  window->parent = reinterpret_cast<uintptr_t>(parent);
  window->spec = spec;
  // WS_VISIBLE gives the starting state only. ShowWindow changes this flag and leaves spec.style
  // as it was.
  window->visible = (spec.style & WS_VISIBLE) != 0;
  const uintptr_t handle = nextHandle;
  nextHandle += 0x10;
  windows.emplace(handle, std::move(window));
  // The pointer found before the emplace still holds: each Window has its own heap block, which
  // the map does not move.
  if (parentWindow != nullptr)
    parentWindow->children.push_back(handle);
  return reinterpret_cast<HWND>(handle);
}

// Returns a copy, so the caller can read it without the lock; it does not follow later changes to
// the window.
std::optional<WindowInfo> Describe(HWND handle) {
  std::lock_guard lock(windowLock);
  const Window* window = Find(handle);
  if (window == nullptr)
    return std::nullopt;
  WindowInfo info;
  info.handle = handle;
  info.windowClass = window->spec.windowClass;
  info.caption = window->spec.caption;
  info.style = window->spec.style;
  info.id = window->spec.id;
  info.rect = window->spec.rect;
  info.visible = window->visible;
  info.checked = window->check == BST_CHECKED;
  return info;
}

// A dead handle and a childless window both give an empty list. The handles are a snapshot and may
// die before the caller uses them.
std::vector<HWND> ChildrenOf(HWND handle) {
  std::lock_guard lock(windowLock);
  std::vector<HWND> children;
  if (const Window* window = Find(handle)) {
    for (uintptr_t child : window->children)
      children.push_back(reinterpret_cast<HWND>(child));
  }
  return children;
}

bool IsCheckBox(const WindowInfo& info) {
  // The button type is a number within the masked bits, not a set of flags, so it is compared
  // whole.
  const DWORD type = info.style & BS_TYPEMASK;
  return info.windowClass == u"BUTTON" && (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX);
}

}  // namespace tarvilo::ui

using tarvilo::ui::Find;
using tarvilo::ui::windowLock;

extern "C" {

TARVILO_API BOOL DestroyWindow(HWND handle) {
  // Filled under the lock and called after the inner block releases it. windowLock is not
  // recursive, so a procedure calling any function here would otherwise lock it twice.
  std::vector<std::pair<HWND, DLGPROC>> told;
  {
    std::lock_guard lock(windowLock);
    if (Find(handle) == nullptr)
      return FALSE;
    tarvilo::ui::EraseTree(reinterpret_cast<uintptr_t>(handle), told);
  }
  // The handles are already dead: a procedure that asks about them is refused.
  for (const auto& [window, procedure] : told)
    procedure(window, WM_DESTROY, 0, 0);
  return TRUE;
}

TARVILO_API BOOL IsWindow(HWND handle) {
  std::lock_guard lock(windowLock);
  return Find(handle) != nullptr;
}

TARVILO_API BOOL IsWindowVisible(HWND handle) {
  std::lock_guard lock(windowLock);
  const tarvilo::ui::Window* window = Find(handle);
  return window != nullptr && window->visible;
}

TARVILO_API BOOL ShowWindow(HWND handle, int showCommand) {
  std::lock_guard lock(windowLock);
  tarvilo::ui::Window* window = Find(handle);
  if (window == nullptr)
    return FALSE;
  const bool wasVisible = window->visible;
  // Every command other than SW_HIDE counts as showing. The result is the earlier visibility, so
  // FALSE can mean a hidden window as well as a dead handle.
  window->visible = showCommand != SW_HIDE;
  return wasVisible;
}

TARVILO_API BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL) {
  std::lock_guard lock(windowLock);
  tarvilo::ui::Window* window = Find(handle);
  if (window == nullptr || width < 0 || height < 0)
    return FALSE;
  // Stored as edges: position 10, 20 with size 100 by 30 becomes 10, 20, 110, 50. A zero size is
  // accepted, a negative one refused.
  window->spec.rect = RECT{x, y, x + width, y + height};
  return TRUE;
}

TARVILO_API BOOL GetWindowRect(HWND handle, LPRECT rect) {
  std::lock_guard lock(windowLock);
  const tarvilo::ui::Window* window = Find(handle);
  if (window == nullptr || rect == nullptr)
    return FALSE;
  *rect = window->spec.rect;
  return TRUE;
}

TARVILO_API HWND GetDlgItem(HWND dialog, int controlId) {
  std::lock_guard lock(windowLock);
  const tarvilo::ui::Window* window = Find(dialog);
  if (window == nullptr)
    return nullptr;
  // Looks at direct children only, in creation order; if two share an id, the one created first is
  // returned.
  for (uintptr_t child : window->children) {
    const tarvilo::ui::Window* control = Find(child);
    if (control != nullptr && control->spec.id == controlId)
      return reinterpret_cast<HWND>(child);
  }
  return nullptr;
}

TARVILO_API int GetDlgCtrlID(HWND control) {
  std::lock_guard lock(windowLock);
  const tarvilo::ui::Window* window = Find(control);
  // 0 is also the default id, so it does not prove that the handle is dead.
  return window != nullptr ? window->spec.id : 0;
}

TARVILO_API HWND GetParent(HWND handle) {
  std::lock_guard lock(windowLock);
  const tarvilo::ui::Window* window = Find(handle);
  // Null stands both for a top-level window and for a dead handle.
  return window != nullptr ? reinterpret_cast<HWND>(window->parent) : nullptr;
}

TARVILO_API int GetWindowTextW(HWND handle, LPWSTR text, int capacity) {
  std::lock_guard lock(windowLock);
  const tarvilo::ui::Window* window = Find(handle);
  if (window == nullptr) {
    // A dead handle still leaves the caller with a terminated empty string.
    if (text != nullptr && capacity > 0)
      text[0] = 0;
    return 0;
  }
  return tarvilo::ui::CopyText(window->spec.caption, text, capacity);
}

// What to do is decided under the lock, and the procedure is copied out to be called after it is
// released. Check-state messages to a button are answered here; a click becomes WM_COMMAND to the
// parent; everything else goes to the window's own procedure, or gives 0 if it has none.
TARVILO_API LRESULT SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  DLGPROC procedure = nullptr;
  HWND notified = nullptr;
  WPARAM command = 0;
  {
    std::lock_guard lock(windowLock);
    tarvilo::ui::Window* window = Find(handle);
    if (window == nullptr)
      return 0;
    const bool isButton = window->spec.windowClass == u"BUTTON";
    if (isButton && message == BM_SETCHECK) {
      window->check = wParam == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
      return 0;
    }
    if (isButton && message == BM_GETCHECK)
      return static_cast<LRESULT>(window->check);
    if (isButton && message == BM_CLICK) {
      // The flip comes before the parent is told, so a handler that sends BM_GETCHECK sees the new
      // state. A plain BS_CHECKBOX is left for the dialog to set.
      if ((window->spec.style & BS_TYPEMASK) == BS_AUTOCHECKBOX)
        window->check = window->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      const tarvilo::ui::Window* parent = Find(window->parent);
      // Without a parent procedure the click ends here, but an automatic check box has already
      // changed.
      if (parent == nullptr || parent->spec.procedure == nullptr)
        return 0;
      procedure = parent->spec.procedure;
      notified = reinterpret_cast<HWND>(window->parent);
      // The low word carries the control id, cut to 16 bits, and the high word the notification
      // code.
      command = MAKEWPARAM(static_cast<WORD>(window->spec.id), BN_CLICKED);
    } else {
      procedure = window->spec.procedure;
    }
  }
  // `notified` is set only for a click, and then `procedure` is known to be non-null.
  if (notified != nullptr)
    return procedure(notified, WM_COMMAND, command, reinterpret_cast<LPARAM>(handle));
  return procedure != nullptr ? procedure(handle, message, wParam, lParam) : 0;
}

TARVILO_API LRESULT SendMessageA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  // Passes everything on unchanged; text behind lParam is not converted.
  return SendMessageW(handle, message, wParam, lParam);
}

TARVILO_API intptr_t SetWindowLongPtrW(HWND handle, int index, intptr_t value) {
  std::lock_guard lock(windowLock);
  tarvilo::ui::Window* window = Find(handle);
  // DWLP_USER is the one slot kept. 0 is returned for another index or a dead handle, and also
  // when the old value was 0.
  if (window == nullptr || index != DWLP_USER)
    return 0;
  const intptr_t old = window->user;
  window->user = value;
  return old;
}

TARVILO_API intptr_t GetWindowLongPtrW(HWND handle, int index) {
  std::lock_guard lock(windowLock);
  const tarvilo::ui::Window* window = Find(handle);
  if (window == nullptr || index != DWLP_USER)
    return 0;
  return window->user;
}
}
