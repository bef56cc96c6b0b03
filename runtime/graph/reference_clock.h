// The system reference clock (CLSID_SystemClock): a monotonic time in 100-ns units, with
// one-shot and periodic advises that signal event handles from the clock's own thread.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dshow.h"

namespace tarvilo::graph {

// The monotonic time every clock in the process reads, in 100-ns units.
REFERENCE_TIME MonotonicTime100ns();

class SystemClock final : public CUnknown, public IReferenceClock {
 public:
  explicit SystemClock(LPUNKNOWN outer);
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
