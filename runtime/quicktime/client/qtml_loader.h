// Loading QuickTime.qts into the process and handing its function table to the forwarders.
#pragma once

#include "standin/function_table.h"

namespace qtclient {

// The table of the loaded stand-in, or null while none is loaded.
const QuickTimeFunctionTable* LoadedTable();

}  // namespace qtclient
