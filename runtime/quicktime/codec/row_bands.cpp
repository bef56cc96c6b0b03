#include "row_bands.h"

#include <algorithm>
#include <cstdlib>

#if defined(__linux__)
#include <sched.h>
#endif

namespace qts::codec {
namespace {

// Output bytes per band: small, so that a thread the machine's load holds back keeps little
// work from the others.
constexpr size_t kBandBytes = size_t(128) << 10;
// Fewest rows per band.
constexpr int kMinBandRows = 8;

int AvailableCpus() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) {
      return count;
    }
  }
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? int(std::min<unsigned>(cores, RowBands::kMaxThreads)) : 1;
}

}  // namespace

int RowBands::ThreadSetting() {
  if (const char* value = std::getenv("TARVILO_THREADS"); value != nullptr) {
    char* end = nullptr;
    const long count = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && count >= 1 && count <= kMaxThreads) {
      return int(count);
    }
  }
  return std::clamp(AvailableCpus(), 1, kMaxThreads);
}

RowBands::RowBands(int threadCount, size_t bytesPerHelper)
    : threads(std::clamp(threadCount, 1, kMaxThreads)),
      bytesPerThread(std::max<size_t>(bytesPerHelper, 1)) {}

RowBands::~RowBands() {
  {
    std::lock_guard guard(mutex);
    stopping = true;
  }
  jobPosted.notify_all();
  for (std::thread& helper : helpers) {
    helper.join();
  }
}

int RowBands::BandRows(int rows, int align, size_t rowBytes) const {
  if (rows <= 0) {
    return 0;
  }
  const int step = std::max(align, 1);
  const size_t byRows = std::min(kBandBytes, bytesPerThread) / std::max<size_t>(rowBytes, 1);
  const int wanted = int(std::clamp<size_t>(byRows, size_t(kMinBandRows), size_t(rows)));
  return (wanted + step - 1) / step * step;
}

int RowBands::HelpersFor(int rows, size_t rowBytes) const {
  const size_t bytes = size_t(std::max(rows, 0)) * rowBytes;
  const size_t useful = bytes / bytesPerThread;  // threads in all, counting the caller
  return int(std::min<size_t>(useful, size_t(threads))) - (useful > 0 ? 1 : 0);
}

void RowBands::StartHelpers() {
  helpersTried = true;
  try {
    helpers.reserve(size_t(threads - 1));
    for (int thread = 1; thread < threads; ++thread) {
      helpers.emplace_back(&RowBands::HelperLoop, this, thread);
    }
  } catch (...) {
    // Fewer helpers, or none: the bands are shared by those that started.
  }
}

void RowBands::RunBands(int bands, int helpersWanted, BandCall call, const void* context) {
  if (!helpersTried) {
    StartHelpers();
  }
  const int woken = std::min(helpersWanted, int(helpers.size()));
  uint32_t job = 0;
  {
    std::lock_guard guard(mutex);
    job = ++jobsPosted;
    jobCall = call;
    jobContext = context;
    bandCount = bands;
    bandsLeft.store(bands, std::memory_order_relaxed);
    claim.store(uint64_t(job) << 32, std::memory_order_release);
    wakeTickets = woken;
  }
  // Only the helpers the picture needs are woken: each wake costs the caller a system call.
  for (int i = 0; i < woken; ++i) {
    jobPosted.notify_one();
  }
  TakeBands(job, call, context, bands, 0);
  std::unique_lock lock(mutex);
  jobDone.wait(lock, [this] { return bandsLeft.load(std::memory_order_acquire) == 0; });
  wakeTickets = 0;  // a helper that wakes late finds nothing to do
}

void RowBands::TakeBands(uint32_t job, BandCall call, const void* context, int bands, int thread) {
  for (;;) {
    // A band is taken only while its job is the one posted last, so a helper that held on to
    // an older job (it woke late) never runs that job's work on the new one's bands.
    uint64_t word = claim.load(std::memory_order_acquire);
    int band = 0;
    do {
      band = int(uint32_t(word));
      if (uint32_t(word >> 32) != job || band >= bands) {
        return;
      }
    } while (!claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire));
    call(context, band, thread);
    if (bandsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The last band: the caller may be waiting, or about to wait, under the lock.
      std::lock_guard guard(mutex);
      jobDone.notify_all();
    }
  }
}

void RowBands::HelperLoop(int thread) {
  std::unique_lock lock(mutex);
  for (;;) {
    jobPosted.wait(lock, [this] { return stopping || wakeTickets > 0; });
    if (stopping) {
      return;
    }
    --wakeTickets;
    const uint32_t job = jobsPosted;
    const BandCall call = jobCall;
    const void* context = jobContext;
    const int bands = bandCount;
    lock.unlock();
    TakeBands(job, call, context, bands, thread);
    lock.lock();
  }
}

}  // namespace qts::codec
