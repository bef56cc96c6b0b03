// InitializeQTML and TerminateQTML: a per-process count of starts under the named mutex
// "QTMLInitTermMutex<pid in hex>" (and a process-local lock for this library's own state);
// only the first start loads QuickTime.qts and only the last end unloads it.
#include "client/qtml_loader.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "client/shared_library.h"
#include "platform/win32.h"

namespace qtclient {
namespace {

constexpr const char kModuleName[] = "QuickTime.qts";
constexpr const char kInstallKey[] = "Software\\QuickTime";
constexpr const char kInstallDirValue[] = "InstallDir";
constexpr DWORD kMaxInstallDirBytes = 4096;

std::mutex initTermLock;
int startCount = 0;                                         // guarded by initTermLock
void* module = nullptr;                                     // guarded by initTermLock
std::atomic<const QuickTimeFunctionTable*> table{nullptr};  // written under initTermLock
// Whether the runtime has ended since it was last started.
std::atomic<bool> ended{false};  // written under initTermLock

// The folder named by "InstallDir", or empty when the installation names none.
std::string InstallDirFromRegistry() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return {};
  }
  std::string folder;
  DWORD type = 0;
  DWORD bytes = kMaxInstallDirBytes;
  std::string buffer(kMaxInstallDirBytes, '\0');
  if (RegQueryValueExA(key, kInstallDirValue, nullptr, &type,
                       reinterpret_cast<LPBYTE>(buffer.data()), &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes <= kMaxInstallDirBytes) {
    buffer.resize(bytes);
    folder = buffer.c_str();  // stop at the terminating zero
  }
  RegCloseKey(key);
  return folder;
}

OSErr Load(int32_t flags) {
  std::string folder = InstallDirFromRegistry();
  if (folder.empty())
    folder = OwnFolder();
  if (folder.back() != '/' && folder.back() != '\\')
    folder += kPathSeparator;
  void* handle = OpenLibrary(folder + kModuleName);
  if (handle == nullptr)
    return qtmlDllLoadErr;
  auto proc = reinterpret_cast<QTStandInFunctionTableProc>(
      FindSymbol(handle, kQuickTimeFunctionTableSymbol));
  const QuickTimeFunctionTable* loaded = proc != nullptr ? proc() : nullptr;
  if (loaded == nullptr || loaded->version != kQuickTimeFunctionTableVersion ||
      loaded->structSize != sizeof(QuickTimeFunctionTable)) {
    CloseLibrary(handle);
    return qtmlDllEntryNotFoundErr;
  }
  OSErr error = loaded->InitializeQTML != nullptr ? loaded->InitializeQTML(flags) : noErr;
  if (error != noErr) {
    CloseLibrary(handle);
    return error;
  }
  module = handle;
  table.store(loaded, std::memory_order_release);
  return noErr;
}

// Holds the platform's named start/end mutex for its lifetime; without one (the call
// failed) the process-local lock alone serialises starts and ends.
class NamedInitTermMutex {
 public:
  NamedInitTermMutex() {
    char name[48];
    std::snprintf(name, sizeof name, "QTMLInitTermMutex%lx",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    mutex_ = CreateMutexA(nullptr, FALSE, name);
    if (mutex_ != nullptr && WaitForSingleObject(mutex_, INFINITE) == WAIT_FAILED) {
      CloseHandle(mutex_);
      mutex_ = nullptr;
    }
  }
  ~NamedInitTermMutex() {
    if (mutex_ == nullptr)
      return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  NamedInitTermMutex(const NamedInitTermMutex&) = delete;
  NamedInitTermMutex& operator=(const NamedInitTermMutex&) = delete;

 private:
  HANDLE mutex_ = nullptr;
};

}  // namespace

const QuickTimeFunctionTable* LoadedTable() {
  return table.load(std::memory_order_acquire);
}

void CalledWithoutRuntime(const char* name, const void* object) {
#ifdef TARVILO_REPORT_LATE_RELEASES
  static constexpr std::string_view kReleases[] = {"DisposeMovie",  "DisposeGWorld",
                                                   "CDSequenceEnd", "SoundConverterClose",
                                                   "DisposeHandle", "DisposePtr"};
  if (object == nullptr || !ended.load()) {
    return;
  }
  for (std::string_view release : kReleases) {
    if (release == name) {
      std::fprintf(
          stderr,
          "QuickTime: %s(%p) after the runtime ended: release before the last TerminateQTML\n",
          name, object);
      std::fflush(stderr);
      std::abort();
    }
  }
#else
  (void)name;
  (void)object;
#endif
}

}  // namespace qtclient

extern "C" TARVILO_API OSErr InitializeQTML(int32_t flags) {
  qtclient::NamedInitTermMutex named;
  std::lock_guard<std::mutex> lock(qtclient::initTermLock);
  if (qtclient::startCount == 0) {
    OSErr error = qtclient::Load(flags);
    if (error != noErr)
      return error;
    qtclient::ended = false;
  }
  ++qtclient::startCount;
  return noErr;
}

extern "C" TARVILO_API void TerminateQTML() {
  qtclient::NamedInitTermMutex named;
  std::lock_guard<std::mutex> lock(qtclient::initTermLock);
  if (qtclient::startCount == 0)
    return;
  if (--qtclient::startCount > 0)
    return;
  const QuickTimeFunctionTable* loaded = qtclient::table.exchange(nullptr);
  if (loaded != nullptr && loaded->TerminateQTML != nullptr)
    loaded->TerminateQTML();
  qtclient::ended = true;
  qtclient::CloseLibrary(qtclient::module);
  qtclient::module = nullptr;
}
