// Module instances: a module's HINSTANCE is the address at which it is mapped, as on the
// platform, so any loaded object can be named by it.
#pragma once

#include <string>

#include "platform/win32.h"

namespace tarvilo::runtime {

// The instance of the loaded object that holds this address (null if none does).
HINSTANCE ModuleInstanceOf(const void* address);
// The full path of a loaded object given its instance; null: the running program. Empty if
// no loaded object starts there.
std::string ModulePath(HINSTANCE instance);

}  // namespace tarvilo::runtime
