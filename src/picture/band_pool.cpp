#include "picture/band_pool.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "platform/win32.h"

namespace tarvilo {

int32_t UsableCpuCount() {
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) && processMask != 0) {
    return std::clamp<int32_t>(std::popcount(static_cast<uint64_t>(processMask)), 1,
                               kMaxBandThreads);
  }
  // No mask (the call failed, or the process spans several groups of CPUs).
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int32_t>(std::clamp<unsigned>(cores, 1, kMaxBandThreads));
}

int32_t BandThreadsSetting() {
  static const int32_t setting = [] {
    if (const char* value = std::getenv("TARVILO_THREADS"); value != nullptr) {
      char* end = nullptr;
      const long threads = std::strtol(value, &end, 10);
      if (end != value && *end == '\0' && threads >= 1 && threads <= kMaxBandThreads) {
        return static_cast<int32_t>(threads);
      }
    }
    return UsableCpuCount();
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

void BandPool::StartHelpers() {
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
  Job job;
  job.work = &work;
  job.bands = bands;
  int32_t wake = 0;
  {
    std::lock_guard lock(mutex);
    if (!helpersStarted) {
      StartHelpers();
    }
    (lastJob != nullptr ? lastJob->later : firstJob) = &job;
    lastJob = &job;
    wake = sleepingHelpers;
  }
  // Each wake costs the waker time (on a virtual machine it is an interrupt to another CPU):
  // the caller wakes one helper and starts on its bands at once, and each helper that takes a
  // band wakes the next while bands are left, so waking many helpers at once delays nobody.
  if (wake > 0) {
    jobPosted.notify_one();
  }
  RunBands(job, 0);
  std::unique_lock lock(mutex);
  jobDone.wait(lock, [&] {
    return job.helpersInside == 0 && job.finishedBands.load(std::memory_order_acquire) == job.bands;
  });
  // Off the list: no helper holds it, and none can take it (every band is taken).
  Job** link = &firstJob;
  Job* previous = nullptr;
  while (*link != &job) {
    previous = *link;
    link = &previous->later;
  }
  *link = job.later;
  if (lastJob == &job) {
    lastJob = previous;
  }
}

void BandPool::RunBands(Job& job, int32_t thread) {
  for (;;) {
    const int32_t band = job.nextBand.fetch_add(1, std::memory_order_relaxed);
    if (band >= job.bands) {
      return;
    }
    (*job.work)(band, thread);
    // Release: the band's writes are seen by the caller that finds every band finished.
    job.finishedBands.fetch_add(1, std::memory_order_release);
  }
}

BandPool::Job* BandPool::OpenJob() const {
  for (Job* job = firstJob; job != nullptr; job = job->later) {
    if (job->nextBand.load(std::memory_order_relaxed) < job->bands) {
      return job;
    }
  }
  return nullptr;
}

void BandPool::HelperLoop(int32_t thread) {
  std::unique_lock lock(mutex);
  for (;;) {
    Job* job = OpenJob();
    if (job == nullptr && !stopping) {
      ++sleepingHelpers;
      jobPosted.wait(lock, [&] {
        job = OpenJob();
        return stopping || job != nullptr;
      });
      --sleepingHelpers;
    }
    if (stopping) {
      return;
    }
    ++job->helpersInside;
    // Two bands or more left: one for this helper, one for the next.
    if (sleepingHelpers > 0 && job->bands - job->nextBand.load(std::memory_order_relaxed) > 1) {
      jobPosted.notify_one();
    }
    lock.unlock();
    RunBands(*job, thread);
    lock.lock();
    // The caller waits for every helper that took its job to let go of it.
    if (--job->helpersInside == 0 &&
        job->finishedBands.load(std::memory_order_acquire) == job->bands) {
      jobDone.notify_all();
    }
  }
}

}  // namespace tarvilo
