// A small pool of threads that converts the bands of one picture at once: the caller runs
// bands too, and a Run returns when every band has run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvilo {

// The threads a conversion may use in all, counting the caller: TARVILO_THREADS when it holds
// a whole number from 1 to kMaxBandThreads (read once), else the machine's cores.
int32_t BandThreadsSetting();
inline constexpr int32_t kMaxBandThreads = 64;

// Threads: Run is called by one thread at a time (the owner's; the pool has no other
// callers). The helper threads start at the first Run that has more than one band and are
// joined by the destructor. Every field below is guarded by `mutex`.
class BandPool {
 public:
  // `threads` in all, counting the caller (1 ... kMaxBandThreads).
  explicit BandPool(int32_t threads);
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  int32_t Threads() const { return threads; }

  // Runs work(band, thread) for every band in 0 ... bands - 1, spread over the helpers and the
  // calling thread, and returns when all have run. `thread` (0 ... Threads() - 1) names the
  // thread that runs the band, for scratch memory of its own; the caller is 0. Bands run on
  // the caller alone when the helpers cannot be started.
  void Run(int32_t bands, const std::function<void(int32_t band, int32_t thread)>& work);

 private:
  void HelperLoop(int32_t thread);
  // Runs bands of the current job until none is left to take; `lock` holds `mutex`.
  void RunBands(std::unique_lock<std::mutex>& lock, int32_t thread);

  const int32_t threads;
  std::vector<std::thread> helpers;
  bool helpersStarted = false;

  std::mutex mutex;
  std::condition_variable jobPosted;
  std::condition_variable bandsDone;
  const std::function<void(int32_t, int32_t)>* job = nullptr;  // the Run in progress
  int32_t bandCount = 0;
  int32_t nextBand = 0;       // the next band to take
  int32_t finishedBands = 0;  // bands that have run
  uint64_t generation = 0;    // counts the jobs posted
  bool stopping = false;
};

}  // namespace tarvilo
