// The registry file as the user sees it: why a call on it failed, in words. Where it is comes
// from the runtime (com/registry_location.h).
#pragma once

#include <string>

#include "platform/win32.h"

namespace tarvilo {

// A registry call's status in words ("the registry file is damaged", ...).
std::string DescribeRegistryStatus(LONG status);

// Why the registry file cannot be read or written ("the registry /x/r.sqlite is damaged"),
// found by reading it and by looking at the file; empty when nothing is wrong with it.
std::string RegistryFault();

}  // namespace tarvilo
