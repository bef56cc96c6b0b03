// Dialogs made from a module's template: the dialog window, then one child per item, placed
// in pixels from its dialog units, then WM_INITDIALOG.
#include "resources.h"
#include "windows.h"

namespace tarvilo::ui {
namespace {

// Dialog units to pixels for the dialog font (8 points): a base unit of 6 by 13 pixels,
// of which a dialog unit is a quarter across and an eighth down.
constexpr LONG kBaseUnitX = 6;
constexpr LONG kBaseUnitY = 13;

RECT ToPixels(short x, short y, short cx, short cy) {
  const LONG left = x * kBaseUnitX / 4;
  const LONG top = y * kBaseUnitY / 8;
  const LONG width = cx > 0 ? cx * kBaseUnitX / 4 : 0;
  const LONG height = cy > 0 ? cy * kBaseUnitY / 8 : 0;
  return RECT{left, top, left + width, top + height};
}

}  // namespace
}  // namespace tarvilo::ui

extern "C" TARVILO_API HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName,
                                               HWND parent, DLGPROC procedure, LPARAM initParam) {
  using namespace tarvilo::ui;
  const DialogResource* dialog = FindDialog(instance, templateName);
  if (dialog == nullptr || (parent != nullptr && !IsWindow(parent)))
    return nullptr;
  WindowSpec spec;
  spec.windowClass = u"#32770";  // the dialog class
  spec.caption = dialog->title;
  spec.style = dialog->style;
  spec.rect = ToPixels(dialog->x, dialog->y, dialog->cx, dialog->cy);
  spec.procedure = procedure;
  HWND window = NewWindow(parent, spec);
  if (window == nullptr)
    return nullptr;
  for (WORD i = 0; i < dialog->cDlgItems; ++i) {
    const DialogItemResource& item = dialog->items[i];
    WindowSpec control;
    control.windowClass = item.windowClass;
    control.caption = item.title;
    control.style = item.style;
    control.id = static_cast<int>(item.id);
    control.rect = ToPixels(item.x, item.y, item.cx, item.cy);
    if (NewWindow(window, control) == nullptr) {
      DestroyWindow(window);
      return nullptr;
    }
  }
  if (procedure != nullptr)
    procedure(window, WM_INITDIALOG, 0, initParam);
  return window;
}
