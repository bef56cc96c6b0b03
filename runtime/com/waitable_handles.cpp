// Events, mutexes and threads as waitable handles.
//
// Handles are numbers looked up in one table, so a closed or made-up handle is refused
// instead of being dereferenced; numbers are never reused. All object state is guarded by
// one process-wide lock (waitLock). A waiting thread parks on its own condition variable and
// registers it with every object it waits for; signalling an object wakes only those waiters.
// The table holds shared pointers, so an object outlives a CloseHandle that races a wait.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/win32.h"
#include "thread_identity.h"

namespace tarvilo::runtime {
namespace {

struct Waiter {
  std::condition_variable wake;
};

enum class ObjectKind { kEvent, kMutex, kThread };

struct WaitableObject {
  explicit WaitableObject(ObjectKind k) : kind(k) {}
  const ObjectKind kind;
  // Guarded by waitLock, as is every field below.
  std::vector<Waiter*> waiters;
  // Events: the state; threads: true once the routine has returned.
  bool signalled = false;
  bool manualReset = false;
  // Mutexes: the owning thread (0: free), how often it entered, and whether its last owner
  // ended without releasing it (the next wait that takes it reports WAIT_ABANDONED).
  DWORD ownerThread = 0;
  DWORD recursion = 0;
  bool abandoned = false;
  // Threads: the routine's result.
  DWORD exitCode = STILL_ACTIVE;
};

std::mutex waitLock;
std::unordered_map<uintptr_t, std::shared_ptr<WaitableObject>> handleTable;  // guarded
uintptr_t nextHandle = 0x10000;                                              // guarded

// The mutexes the calling thread owns, so that a thread that ends holding one abandons it
// instead of leaving every later wait hanging. Touched with waitLock held, by its own thread.
struct OwnedMutexes {
  std::vector<std::weak_ptr<WaitableObject>> mutexes;
  ~OwnedMutexes();
};
thread_local OwnedMutexes ownedMutexes;

HANDLE Publish(std::shared_ptr<WaitableObject> object) {
  std::lock_guard lock(waitLock);
  const uintptr_t value = nextHandle;
  nextHandle += 4;
  handleTable.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// Caller holds waitLock.
std::shared_ptr<WaitableObject> LookUpLocked(HANDLE handle) {
  auto it = handleTable.find(reinterpret_cast<uintptr_t>(handle));
  return it == handleTable.end() ? nullptr : it->second;
}

// Caller holds waitLock.
void WakeWaiters(WaitableObject& object) {
  for (Waiter* waiter : object.waiters) {
    waiter->wake.notify_one();
  }
}

// Caller holds waitLock.
bool IsSignalled(const WaitableObject& object, DWORD self) {
  switch (object.kind) {
    case ObjectKind::kEvent:
    case ObjectKind::kThread:
      return object.signalled;
    case ObjectKind::kMutex:
      return object.ownerThread == 0 || object.ownerThread == self;
  }
  return false;
}

// Caller holds waitLock.
void TakeMutex(const std::shared_ptr<WaitableObject>& mutex, DWORD self) {
  if (mutex->recursion++ == 0) {
    mutex->ownerThread = self;
    ownedMutexes.mutexes.push_back(mutex);
  }
}

// Caller holds waitLock.
void ForgetMutex(const WaitableObject* mutex) {
  auto& list = ownedMutexes.mutexes;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& owned) {
                              auto locked = owned.lock();
                              return !locked || locked.get() == mutex;
                            }),
             list.end());
}

OwnedMutexes::~OwnedMutexes() {
  const DWORD self = GetCurrentThreadId();
  std::lock_guard lock(waitLock);
  for (auto& owned : mutexes) {
    if (auto mutex = owned.lock(); mutex && mutex->ownerThread == self) {
      mutex->ownerThread = 0;
      mutex->recursion = 0;
      mutex->abandoned = true;
      WakeWaiters(*mutex);
    }
  }
}

// Caller holds waitLock; the object is signalled. Takes what a satisfied wait takes and
// tells whether it was an abandoned mutex.
bool Acquire(const std::shared_ptr<WaitableObject>& object, DWORD self) {
  switch (object->kind) {
    case ObjectKind::kEvent:
      if (!object->manualReset) {
        object->signalled = false;
      }
      return false;
    case ObjectKind::kMutex: {
      const bool abandoned = object->abandoned;
      object->abandoned = false;
      TakeMutex(object, self);
      return abandoned;
    }
    case ObjectKind::kThread:
      return false;
  }
  return false;
}

struct ThreadStart {
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
  DWORD id;
  std::shared_ptr<WaitableObject> object;
};

void RunThread(std::unique_ptr<ThreadStart> start) {
  AdoptThreadId(start->id);
  const DWORD result = start->routine(start->parameter);
  std::lock_guard lock(waitLock);
  start->object->exitCode = result;
  start->object->signalled = true;
  WakeWaiters(*start->object);
}

