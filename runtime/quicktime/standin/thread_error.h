// The per-thread result of the last call (MemError, GetMoviesError), kept under a POSIX
// thread key instead of in this module's thread-local storage: QuickTime.qts is loaded and
// unloaded at run time, and the sanitizers lose track of an unloaded module's thread-local
// blocks (a crash in the leak checker, allocation failures of the thread sanitizer). Each
// thread still sees only its own value, noErr until it sets one.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "platform/quicktime.h"

namespace qts {

class ThreadError {
 public:
  ThreadError() { valid_ = pthread_key_create(&key_, nullptr) == 0; }
  ~ThreadError() {
    if (valid_)
      pthread_key_delete(key_);
  }
  ThreadError(const ThreadError&) = delete;
  ThreadError& operator=(const ThreadError&) = delete;

  ThreadError& operator=(OSErr error) {
    if (valid_)
      pthread_setspecific(key_, reinterpret_cast<void*>(static_cast<intptr_t>(error)));
    return *this;
  }
  operator OSErr() const {
    if (!valid_)
      return noErr;
    return static_cast<OSErr>(reinterpret_cast<intptr_t>(pthread_getspecific(key_)));
  }

 private:
  pthread_key_t key_{};
  bool valid_ = false;
};

}  // namespace qts
