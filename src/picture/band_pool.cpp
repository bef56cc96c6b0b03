#include "picture/band_pool.h"

#include <algorithm>
#include <cstdlib>

namespace tarvilo {

int32_t BandThreadsSetting() {
  static const int32_t setting = [] {
    if (const char* value = std::getenv("TARVILO_THREADS"); value != nullptr) {
      char* end = nullptr;
      const long threads = std::strtol(value, &end, 10);
      if (end != value && *end == '\0' && threads >= 1 && threads <= kMaxBandThreads) {
        return static_cast<int32_t>(threads);
      }
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int32_t>(std::clamp<unsigned>(cores, 1, kMaxBandThreads));
  }();
  return setting;
}

BandPool::BandPool(int32_t threadCount)
    : threads(std::clamp<int32_t>(threadCount, 1, kMaxBandThreads)) {}

BandPool::~BandPool() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  jobPosted.notify_all();
  for (std::thread& helper : helpers) {
    helper.join();
  }
}

void BandPool::Run(int32_t bands, const std::function<void(int32_t, int32_t)>& work) {
  if (bands <= 0) {
    return;
  }
  if (bands == 1 || threads == 1) {
    for (int32_t band = 0; band < bands; ++band) {
      work(band, 0);
    }
    return;
  }
  std::unique_lock lock(mutex);
  if (!helpersStarted) {
    helpersStarted = true;
    try {
      helpers.reserve(static_cast<size_t>(threads - 1));
      for (int32_t thread = 1; thread < threads; ++thread) {
        helpers.emplace_back(&BandPool::HelperLoop, this, thread);
      }
    } catch (...) {
      // Fewer helpers (or none): the bands are shared by those that started.
    }
  }
  job = &work;
  bandCount = bands;
  nextBand = 0;
  finishedBands = 0;
  ++generation;
  jobPosted.notify_all();
  RunBands(lock, 0);
  bandsDone.wait(lock, [this] { return finishedBands == bandCount; });
  job = nullptr;
  bandCount = 0;
  nextBand = 0;
}

void BandPool::RunBands(std::unique_lock<std::mutex>& lock, int32_t thread) {
  while (job != nullptr && nextBand < bandCount) {
    const int32_t band = nextBand++;
    const auto* work = job;
    lock.unlock();
    (*work)(band, thread);
    lock.lock();
    if (++finishedBands == bandCount) {
      bandsDone.notify_all();
    }
  }
}

void BandPool::HelperLoop(int32_t thread) {
  std::unique_lock lock(mutex);
  uint64_t seen = 0;
  for (;;) {
    jobPosted.wait(lock, [&] { return stopping || generation != seen; });
    if (stopping) {
      return;
    }
    seen = generation;
    RunBands(lock, thread);
  }
}

}  // namespace tarvilo