DWORD Fail(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

DWORD WaitFor(const HANDLE* handles, DWORD count, bool waitAll, DWORD milliseconds) {
  if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const DWORD self = GetCurrentThreadId();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

  std::unique_lock lock(waitLock);
  std::vector<std::shared_ptr<WaitableObject>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookUpLocked(handles[i]);
    if (!object) {
      return Fail(ERROR_INVALID_HANDLE);
    }
    // Waiting for all of one object twice cannot be satisfied sensibly; the platform refuses it.
    if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    objects.push_back(std::move(object));
  }

  Waiter waiter;
  bool registered = false;
  auto unregister = [&] {
    if (!registered) {
      return;
    }
    for (auto& object : objects) {
      auto& list = object->waiters;
      list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
    }
  };

  for (;;) {
    if (waitAll) {
      const bool all = std::all_of(objects.begin(), objects.end(),
                                   [&](const auto& object) { return IsSignalled(*object, self); });
      if (all) {
        DWORD result = WAIT_OBJECT_0;
        for (DWORD i = 0; i < count; ++i) {
          if (Acquire(objects[i], self) && result == WAIT_OBJECT_0) {
            result = WAIT_ABANDONED + i;
          }
        }
        unregister();
        return result;
      }
    } else {
      for (DWORD i = 0; i < count; ++i) {
        if (IsSignalled(*objects[i], self)) {
          const bool abandoned = Acquire(objects[i], self);
          unregister();
          return (abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0) + i;
        }
      }
    }
    if (milliseconds == 0) {
      unregister();
      return WAIT_TIMEOUT;
    }
    if (!registered) {
      for (auto& object : objects) {
        object->waiters.push_back(&waiter);
      }
      registered = true;
    }
    if (milliseconds == INFINITE) {
      waiter.wake.wait(lock);
    } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: a signal may have come with the time-out.
      milliseconds = 0;
    }
  }
}

}  // namespace
}  // namespace tarvilo::runtime

using namespace tarvilo::runtime;

extern "C" {

TARVILO_API HANDLE CreateEventA(void* /*security*/, BOOL manualReset, BOOL initialState,
                                LPCSTR /*name*/) {
  auto object = std::make_shared<WaitableObject>(ObjectKind::kEvent);
  object->manualReset = manualReset != FALSE;
  object->signalled = initialState != FALSE;
  return Publish(std::move(object));
}

TARVILO_API BOOL SetEvent(HANDLE event) {
  std::lock_guard lock(waitLock);
  auto object = LookUpLocked(event);
  if (!object || object->kind != ObjectKind::kEvent) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->signalled = true;
  WakeWaiters(*object);
  return TRUE;
}

TARVILO_API BOOL ResetEvent(HANDLE event) {
  std::lock_guard lock(waitLock);
  auto object = LookUpLocked(event);
  if (!object || object->kind != ObjectKind::kEvent) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->signalled = false;
  return TRUE;
}

TARVILO_API HANDLE CreateMutexA(void* /*security*/, BOOL initialOwner, LPCSTR /*name*/) {
  auto object = std::make_shared<WaitableObject>(ObjectKind::kMutex);
  if (initialOwner != FALSE) {
    std::lock_guard lock(waitLock);
    TakeMutex(object, GetCurrentThreadId());
  }
  return Publish(std::move(object));
}

TARVILO_API BOOL ReleaseMutex(HANDLE mutex) {
  std::lock_guard lock(waitLock);
  auto object = LookUpLocked(mutex);
  if (!object || object->kind != ObjectKind::kMutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (object->ownerThread != GetCurrentThreadId() || object->recursion == 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--object->recursion == 0) {
    object->ownerThread = 0;
    ForgetMutex(object.get());
    WakeWaiters(*object);
  }
  return TRUE;
}

TARVILO_API HANDLE CreateThread(void* /*security*/, SIZE_T stackBytes, LPTHREAD_START_ROUTINE start,
                                LPVOID parameter, DWORD flags, LPDWORD threadId) {
  // Only threads that start at once exist here (no CREATE_SUSPENDED, no ResumeThread).
  constexpr DWORD kStackSizeIsReservation = 0x00010000;
  if (start == nullptr || (flags & ~kStackSizeIsReservation) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  (void)stackBytes;  // the system's default stack is always large enough here
  auto object = std::make_shared<WaitableObject>(ObjectKind::kThread);
  auto startInfo =
      std::make_unique<ThreadStart>(ThreadStart{start, parameter, AllocateThreadId(), object});
  const DWORD id = startInfo->id;
  HANDLE handle = Publish(object);
  try {
    std::thread(RunThread, std::move(startInfo)).detach();
  } catch (const std::exception&) {
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId != nullptr) {
    *threadId = id;
  }
  return handle;
}

TARVILO_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  std::lock_guard lock(waitLock);
  auto object = LookUpLocked(thread);
  if (!object || object->kind != ObjectKind::kThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = object->exitCode;
  return TRUE;
}

TARVILO_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitFor(&handle, 1, false, milliseconds);
}

TARVILO_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                         DWORD milliseconds) {
  return WaitFor(handles, count, waitAll != FALSE, milliseconds);
}

TARVILO_API BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<WaitableObject> closed;  // released after the lock
  std::lock_guard lock(waitLock);
  auto it = handleTable.find(reinterpret_cast<uintptr_t>(handle));
  if (it == handleTable.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  closed = std::move(it->second);
  handleTable.erase(it);
  return TRUE;
}

}  // extern "C"
