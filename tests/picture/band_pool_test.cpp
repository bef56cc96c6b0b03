// The pool that converts in bands: every band of a call runs once, also while another thread
// calls at the same time, and the default thread count follows the CPUs the process may use.
#include <gtest/gtest.h>
#include <sched.h>

#include <map>
#include <random>
#include <thread>
#include <vector>

#include "picture/band_pool.h"

namespace tarvilo {
namespace {

// Many calls of every size from two threads at once: each call sees each of its bands run
// once; its thread 0 is the caller, and every other number one helper thread.
TEST(BandPool, TwoCallersAtOnceEachRunEveryBandOnce) {
  BandPool pool(4);
  auto caller = [&](unsigned seed) {
    std::mt19937 rng(seed);
    for (int call = 0; call < 300; ++call) {
      const int32_t bands = int32_t(rng() % 40) + 1;
      std::vector<int> runs(size_t(bands), 0);
      std::vector<int32_t> numbers(size_t(bands), -1);
      std::vector<std::thread::id> ranOn(static_cast<size_t>(bands));
      pool.Run(bands, [&](int32_t band, int32_t thread) {
        ++runs[size_t(band)];
        numbers[size_t(band)] = thread;
        ranOn[size_t(band)] = std::this_thread::get_id();
      });
      std::map<int32_t, std::thread::id> threadOf;
      for (int32_t band = 0; band < bands; ++band) {
        ASSERT_EQ(runs[size_t(band)], 1) << "band " << band << " of " << bands;
        const int32_t number = numbers[size_t(band)];
        ASSERT_GE(number, 0);
        ASSERT_LT(number, pool.Threads());
        if (number == 0) {
          EXPECT_EQ(ranOn[size_t(band)], std::this_thread::get_id());
        }
        const auto [known, added] = threadOf.emplace(number, ranOn[size_t(band)]);
        EXPECT_EQ(known->second, ranOn[size_t(band)]) << "two threads with number " << number;
      }
    }
  };
  std::thread other(caller, 2u);
  caller(1u);
  other.join();
}

TEST(BandPool, OneThreadRunsEveryBandOnTheCaller) {
  BandPool pool(1);
  std::vector<int> runs(9, 0);
  pool.Run(9, [&](int32_t band, int32_t thread) {
    EXPECT_EQ(thread, 0);
    ++runs[size_t(band)];
  });
  EXPECT_EQ(runs, std::vector<int>(9, 1));
}

// The default: as many threads as the CPUs of the affinity mask (taskset -c 0 gives one).
TEST(BandPool, DefaultThreadsAreTheCpusTheProcessMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      allowed.push_back(cpu);
    }
  }
  ASSERT_FALSE(allowed.empty());
  for (size_t count : {size_t{1}, size_t{2}, allowed.size()}) {
    if (count > allowed.size()) {
      continue;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < count; ++i) {
      CPU_SET(allowed[i], &set);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
    EXPECT_EQ(UsableCpuCount(), int32_t(std::min<size_t>(count, kMaxBandThreads)));
  }
  sched_setaffinity(0, sizeof(saved), &saved);
}

}  // namespace
}  // namespace tarvilo
