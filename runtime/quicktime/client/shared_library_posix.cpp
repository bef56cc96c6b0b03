// Run-time libraries through the dynamic linker.
#include <dlfcn.h>

#include "client/shared_library.h"

namespace qtclient {

void* OpenLibrary(const std::string& path) {
  // RTLD_NOW makes an unresolved symbol fail the load here instead of at some later call, and
  // RTLD_NODELETE keeps the code mapped after dlclose.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

void* FindSymbol(void* library, const char* name) {
  return dlsym(library, name);
}

void CloseLibrary(void* library) {
  dlclose(library);
}

std::string OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr)
    return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  // "/opt/app/libx.so" gives "/opt/app"; a bare file name gives ".".
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace qtclient
