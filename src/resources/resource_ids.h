// Ids of the module's resources (module_resources.cpp).
#pragma once

inline constexpr int kColorSpaceTitleStringId = 101;  // the page's tab title
inline constexpr int kColorSpaceDialogId = 104;       // the page's dialog template

// Hands the module's resource table to the dialog layer, once; true when it holds it. Done
// when the module is loaded; callers that need the resources call it too, so that a program
// linking the code directly has them as well.
bool EnsureModuleResources();
