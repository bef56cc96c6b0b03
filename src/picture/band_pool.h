// A small pool of threads that runs the bands of a picture at once: the caller runs bands
// too, and a Run returns when every band of it has run. Several threads may Run at once; the
// helpers serve the calls in the order they came.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvilo {

// The threads a conversion may use in all, counting the caller: TARVILO_THREADS when it holds
// a whole number from 1 to kMaxBandThreads (read once), else the CPUs this process may run on.
int32_t BandThreadsSetting();
inline constexpr int32_t kMaxBandThreads = 64;
// The default of BandThreadsSetting: the CPUs in the process's affinity mask (the machine's
// cores when the mask cannot be read), 1 ... kMaxBandThreads.
int32_t UsableCpuCount();

// Threads: Run may be called by any number of threads at once. The helper threads start at
// the first Run that has more than one band and are joined by the destructor, which must not
// run while a Run does. The job list and the helpers' state are guarded by `mutex`; a job's
// band counters are atomic, so that taking a band costs no lock.
class BandPool {
 public:
  // `threads` in all, counting one caller (1 ... kMaxBandThreads).
  explicit BandPool(int32_t threads);
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  int32_t Threads() const { return threads; }

  // Runs work(band, thread) for every band in 0 ... bands - 1, spread over the helpers and the
  // calling thread, and returns when all have run. `thread` (0 ... Threads() - 1) names the
  // thread that runs the band among those that run bands of this call, for scratch memory of
  // the call's own: the caller is 0, a helper always the same number above 0 (two calls at
  // once each have their own thread 0). Bands run on the caller alone when the helpers cannot
  // be started.
  void Run(int32_t bands, const std::function<void(int32_t band, int32_t thread)>& work);

 private:
  struct Job {
    const std::function<void(int32_t, int32_t)>* work = nullptr;
    int32_t bands = 0;
    std::atomic<int32_t> nextBand{0};       // the next band to take; >= bands: all taken
    std::atomic<int32_t> finishedBands{0};  // bands that have run
    int32_t helpersInside = 0;              // helpers that took the job (guarded by mutex)
    Job* later = nullptr;                   // the job posted after this one
  };

  void StartHelpers();
  void HelperLoop(int32_t thread);
  // Runs bands of `job` until none is left to take.
  static void RunBands(Job& job, int32_t thread);
  // The earliest posted job with a band left to take, or null; called with `mutex` held.
  Job* OpenJob() const;

  const int32_t threads;
  std::vector<std::thread> helpers;
  bool helpersStarted = false;

  std::mutex mutex;
  std::condition_variable jobPosted;
  std::condition_variable jobDone;
  Job* firstJob = nullptr;  // the posted jobs, in the order they came
  Job* lastJob = nullptr;
  int32_t sleepingHelpers = 0;  // helpers waiting for a job
  bool stopping = false;
};

}  // namespace tarvilo
