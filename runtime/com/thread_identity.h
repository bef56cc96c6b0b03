// Per-thread identity shared by the thread and handle code: the Win32 thread id of the
// calling thread. Ids are small numbers handed out once per thread, never reused.
#pragma once

#include "platform/win32.h"

namespace tarvilo::runtime {

// A fresh id for a thread about to be created.
DWORD AllocateThreadId();
// Called first thing on a thread made by CreateThread, with the id handed out for it.
void AdoptThreadId(DWORD id);

}  // namespace tarvilo::runtime
