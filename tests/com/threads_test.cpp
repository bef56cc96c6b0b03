// Critical sections, events, mutexes, threads and waits.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/win32.h"

namespace {

// Puts the Win32 synchronisation calls through their rules, using threads from CreateThread that
// receive shared state through their single pointer argument and answer through that state or
// their exit code. A wait of 0 ms probes an object without blocking, and a successful probe still
// takes a mutex or resets an automatic event. The tests create the objects they need themselves,
// so they share no state and can run in any order.
TEST(CriticalSection, ReentersOnOneThreadAndExcludesOthers) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // a second entry by the owner must not deadlock
  struct Probe {
    CRITICAL_SECTION* section;
    // Starts as TRUE, so the check for FALSE fails if the thread never stores its result.
    BOOL entered = TRUE;
  } probe{&section};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* self = static_cast<Probe*>(p);
        // The attempt has to come from a second thread, since the owner may enter again at any
        // time.
        self->entered = TryEnterCriticalSection(self->section);
        return 0;
      },
      &probe, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_FALSE(probe.entered);
  // Entered twice, so it is left twice; the section must be free before it is deleted.
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
  CloseHandle(thread);
}

TEST(Events, ManualStaysSetAutomaticReleasesOneWaiter) {
  // The second argument asks for manual reset and the third gives the initial state: this event
  // starts unset, the next one set.
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // the wait reset it
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST(Waits, TimeOutAfterRoughlyTheTimeAsked) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const DWORD before = timeGetTime();
  EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
  // Unsigned subtraction gives the right span even if the millisecond clock wraps between the two
  // readings. The limit is 45, not 50, to allow for coarse clock ticks.
  EXPECT_GE(timeGetTime() - before, 45u);
  CloseHandle(event);
}

TEST(Waits, AnyAnswersLowestSignalledAllNeedsEvery) {
  HANDLE events[3] = {CreateEventA(nullptr, TRUE, FALSE, nullptr),
                      CreateEventA(nullptr, TRUE, TRUE, nullptr),
                      CreateEventA(nullptr, TRUE, TRUE, nullptr)};
  // Event 0 is unset while 1 and 2 are set, so waiting for any answers index 1 and waiting for all
  // times out.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(events[0]);
  // These events reset manually, so this wait consumes nothing and the wait for all below still
  // finds the three of them set.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_OBJECT_0);
  for (HANDLE event : events) {
    CloseHandle(event);
  }
}

TEST(Waits, SignalFromAnotherThreadWakesInfiniteWait) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        // Gives the main thread time to block first. If it has not, the event stays set until its
        // wait comes, so the test passes either way.
        Sleep(20);
        SetEvent(static_cast<HANDLE>(p));
        return 7;
      },
      event, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  // The exit code is final only after the thread has ended; before that GetExitCodeThread reports
  // it as still active.
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);
  CloseHandle(event);
}

TEST(Waits, BadHandlesAndArgumentsFailCleanly) {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  // Clears the old value, so that the error checked below must come from the failed wait.
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);  // closed
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(0x1234)));  // made up
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
  // One handle over the limit. The handles are null as well, yet the expected error is the one for
  // the parameter: the count decides.
  std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(tooMany.size()), tooMany.data(), FALSE, 0),
            WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_FALSE(SetEvent(mutex));  // a mutex is not an event
  const HANDLE twice[2] = {mutex, mutex};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);  // all of one object twice
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);  // any: the first
  // The successful wait for any took the mutex once, so one release is owed.
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST(Mutexes, OwnerReentersOthersWaitReleaseByNonOwnerRefused) {
  // Created as owned by this thread, so the wait below makes a second claim and two releases are
  // needed.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // second entry by the owner
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto shared = static_cast<HANDLE>(p);
        // While the main thread owns the mutex this wait times out and the release is refused. The
        // second wait then blocks until both of the owner's claims are gone.
        const DWORD first = WaitForSingleObject(shared, 0);
        const BOOL released = ReleaseMutex(shared);
        const DWORD second = WaitForSingleObject(shared, 5000);
        ReleaseMutex(shared);
        return (first == WAIT_TIMEOUT && !released && second == WAIT_OBJECT_0) ? 1 : 0;
      },
      mutex, 0, nullptr);
  // Keeps the mutex owned while the thread makes its first wait and its refused release. Released
  // too early, the mutex would be free for that first wait and the thread would answer 0.
  Sleep(20);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Both claims are given back, so this thread is no longer the owner, whether or not the other
  // thread has the mutex by now.
  EXPECT_FALSE(ReleaseMutex(mutex));
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(thread);
  CloseHandle(mutex);
}

