// The Win32 services on Windows: registry, code pages, RPC UUID strings, modules, threads,
// waiting, dialogs and message boxes, all from the toolchain's SDK headers. The module's
// resources are a real resource section (tarvilo.rc), so the resource table records of the
// other platforms do not exist here.
#pragma once

#include "platform/com.h"

#include <mmsystem.h>
#include <rpc.h>
