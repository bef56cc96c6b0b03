// Configure shows the colour-space page on its own; until the page exists it does nothing.
#include "platform/win32.h"

TARVILO_EXPORT void Configure(HWND /*owner*/, DWORD, DWORD, DWORD) {}
