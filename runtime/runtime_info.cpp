// Identifies the runtime library; the real entry points live in the subfolders.
#include "platform/com.h"

extern "C" TARVILO_API const char* TarviloRuntimeVersion() { return "0.1.0"; }
