// The file-extension keys that make a graph pick this filter as the source for
// QuickTime-family files: "Media Type\Extensions\<ext>" in HKEY_CLASSES_ROOT, each with a
// "Source Filter" string naming CLSID_TarviloSource.
#pragma once

#include "platform/com.h"

// The extensions, in the order they are written.
inline constexpr const char* kSourceExtensions[] = {".mov", ".m4v",  ".m4a",  ".dv",  ".3gp",
                                                    ".3g2", ".3gp2", ".3gpp", ".f4v", ".qt"};

// Writes the ten keys in order. Stops at the first key that cannot be created or set and
// returns E_UNEXPECTED; keys written before it stay.
HRESULT RegisterExtensionKeys();

// Removes what RegisterExtensionKeys wrote, for every extension whose "Source Filter" still
// names this filter: the value, and the key itself when nothing else is left in it. A key that
// another filter has taken over, or that holds other data, stays. Never fails.
void UnregisterExtensionKeys();
