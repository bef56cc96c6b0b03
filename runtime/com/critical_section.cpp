// Critical sections: a recursive pthread mutex placed inside CRITICAL_SECTION's storage.
#include <pthread.h>

#include <new>

#include "platform/win32.h"

namespace {

// Maps the platform's critical section calls onto a pthread mutex that lives in the caller's own
// structure, with no separate allocation. Initialization must come before the other calls and
// deletion after the last use. Except for the try call, which answers FALSE, a null section is
// ignored.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque),
              "CRITICAL_SECTION storage must hold a pthread mutex");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION),
              "CRITICAL_SECTION storage must be aligned for a pthread mutex");

// The storage is declared as another type, so std::launder is needed to reach the mutex that
// placement new created there.
pthread_mutex_t* MutexOf(LPCRITICAL_SECTION section) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(section->opaque));
}

}  // namespace

extern "C" {

TARVILO_API void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  if (section == nullptr) {
    return;
  }
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  auto* mutex = new (section->opaque) pthread_mutex_t;
  pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

TARVILO_API void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  if (section != nullptr) {
    pthread_mutex_destroy(MutexOf(section));
  }
}

TARVILO_API void EnterCriticalSection(LPCRITICAL_SECTION section) {
  if (section != nullptr) {
    pthread_mutex_lock(MutexOf(section));
  }
}

TARVILO_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (section == nullptr) {
    return FALSE;
  }
  // Succeeds again for the thread that already holds the mutex; each success needs its own
  // LeaveCriticalSection.
  return pthread_mutex_trylock(MutexOf(section)) == 0 ? TRUE : FALSE;
}

TARVILO_API void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (section != nullptr) {
    pthread_mutex_unlock(MutexOf(section));
  }
}

}  // extern "C"
