// Run-time libraries through the Windows loader.
#include "client/shared_library.h"
#include "platform/win32.h"

namespace qtclient {

void* OpenLibrary(const std::string& path) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr)
    return nullptr;
  // Pinned: the loader keeps it mapped until the process ends, whatever FreeLibrary says.
  HMODULE pinned = nullptr;
  // FROM_ADDRESS reads the name argument as an address inside the module; a module handle is its
  // base address, so it can be passed as it is.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCSTR>(library), &pinned);
  return library;
}

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) {
  // Gives back the reference LoadLibraryA took; the pin keeps the code mapped regardless.
  FreeLibrary(static_cast<HMODULE>(library));
}

std::string OwnFolder() {
  HMODULE self = nullptr;
  // UNCHANGED_REFCOUNT takes no reference, so no FreeLibrary is owed for this handle.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&OwnFolder), &self))
    return ".";
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  // A path that does not fit is cut and reported as MAX_PATH, so that length counts as failure
  // too.
  if (length == 0 || length >= MAX_PATH)
    return ".";
  std::string folder(path, length);
  const size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
}

}  // namespace qtclient
