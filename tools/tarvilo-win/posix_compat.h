// The few POSIX calls the host's files make that the Windows C runtime spells differently;
// included ahead of every file of the Windows host.
#pragma once

#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && getenv(name) != nullptr)
    return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}
