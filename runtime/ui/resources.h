// Finding a module's resources (module_resources.cpp).
#pragma once

#include "platform/win32.h"

namespace tarvilo::ui {

// The table of the module with this instance; null: the running program's.
const ModuleResources* FindResources(HINSTANCE instance);
// The dialog template named by number, or null.
const DialogResource* FindDialog(HINSTANCE instance, LPCWSTR name);

}  // namespace tarvilo::ui
