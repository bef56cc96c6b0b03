/*
 * Keeps a reference time and signals handles when advised times come due. The advise calls put
 * entries in one map under a lock and start a worker thread with the first of them. That thread
 * signals what is due, drops one-shot entries, moves periodic ones on and sleeps until the nearest
 * due time or until an advise call or the destructor wakes it.
 */
#include "reference_clock.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace tarvilo::graph {

REFERENCE_TIME MonotonicTime100ns() {
  using namespace std::chrono;
  return duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(
             steady_clock::now().time_since_epoch())
      .count();
}

SystemClock::SystemClock(LPUNKNOWN outer, std::function<REFERENCE_TIME()> now)
    : CUnknown("system clock", outer),
      monotonic_(!now),
      now_(now ? std::move(now) : MonotonicTime100ns) {}

SystemClock::~SystemClock() {
  {
    // The flag is set under the lock so that Run cannot miss it between its test and its wait. The
    // join comes after the lock is let go, because Run needs the lock to leave its wait.
    std::lock_guard lock(lock_);
    ending_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable())
    thread_.join();
}

CUnknown* SystemClock::CreateInstance(LPUNKNOWN outer, HRESULT*) {
  return new (std::nothrow) SystemClock(outer);
}

HRESULT SystemClock::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  if (riid == IID_IReferenceClock) {
    return GetInterface(static_cast<IReferenceClock*>(this), object);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT SystemClock::GetTime(REFERENCE_TIME* time) {
  if (time == nullptr)
    return E_POINTER;
  std::lock_guard lock(lock_);
  REFERENCE_TIME now = now_();
  // Two reads in the same 100-ns step answer S_FALSE, as the platform's clock does.
  HRESULT hr = now == lastTime_ ? S_FALSE : S_OK;
  lastTime_ = now;
  *time = now;
  return hr;
}

HRESULT SystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                DWORD_PTR* cookie) {
  if (cookie == nullptr)
    return E_POINTER;
  if (event == 0 || baseTime + streamTime <= 0 || streamTime < 0)
    return E_INVALIDARG;
  std::lock_guard lock(lock_);
  *cookie = nextCookie_++;
  advises_[*cookie] = Advise{baseTime + streamTime, 0, reinterpret_cast<HANDLE>(event)};
  // A new thread blocks on lock_ until this call returns, so it finds the entry in place. A thread
  // already asleep needs the notify to work out an earlier due time.
  if (!thread_.joinable())
    thread_ = std::thread([this] { Run(); });
  changed_.notify_all();
  return S_OK;
}

HRESULT SystemClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                    HSEMAPHORE semaphore, DWORD_PTR* cookie) {
  if (cookie == nullptr)
    return E_POINTER;
  if (semaphore == 0 || startTime <= 0 || periodTime <= 0)
    return E_INVALIDARG;
  std::lock_guard lock(lock_);
  *cookie = nextCookie_++;
  advises_[*cookie] = Advise{startTime, periodTime, reinterpret_cast<HANDLE>(semaphore)};
  if (!thread_.joinable())
    thread_ = std::thread([this] { Run(); });
  changed_.notify_all();
  return S_OK;
}

HRESULT SystemClock::Unadvise(DWORD_PTR cookie) {
  std::lock_guard lock(lock_);
  // S_FALSE also answers for a one-shot advise that has fired, since Run erased it.
  return advises_.erase(cookie) != 0 ? S_OK : S_FALSE;
}

void SystemClock::Run() {
  std::unique_lock lock(lock_);
  while (!ending_) {
    REFERENCE_TIME now = now_();
    REFERENCE_TIME next = MAX_TIME;
    for (auto it = advises_.begin(); it != advises_.end();) {
      Advise& advise = it->second;
      if (advise.due <= now) {
        SetEvent(advise.event);
        if (advise.period == 0) {
          it = advises_.erase(it);
          continue;
        }
        // Moves to the first due time after now, so missed periods give one signal together: due
        // 100, period 30 and now 175 give 100 + 30 * 3 = 190.
        advise.due += advise.period * ((now - advise.due) / advise.period + 1);
      }
      if (advise.due < next)
        next = advise.due;
      ++it;
    }
    if (next == MAX_TIME) {
      changed_.wait(lock);
    } else {
      // Another time than the monotonic one may stand still or step: look again soon.
      REFERENCE_TIME wait = next - now;
      if (!monotonic_)
        wait = std::min<REFERENCE_TIME>(wait, 5 * 10000);
      // Turns 100-ns units into microseconds, rounded up so as not to wake early: 25 units wait 3
      // microseconds.
      changed_.wait_for(lock, std::chrono::microseconds(wait / 10 + 1));
    }
  }
}

}  // namespace tarvilo::graph
