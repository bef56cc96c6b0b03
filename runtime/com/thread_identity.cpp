// Thread ids, the last-error value, sleeping and the millisecond clock.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "thread_identity.h"

namespace tarvilo::runtime {
namespace {

std::atomic<DWORD> nextThreadId{1};
thread_local DWORD currentThreadId = 0;
thread_local DWORD lastError = ERROR_SUCCESS;

const std::chrono::steady_clock::time_point clockStart = std::chrono::steady_clock::now();

}  // namespace

DWORD AllocateThreadId() {
  // 0 is never a valid thread id: skip it should the counter ever wrap.
  DWORD id = nextThreadId.fetch_add(1, std::memory_order_relaxed);
  while (id == 0) {
    id = nextThreadId.fetch_add(1, std::memory_order_relaxed);
  }
  return id;
}

void AdoptThreadId(DWORD id) {
  currentThreadId = id;
}

}  // namespace tarvilo::runtime

using namespace tarvilo::runtime;

extern "C" {

TARVILO_API DWORD GetCurrentThreadId() {
  if (currentThreadId == 0) {
    currentThreadId = AllocateThreadId();
  }
  return currentThreadId;
}

TARVILO_API DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}

TARVILO_API DWORD GetLastError() {
  return lastError;
}

TARVILO_API void SetLastError(DWORD error) {
  lastError = error;
}

TARVILO_API void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

TARVILO_API DWORD timeGetTime() {
  const auto elapsed = std::chrono::steady_clock::now() - clockStart;
  // Wraps after 49.7 days, as the platform's clock does.
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // extern "C"
