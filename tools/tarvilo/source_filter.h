// The source filter as the host's commands get it: the chosen module registered (again, when
// the registry names another), the filter created the platform's way, a file name handed over
// exactly, and one line in words for whatever fails on the way.
#pragma once

#include <string>

#include "host_text.h"
#include "platform/dshow.h"

namespace tarvilo {

// The module registered for a class (its InprocServer32 path), or empty.
std::string RegisteredModule(REFCLSID clsid);

// Registers the chosen module (ChosenModule) when the registry names no module for the filter
// or its page, or another module for the filter; in the second case says so in one line. COM
// must be initialised.
bool RegisterChosenModule(std::string* error);

// The source filter from the chosen module. COM must be initialised.
HRESULT CreateSourceFilter(IBaseFilter** filter, std::string* error);

// What a failed (or S_FALSE) IFileSourceFilter::Load means, in words.
std::string LoadFailure(HRESULT result);

// The UTF-16 name that stands for `path` exactly. False (with *error set) when the path is
// not UTF-8: any conversion would name another file.
bool FileNameForFilter(const std::string& path, WideString* wide, std::string* error);

}  // namespace tarvilo
