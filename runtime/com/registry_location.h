// Where the registry file lives, for programs that name it to their users. The registry
// store itself opens the file this names.
#pragma once

#include <string>

#include "platform/win32.h"

namespace tarvilo::runtime {

// The file the registry lives in now: TARVILO_REGISTRY when set and not empty, else
// $XDG_DATA_HOME/tarvilo/registry.sqlite when XDG_DATA_HOME is an absolute path, else
// ~/.local/share/tarvilo/registry.sqlite (the home folder from HOME, else the user's
// account). Read from the environment at every call.
TARVILO_API std::string RegistryPath();

}  // namespace tarvilo::runtime
