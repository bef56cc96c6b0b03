// Hundreds of random position changes, pauses, runs and stops on a graph that plays video and
// sound, from a thread of their own; then the movie must still play to completion, every
// segment's first sample must start near 0, and no thread may be left behind. Several graphs
// playing in one process at once share the colour and clamp tables and the QuickTime runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "movie_writer.h"
#include "platform/quicktime.h"
#include "play_rig.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;
using tarvilo::graph::RecordingSink;

const int kEnvironment = (InstallEnvironment(), 0);

constexpr int kFrames = 150;      // 32 x 16 raw pictures, 20 units at 600 a second: 5 s
constexpr int kSoundRate = 8000;  // 16-bit stereo, 5 s
constexpr REFERENCE_TIME kFrame100ns = 333333;
constexpr REFERENCE_TIME kDuration100ns = 50000000;

// Threads of the process once a first graph has played and gone: what the process keeps for
// itself (a sanitizer's own thread among them) is not counted against the graphs.
int SettledThreadCount(const std::string& path) {
  {
    PlayRig warmUp(path);
    warmUp.ConnectAll();
    EXPECT_EQ(warmUp.RunToCompletion(30s), EC_COMPLETE);
  }
  std::this_thread::sleep_for(50ms);
  return ThreadCount();
}

// Whether the QuickTime runtime is started right now: every filter's starts must have been
// ended once the last filter has gone.
bool QuickTimeStarted() {
  int32_t version = 0;
  return Gestalt(gestaltQuickTime, &version) != qtmlUninitialized;
}

std::string StressMovie() {
  moviewriter::MovieSpec movie;
  movie.tracks.push_back(moviewriter::RawVideoTrack(moviewriter::kYuvs, 32, 16, kFrames, 600, 20));
  movie.tracks.push_back(moviewriter::PcmSoundTrack(moviewriter::kTwos, 2, kSoundRate,
                                                    moviewriter::KnownPcm(2, kSoundRate * 5), 800));
  return WriteFixture("stress.mov", moviewriter::WriteMovie(movie));
}

// After every new segment that begins inside the stream, the first sample (unless another
// flush comes first) starts within one picture of 0.
void ExpectSegmentsStartNearZero(const RecordingSink& sink, REFERENCE_TIME tolerance,
                                 int* checked) {
  const auto events = sink.Events();
  const auto samples = sink.Samples();
  const auto segments = sink.Segments();
  size_t sample = 0, segment = 0;
  bool waiting = false;
  REFERENCE_TIME segmentStart = 0;
  for (RecordingSink::Event event : events) {
    switch (event) {
      case RecordingSink::Event::kSegment:
        segmentStart = segments[segment++].start;
        waiting = segmentStart < kDuration100ns - kFrame100ns;
        break;
      case RecordingSink::Event::kBeginFlush:
        waiting = false;
        break;
      case RecordingSink::Event::kSample:
        if (waiting) {
          EXPECT_LE(std::llabs(samples[sample].start), tolerance)
              << "segment from " << segmentStart << " begins at " << samples[sample].start;
          ++*checked;
          waiting = false;
        }
        ++sample;
        break;
      default:
        break;
    }
  }
}

TEST(SeekStress, RandomSeeksPausesRunsAndStopsThenPlayToTheEnd) {
  const std::string path = StressMovie();
  const int threadsBefore = SettledThreadCount(path);
  int seeks = 0, checked = 0;
  {
    PlayRig rig(path);
    ASSERT_EQ(rig.LoadResult(), S_OK);
    ASSERT_EQ(rig.ConnectAll(), 2);
    ASSERT_EQ(rig.Run(), S_OK);

    std::thread driver([&] {
      std::mt19937 random(20261222);
      for (int i = 0; i < 400; ++i) {
        const int action = int(random() % 20);
        if (action < 16) {
          Branch& branch = rig.Branches()[random() % 2];
          LONGLONG start = LONGLONG(random() % (kDuration100ns + kDuration100ns / 10));
          EXPECT_EQ(branch.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                                 AM_SEEKING_NoPositioning),
                    S_OK);
          ++seeks;
        } else if (action < 18) {
          EXPECT_EQ(rig.Pause(), S_OK);
        } else if (action == 18) {
          EXPECT_EQ(rig.Run(), S_OK);
        } else {
          EXPECT_EQ(rig.Stop(), S_OK);
          EXPECT_EQ(rig.Run(), S_OK);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      }
    });
    driver.join();

    for (Branch& branch : rig.Branches()) {
      ExpectSegmentsStartNearZero(
          *branch.sink, branch.name == "Video" ? kFrame100ns : kFrame100ns / 10, &checked);
    }
    // From the start once more, to the end: both streams complete.
    ASSERT_EQ(rig.Stop(), S_OK);
    for (Branch& branch : rig.Branches()) {
      branch.sink->Clear();
      LONGLONG start = 0;
      ASSERT_EQ(branch.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning),
                S_OK);
    }
    EXPECT_EQ(rig.RunToCompletion(30s), EC_COMPLETE);
    for (Branch& branch : rig.Branches()) {
      EXPECT_EQ(branch.sink->EndsOfStream(), 1) << branch.name;
      const auto samples = branch.sink->Samples();
      ASSERT_FALSE(samples.empty()) << branch.name;
      EXPECT_EQ(samples.front().start, 0) << branch.name;
      if (branch.name == "Video") {
        EXPECT_EQ(samples.size(), size_t(kFrames));
      }
    }
  }
  EXPECT_FALSE(QuickTimeStarted());
  std::printf("[stress] %d seeks survived, %d segment starts checked\n", seeks, checked);
  EXPECT_GT(checked, 50);
  // Every streaming thread has ended with its graph.
  for (int i = 0; i < 100 && ThreadCount() > threadsBefore; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(ThreadCount(), threadsBefore);
}

TEST(SeekStress, SeveralGraphsPlayAtOnce) {
  const std::string path = StressMovie();
  const int threadsBefore = SettledThreadCount(path);
  std::atomic<int> completed{0};
  std::vector<std::thread> players;
  for (int p = 0; p < 4; ++p) {
    players.emplace_back([&, p] {
      for (int round = 0; round < 3; ++round) {
        PlayRig rig(path);
        ASSERT_EQ(rig.LoadResult(), S_OK);
        // Each graph its own colour space, so that several conversions are set up at once.
        VideoRendererOptions video;
        const GUID* subtypes[] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_RGB32,
                                  &MEDIASUBTYPE_RGB565};
        video.subtypes = {*subtypes[p]};
        ASSERT_EQ(rig.ConnectAll(video), 2);
        ASSERT_EQ(rig.RunToCompletion(60s), EC_COMPLETE);
        for (Branch& branch : rig.Branches()) {
          if (branch.name == "Video") {
            EXPECT_EQ(branch.sink->Samples().size(), size_t(kFrames));
          }
        }
        ++completed;
      }
    });
  }
  for (std::thread& player : players) {
    player.join();
  }
  EXPECT_EQ(completed.load(), 12);
  EXPECT_FALSE(QuickTimeStarted());
  for (int i = 0; i < 100 && ThreadCount() > threadsBefore; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(ThreadCount(), threadsBefore);
}

}  // namespace
}  // namespace reliability
