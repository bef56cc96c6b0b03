// The dialog layer's windows: a table of live windows, each named by a handle that every
// call checks before use. Shared by the dialog, frame and front-end code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace tarvilo::ui {

struct WindowSpec {
  std::u16string windowClass;
  std::u16string caption;
  DWORD style = 0;
  int id = 0;
  RECT rect{};  // pixels, relative to the parent
  DLGPROC procedure = nullptr;
};

// What a front end shows of a window.
struct WindowInfo {
  HWND handle = nullptr;
  std::u16string windowClass;
  std::u16string caption;
  DWORD style = 0;
  int id = 0;
  RECT rect{};
  bool visible = false;
  bool checked = false;
};

// A new window; null when the parent is given but is no live window.
HWND NewWindow(HWND parent, const WindowSpec& spec);
std::optional<WindowInfo> Describe(HWND window);
// The children in creation order.
std::vector<HWND> ChildrenOf(HWND window);

bool IsCheckBox(const WindowInfo& info);

}  // namespace tarvilo::ui
