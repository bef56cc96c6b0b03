// The process's CPUs as the affinity mask reports them, under masks set the way taskset sets
// them (on the calling thread, which the process's later threads inherit).
#include <gtest/gtest.h>
#include <sched.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "platform/win32.h"

namespace {

// Restores the calling thread's CPUs when the test ends.
class AffinityGuard {
 public:
  AffinityGuard() { EXPECT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0); }
  ~AffinityGuard() { sched_setaffinity(0, sizeof(saved), &saved); }
  AffinityGuard(const AffinityGuard&) = delete;
  AffinityGuard& operator=(const AffinityGuard&) = delete;
  const cpu_set_t& Saved() const { return saved; }

 private:
  cpu_set_t saved;
};

// The CPUs below 64 that the thread may run on now.
std::vector<int> AllowedCpus(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      cpus.push_back(cpu);
    }
  }
  return cpus;
}

TEST(ProcessAffinity, MaskFollowsTheCpusTheProcessMayUse) {
  AffinityGuard guard;
  const std::vector<int> allowed = AllowedCpus(guard.Saved());
  ASSERT_FALSE(allowed.empty());
  // One CPU, the first and last two allowed (where there are two), then all of them again.
  std::vector<std::vector<int>> masks = {{allowed.front()}, {allowed.back()}};
  if (allowed.size() >= 2) {
    masks.push_back({allowed[0], allowed[1]});
  }
  masks.push_back(allowed);
  for (const std::vector<int>& cpus : masks) {
    cpu_set_t set;
    CPU_ZERO(&set);
    DWORD_PTR expected = 0;
    for (int cpu : cpus) {
      CPU_SET(cpu, &set);
      expected |= DWORD_PTR{1} << cpu;
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    EXPECT_EQ(processMask, expected) << cpus.size() << " CPUs";
    EXPECT_EQ(systemMask & processMask, processMask);
    EXPECT_GE(std::popcount(static_cast<uint64_t>(systemMask)),
              std::popcount(static_cast<uint64_t>(processMask)));
  }
}

TEST(ProcessAffinity, BadArgumentsFailWithTheirErrors) {
  DWORD_PTR processMask = 7;
  DWORD_PTR systemMask = 7;
  SetLastError(0);
  EXPECT_FALSE(GetProcessAffinityMask(GetCurrentProcess(), nullptr, &systemMask));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Only the current process has a handle here.
  EXPECT_FALSE(GetProcessAffinityMask(nullptr, &processMask, &systemMask));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(processMask, 7u);
  EXPECT_EQ(systemMask, 7u);
}

}  // namespace
