// Seeks and state changes from different threads at once: one thread seeks, one changes the
// rate and the stop position, one runs, pauses and stops the graph, and a watchdog ends the
// process when no thread has got anywhere for a while (a hang, which this race used to be).
// TARVILO_STRESS_ROUNDS and TARVILO_STRESS_SEED make it a longer or different storm.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "movie_writer.h"
#include "play_rig.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;

const int kEnvironment = (InstallEnvironment(), 0);

constexpr int kFrames = 60;  // 32 x 16 raw pictures, 20 units at 600 a second: 2 s
constexpr int kSoundRate = 8000;
constexpr REFERENCE_TIME kDuration100ns = 20000000;

long EnvironmentNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) {
    return fallback;
  }
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return (*end == 0 && value > 0) ? value : fallback;
}

std::string RaceMovie() {
  moviewriter::MovieSpec movie;
  movie.tracks.push_back(moviewriter::RawVideoTrack(moviewriter::kYuvs, 32, 16, kFrames, 600, 20));
  movie.tracks.push_back(moviewriter::PcmSoundTrack(moviewriter::kTwos, 2, kSoundRate,
                                                    moviewriter::KnownPcm(2, kSoundRate * 2), 800));
  return WriteFixture("race.mov", moviewriter::WriteMovie(movie));
}

// Ends the process with a message when one of the threads' step counts stands still for
// `limit`: a hung call never returns, so a failed expectation could never report it. (The
// other threads may well go on while one hangs.)
class Watchdog {
 public:
  static constexpr int kThreads = 3;
  using Steps = std::array<std::atomic<long>, kThreads>;

  Watchdog(const Steps& steps, std::chrono::seconds limit)
      : thread([this, &steps, limit] {
          std::array<long, kThreads> seen{};
          std::array<std::chrono::steady_clock::time_point, kThreads> since;
          since.fill(std::chrono::steady_clock::now());
          while (!done.load()) {
            std::this_thread::sleep_for(50ms);
            const auto now = std::chrono::steady_clock::now();
            for (int i = 0; i < kThreads; ++i) {
              const long count = steps[i].load();
              if (count != seen[i] || count < 0) {
                seen[i] = count;
                since[i] = now;
              } else if (now - since[i] > limit) {
                std::fprintf(stderr, "[watchdog] thread %d: no step for %llds after %ld: hung\n", i,
                             static_cast<long long>(limit.count()), count);
                std::fflush(stderr);
                std::_Exit(3);
              }
            }
          }
        }) {}
  ~Watchdog() {
    done = true;
    thread.join();
  }

 private:
  std::atomic<bool> done{false};
  std::thread thread;
};

TEST(SeekStopRace, SeeksAndRateChangesDuringRunPauseStop) {
  const long rounds = EnvironmentNumber("TARVILO_STRESS_ROUNDS", 300);
  const unsigned seed = static_cast<unsigned>(EnvironmentNumber("TARVILO_STRESS_SEED", 20261225));
  const std::string path = RaceMovie();
  // The threads of the process once a first graph has run and gone: what the process keeps
  // for itself (a sanitizer's own thread among them) is not counted against the storm.
  {
    PlayRig warmUp(path);
    warmUp.ConnectAll();
    EXPECT_EQ(warmUp.Run(), S_OK);
    EXPECT_EQ(warmUp.Stop(), S_OK);
  }
  std::this_thread::sleep_for(50ms);
  const int threadsBefore = ThreadCount();
  // Steps of the seeking, the changing and the controlling thread; -1 once a thread is done.
  Watchdog::Steps steps{};
  {
    PlayRig rig(path);
    ASSERT_EQ(rig.LoadResult(), S_OK);
    ASSERT_EQ(rig.ConnectAll(), 2);
    Watchdog watchdog(steps, 30s);
    std::atomic<bool> controlling{true};

    std::thread seeker([&] {
      std::mt19937 random(seed);
      while (controlling.load()) {
        Branch& branch = rig.Branches()[random() % 2];
        LONGLONG start = LONGLONG(random() % (kDuration100ns + kDuration100ns / 10));
        EXPECT_EQ(branch.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                               AM_SEEKING_NoPositioning),
                  S_OK);
        ++steps[0];
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
      }
      steps[0] = -1;
    });
    std::thread changer([&] {
      std::mt19937 random(seed + 1);
      while (controlling.load()) {
        Branch& branch = rig.Branches()[random() % 2];
        switch (random() % 3) {
          case 0: {
            // The rate is refused or kept at 1.0, never a fault.
            HRESULT hr = branch.seeking->SetRate(random() % 2 ? 1.0 : 2.0);
            EXPECT_TRUE(hr == S_OK || hr == E_INVALIDARG || hr == E_NOTIMPL) << std::hex << hr;
            break;
          }
          case 1: {
            LONGLONG stop = LONGLONG(random() % kDuration100ns) + kDuration100ns / 2;
            EXPECT_EQ(branch.seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                                   AM_SEEKING_AbsolutePositioning),
                      S_OK);
            break;
          }
          default: {
            LONGLONG back = -LONGLONG(random() % 1000000);
            LONGLONG length = kDuration100ns;
            EXPECT_EQ(branch.seeking->SetPositions(&back, AM_SEEKING_RelativePositioning, &length,
                                                   AM_SEEKING_IncrementalPositioning),
                      S_OK);
            break;
          }
        }
        ++steps[1];
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 700));
      }
      steps[1] = -1;
    });

    std::mt19937 random(seed + 2);
    for (long round = 0; round < rounds; ++round) {
      switch (random() % 3) {
        case 0:
          EXPECT_EQ(rig.Run(), S_OK);
          break;
        case 1:
          EXPECT_EQ(rig.Pause(), S_OK);
          break;
        default:
          EXPECT_EQ(rig.Stop(), S_OK);
          break;
      }
      ++steps[2];
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    }
    const long seeks = steps[0].load(), changes = steps[1].load();
    steps[2] = -1;
    controlling = false;
    seeker.join();
    changer.join();

    // The graph still plays from the start to the end.
    ASSERT_EQ(rig.Stop(), S_OK);
    for (Branch& branch : rig.Branches()) {
      LONGLONG start = 0;
      LONGLONG stop = kDuration100ns;
      ASSERT_EQ(branch.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                             AM_SEEKING_AbsolutePositioning),
                S_OK);
      branch.sink->Clear();
    }
    EXPECT_EQ(rig.RunToCompletion(30s), EC_COMPLETE);
    for (Branch& branch : rig.Branches()) {
      EXPECT_EQ(branch.sink->EndsOfStream(), 1) << branch.name;
      if (branch.name == "Video") {
        EXPECT_EQ(branch.sink->Samples().size(), size_t(kFrames));
      }
    }
    std::printf("[race] %ld rounds of run, pause and stop; %ld seeks and %ld changes met them\n",
                rounds, seeks, changes);
  }
  for (int i = 0; i < 100 && ThreadCount() > threadsBefore; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(ThreadCount(), threadsBefore);
}

}  // namespace
}  // namespace reliability
