// Handing a turn between two threads: automatic-reset events and WaitForSingleObject against a
// mutex and condition variable doing the same. One iteration is one round trip.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32.h"

namespace {

// The main thread signals ping and waits for pong, the partner does the reverse. Both events reset
// automatically and start unsignalled, so a successful wait also uses up the signal and no turn is
// taken twice.
void EventRoundTrip(benchmark::State& state) {
  struct Shared {
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    bool stop = false;
  } shared;
  std::thread partner([&] {
    for (;;) {
      WaitForSingleObject(shared.ping, INFINITE);
      if (shared.stop) {
        return;
      }
      SetEvent(shared.pong);
    }
  });
  for (auto _ : state) {
    SetEvent(shared.ping);
    WaitForSingleObject(shared.pong, INFINITE);
  }
  // A plain bool is enough: it is written before SetEvent and read after the wait on that event,
  // which orders the two.
  shared.stop = true;
  SetEvent(shared.ping);
  // Joining first keeps the handles open for as long as the partner may wait on them.
  partner.join();
  CloseHandle(shared.ping);
  CloseHandle(shared.pong);
}
BENCHMARK(EventRoundTrip)->UseRealTime();

// The peer: the same hand-over with the standard library.
void ConditionVariableRoundTrip(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable changed;
  int turn = 0;  // 0: nobody, 1: partner's, 2: ours
  bool stop = false;
  std::thread partner([&] {
    std::unique_lock held(lock);
    for (;;) {
      changed.wait(held, [&] { return turn == 1 || stop; });
      if (stop) {
        return;
      }
      turn = 2;
      changed.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock held(lock);
    turn = 1;
    changed.notify_all();
    changed.wait(held, [&] { return turn == 2; });
  }
  {
    // Without the lock the change could fall between the partner's check and its sleep, and the
    // notification would be lost.
    std::lock_guard held(lock);
    stop = true;
  }
  changed.notify_all();
  partner.join();
}
BENCHMARK(ConditionVariableRoundTrip)->UseRealTime();

void CriticalSectionEnterLeave(benchmark::State& state) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  for (auto _ : state) {
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
  }
  DeleteCriticalSection(&section);
}
BENCHMARK(CriticalSectionEnterLeave);

// The peer of the critical section, which its owner may also enter again; both are measured
// without contention.
void StdRecursiveMutexLockUnlock(benchmark::State& state) {
  std::recursive_mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(StdRecursiveMutexLockUnlock);

}  // namespace
