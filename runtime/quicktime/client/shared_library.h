// Loading a library at run time, the platform's way.
#pragma once

#include <string>

namespace qtclient {

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The library at the path with its symbols resolved, or null. Its code stays mapped after the
// last close, so that a caller that still holds a pointer into it (a thread the codecs
// started, a static destructor) cannot fault.
void* OpenLibrary(const std::string& path);
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);
// The folder that holds the code calling this (the runtime library, or the module that has
// the QuickTime entry points built in), without a trailing separator; "." when unknown.
std::string OwnFolder();

}  // namespace qtclient
