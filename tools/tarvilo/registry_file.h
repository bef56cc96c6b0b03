// The registry file as the user sees it: where it is, and why a call on it failed, in words.
#pragma once

#include <string>

#include "platform/win32.h"

namespace tarvilo {

// TARVILO_REGISTRY, else $XDG_DATA_HOME/tarvilo/registry.sqlite (~/.local/share when unset).
std::string RegistryFilePath();

// A registry call's status in words ("the registry file is damaged", ...).
std::string DescribeRegistryStatus(LONG status);

// Why the registry file cannot be read or written ("the registry /x/r.sqlite is damaged"),
// found by reading it and by looking at the file; empty when nothing is wrong with it.
std::string RegistryFault();

}  // namespace tarvilo