TEST(Threads, EachHasItsOwnIdAndLastError) {
  // The new thread must start with 0 rather than this 42, and its own 5 must not reach this
  // thread.
  SetLastError(42);
  struct Seen {
    DWORD id = 0;
    // Neither 0 nor 42, so a thread that stored nothing is not taken for one that started with a
    // clear error.
    DWORD errorAtStart = 99;
  } seen;
  DWORD reportedId = 0;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* out = static_cast<Seen*>(p);
        out->id = GetCurrentThreadId();
        out->errorAtStart = GetLastError();
        SetLastError(5);
        return 0;
      },
      &seen, 0, &reportedId);
  // The thread writes seen without a lock; only after this wait may it be read.
  WaitForSingleObject(thread, 5000);
  EXPECT_EQ(seen.id, reportedId);
  EXPECT_NE(seen.id, GetCurrentThreadId());
  EXPECT_EQ(seen.errorAtStart, 0u);
  EXPECT_EQ(GetLastError(), 42u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  CloseHandle(thread);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

TEST(Threads, ManyWaitersOnOneEventAllWake) {
  // Manual reset is essential: one SetEvent lets all eight through, where an automatic event would
  // release a single waiter. A thread that starts waiting late also passes, because the gate stays
  // open.
  HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> threads;
  for (int i = 0; i < 8; ++i) {
    threads.push_back(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 5000); }, gate,
        0, nullptr));
  }
  Sleep(10);
  SetEvent(gate);
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 5000),
            WAIT_OBJECT_0);
  for (HANDLE thread : threads) {
    // Starts as 1 because WAIT_OBJECT_0 is 0; an exit code that was never filled in would
    // otherwise look like success.
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  CloseHandle(gate);
}

}  // namespace

namespace {

// The handles and rounds are set before the partner starts and stay unchanged while it runs. Only
// the main thread writes missed, so no lock is needed.
struct PingPong {
  HANDLE ping;
  HANDLE pong;
  int rounds;
  int missed = 0;
};

// Two threads hand a turn back and forth through automatic-reset events: a lost wake-up shows
// as a time-out instead of a hang.
TEST(Events, PingPongLosesNoWakeUp) {
  // Both events reset automatically, so each wait uses up one signal and the two sides strictly
  // alternate for 20000 rounds.
  PingPong game{CreateEventA(nullptr, FALSE, FALSE, nullptr),
                CreateEventA(nullptr, FALSE, FALSE, nullptr), 20000};
  HANDLE partner = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* shared = static_cast<PingPong*>(p);
        for (int i = 0; i < shared->rounds; ++i) {
          if (WaitForSingleObject(shared->ping, 5000) != WAIT_OBJECT_0) {
            return 1;
          }
          SetEvent(shared->pong);
        }
        return 0;
      },
      &game, 0, nullptr);
  for (int i = 0; i < game.rounds; ++i) {
    SetEvent(game.ping);
    if (WaitForSingleObject(game.pong, 5000) != WAIT_OBJECT_0) {
      ++game.missed;
      break;
    }
  }
  EXPECT_EQ(game.missed, 0);
  ASSERT_EQ(WaitForSingleObject(partner, 5000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeThread(partner, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(partner);
  CloseHandle(game.ping);
  CloseHandle(game.pong);
}

// Waiting for all of a mutex and an event takes both at once or neither; a mutex whose owner
// ended is abandoned, not lost.
TEST(Waits, WaitAllTakesEverythingAtOnceOrNothing) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE gate = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[2] = {mutex, gate};
  // The mutex is free but the gate is unset, so the wait runs out after 10 ms and must leave the
  // mutex unowned.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
  HANDLE taker = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        // The mutex must still be free: the timed-out wait took nothing.
        return WaitForSingleObject(static_cast<HANDLE>(p), 0) == WAIT_OBJECT_0 ? 1 : 0;
      },
      mutex, 0, nullptr);
  WaitForSingleObject(taker, 5000);
  DWORD code = 0;
  GetExitCodeThread(taker, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(taker);
  // The taker ended holding the mutex: the next wait takes it and reports it abandoned.
  SetEvent(gate);
  // WAIT_ABANDONED is offset by the index of the abandoned mutex, which is 0 in both.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 1000), WAIT_ABANDONED + 0);
  EXPECT_EQ(WaitForSingleObject(gate, 0), WAIT_TIMEOUT) << "the wait took the event too";
  // An abandoned mutex still passes to the waiter, so this thread owns it and has to release it.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
  CloseHandle(gate);
}

}  // namespace
