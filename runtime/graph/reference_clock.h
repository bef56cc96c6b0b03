// The system reference clock (CLSID_SystemClock): a monotonic time in 100-ns units, with
// one-shot and periodic advises that signal event handles from the clock's own thread. The
// same clock reads another monotonic time when given one (a sound device's).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dshow.h"

namespace tarvilo::graph {

// The monotonic time every clock in the process reads, in 100-ns units.
REFERENCE_TIME MonotonicTime100ns();

class SystemClock final : public CUnknown, public IReferenceClock {
 public:
  // `now`: the clock's time (null: MonotonicTime100ns); it must never go back and runs at
  // about the rate of the monotonic time, which the advises' waits are measured in.
  explicit SystemClock(LPUNKNOWN outer, std::function<REFERENCE_TIME()> now = nullptr);
  ~SystemClock() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT GetTime(REFERENCE_TIME* time) override;
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                     DWORD_PTR* cookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE semaphore,
                         DWORD_PTR* cookie) override;
  HRESULT Unadvise(DWORD_PTR cookie) override;

 private:
  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0: once
    HANDLE event;
  };
  void Run();

  const bool monotonic_;
  const std::function<REFERENCE_TIME()> now_;
  std::mutex lock_;
  std::condition_variable changed_;
  // Guarded by lock_.
  std::map<DWORD_PTR, Advise> advises_;
  DWORD_PTR nextCookie_ = 1;
  bool ending_ = false;
  REFERENCE_TIME lastTime_ = 0;
  std::thread thread_;  // started with the first advise
};

}  // namespace tarvilo::graph
