/*
 * Keeps one path in static storage, which marks the first call as done and tells the exit handler
 * what to delete.
 */
#include "process_registry.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace tarvilo::test {
namespace {
// Plain storage: the exit handler runs after the destructors of later statics.
char registryPath[4096];
}  // namespace

void UseProcessRegistry(const std::string& folder) {
  if (registryPath[0] != 0)
    return;
  const int length = std::snprintf(registryPath, sizeof(registryPath), "%s/registry-%ld.sqlite",
                                   folder.c_str(), static_cast<long>(getpid()));
  // snprintf returns the untruncated length, so 4096 or more means a cut path.
  if (length < 0 || static_cast<size_t>(length) >= sizeof(registryPath)) {
    std::fprintf(stderr, "registry folder name too long: %s\n", folder.c_str());
    std::abort();
  }
  // Process ids recur, so an earlier run's file may still be here.
  std::remove(registryPath);
  setenv("TARVILO_REGISTRY", registryPath, 1);
  std::atexit([] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      // Sixteen extra bytes fit "-journal", 8 characters, after the longest path.
      char name[sizeof(registryPath) + 16];
      std::snprintf(name, sizeof(name), "%s%s", registryPath, suffix);
      std::remove(name);
    }
  });
}

}  // namespace tarvilo::test
