// Module file names, the version the system reports, the process's CPUs, and the module entry
// helpers.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "module_info.h"
#include "platform/win32.h"

namespace tarvilo::runtime {
namespace {

struct ModuleSearch {
  uintptr_t base;
  bool found = false;
  std::string name;
};

int MatchModule(dl_phdr_info* info, size_t /*size*/, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  const uintptr_t pageMask = ~static_cast<uintptr_t>(sysconf(_SC_PAGESIZE) - 1);
  uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      lowest = std::min(lowest, (info->dlpi_addr + info->dlpi_phdr[i].p_vaddr) & pageMask);
    }
  }
  if (lowest != search->base) {
    return 0;
  }
  search->found = true;
  search->name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  return 1;
}

// The pseudo handle of the calling process, the platform's value.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(~static_cast<uintptr_t>(0));
constexpr size_t kMaskBits = sizeof(DWORD_PTR) * 8;
// Largest CPU set asked for: the kernel refuses a set smaller than its own CPU count.
constexpr int kMaxCpuSetCpus = 1 << 16;

// The CPUs this process may run on, CPU n at index n; empty when the kernel does not say.
std::vector<bool> AllowedCpus() {
  for (int cpus = CPU_SETSIZE; cpus <= kMaxCpuSetCpus; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) {
      return {};
    }
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      std::vector<bool> allowed(static_cast<size_t>(cpus));
      for (int cpu = 0; cpu < cpus; ++cpu) {
        allowed[static_cast<size_t>(cpu)] = CPU_ISSET_S(cpu, bytes, set) != 0;
      }
      CPU_FREE(set);
      return allowed;
    }
    CPU_FREE(set);
    if (errno != EINVAL) {
      return {};
    }
  }
  return {};
}

std::string ProgramPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) {
    return {};
  }
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace

HINSTANCE ModuleInstanceOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) {
    return nullptr;
  }
  return static_cast<HINSTANCE>(info.dli_fbase);
}

std::string ModulePath(HINSTANCE instance) {
  if (instance == nullptr) {
    return ProgramPath();
  }
  ModuleSearch search{reinterpret_cast<uintptr_t>(instance)};
  dl_iterate_phdr(MatchModule, &search);
  if (!search.found) {
    return {};
  }
  // The running program is listed without a name.
  if (search.name.empty()) {
    return ProgramPath();
  }
  char resolved[PATH_MAX];
  if (realpath(search.name.c_str(), resolved) != nullptr) {
    return resolved;
  }
  return search.name;
}

}  // namespace tarvilo::runtime

using namespace tarvilo::runtime;

extern "C" {

TARVILO_API DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD capacity) {
  const std::string name = ModulePath(module);
  if (name.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (path == nullptr && capacity != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (capacity == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (name.size() >= capacity) {
    // Truncated, still terminated, and the whole capacity reported, as the platform does.
    std::memcpy(path, name.data(), capacity - 1);
    path[capacity - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return capacity;
  }
  std::memcpy(path, name.c_str(), name.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(name.size());
}

TARVILO_API BOOL DisableThreadLibraryCalls(HMODULE module) {
  // Modules never get thread notifications here; the call only checks its argument.
  if (module == nullptr || ModulePath(module).empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

TARVILO_API HANDLE GetCurrentProcess() {
  return kCurrentProcess;
}

TARVILO_API BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask,
                                        PDWORD_PTR systemMask) {
  if (processMask == nullptr || systemMask == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // There are no handles to other processes here.
  if (process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::vector<bool> allowed = AllowedCpus();
  if (allowed.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD_PTR mask = 0;
  for (size_t cpu = 0; cpu < allowed.size(); ++cpu) {
    if (!allowed[cpu]) {
      continue;
    }
    if (cpu >= kMaskBits) {
      // Beyond what a mask holds: neither mask is given.
      *processMask = *systemMask = 0;
      return TRUE;
    }
    mask |= DWORD_PTR{1} << cpu;
  }
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  const size_t systemCpus =
      std::clamp<size_t>(configured > 0 ? static_cast<size_t>(configured) : 0, 1, kMaskBits);
  const DWORD_PTR system =
      systemCpus == kMaskBits ? ~DWORD_PTR{0} : (DWORD_PTR{1} << systemCpus) - 1;
  *processMask = mask;
  // A CPU the process may use is one the system has, whatever the count says.
  *systemMask = system | mask;
  return TRUE;
}

TARVILO_API BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Reports a Windows NT family system (6.1, build 7601).
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  std::strcpy(info->szCSDVersion, "Service Pack 1");
  return TRUE;
}

}  // extern "C"
