#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "graph/renderer.h"
#include "graph_rig.h"

namespace tarvilo::test {
namespace {

using Event = RecordingSink::Event;

// Keeps every sample it is given until told to let go.
class HoldingSink final : public graph::SampleSink {
 public:
  HRESULT OnSample(const AM_MEDIA_TYPE&, IMediaSample* sample) override {
    std::lock_guard lock(lock_);
    if (!holding_)
      return S_OK;
    sample->AddRef();
    held_.push_back(sample);
    changed_.notify_all();
    return S_OK;
  }
  // Lets go of everything and keeps nothing from now on.
  void StopHolding() {
    {
      std::lock_guard lock(lock_);
      holding_ = false;
    }
    LetGo();
  }
  bool WaitForHeld(size_t count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, 10s, [&] { return held_.size() >= count; });
  }
  void LetGo() {
    std::vector<IMediaSample*> held;
    {
      std::lock_guard lock(lock_);
      held.swap(held_);
    }
    for (IMediaSample* sample : held)
      sample->Release();
  }
  ~HoldingSink() override { LetGo(); }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<IMediaSample*> held_;
  bool holding_ = true;
};

// The restarted worker announces its segment after it acknowledged the command.
bool WaitForSegment(RecordingSink& sink, size_t count = 1) {
  for (int i = 0; i < 10000 && sink.Segments().size() < count; ++i)
    std::this_thread::sleep_for(1ms);
  return sink.Segments().size() >= count;
}

StreamConfig Frames(int count) {
  StreamConfig config;
  config.frames = count;
  return config;
}

TEST(Streaming, PauseRunStopAndRestart) {
  Rig rig({Frames(5)});
  TestStream* stream = rig.Stream(0);
  RecordingSink& sink = *rig.sinks[0];

  ASSERT_EQ(rig.control->Pause(), S_OK);
  EXPECT_EQ(stream->threadCreates, 1);
  // Paused: the segment is announced and the first sample waits in the renderer.
  ASSERT_TRUE(WaitForSegment(sink));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sink.Samples().size(), 0u);
  ASSERT_EQ(sink.Segments().size(), 1u);
  EXPECT_EQ(sink.Segments()[0].start, 0);
  EXPECT_EQ(sink.Segments()[0].stop, 5 * 400000);

  ASSERT_EQ(rig.control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  std::vector<RecordingSink::Sample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(samples[i].start, i * 400000);
    EXPECT_EQ(samples[i].stop, (i + 1) * 400000);
    EXPECT_TRUE(samples[i].syncPoint);
    ASSERT_FALSE(samples[i].bytes.empty());
    EXPECT_EQ(samples[i].bytes.front(), i);
  }
  EXPECT_EQ(sink.EndsOfStream(), 1);
  EXPECT_EQ(rig.NextEvent(), EC_COMPLETE);

  ASSERT_EQ(rig.control->Stop(), S_OK);
  EXPECT_EQ(stream->threadDestroys, 1);
  EXPECT_FALSE(stream->ThreadExists());

  // Again from the start, on a new worker.
  sink.Clear();
  ASSERT_EQ(rig.control->Run(), S_OK);
  ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  samples = sink.Samples();
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_EQ(samples[0].start, 0);
  EXPECT_EQ(samples[0].bytes.front(), 0);
  EXPECT_EQ(stream->threadCreates, 2);
  ASSERT_EQ(rig.control->Stop(), S_OK);
  EXPECT_EQ(stream->threadDestroys, 2);
}

TEST(Streaming, FailedThreadCreationIsReturnedAndLeavesNoWorker) {
  StreamConfig config = Frames(5);
  config.threadCreateResult = E_ACCESSDENIED;
  Rig rig({config});
  EXPECT_EQ(rig.control->Run(), E_ACCESSDENIED);
  OAFilterState state = -1;
  rig.control->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_FALSE(rig.Stream(0)->ThreadExists());
  EXPECT_EQ(rig.control->Stop(), S_OK);
  EXPECT_TRUE(rig.sinks[0]->Samples().empty());
}

TEST(Streaming, StopWhileTheWorkerWaitsForABuffer) {
  auto holder = std::make_shared<HoldingSink>();
  VideoRendererOptions options;
  options.sink = holder;
  Rig rig({Frames(50)}, options);  // one buffer, kept by the sink
  ASSERT_EQ(rig.control->Run(), S_OK);
  ASSERT_TRUE(holder->WaitForHeld(1));
  // The worker now waits in GetBuffer; stopping decommits and ends it.
  auto stopped = std::async(std::launch::async, [&] { return rig.control->Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "Stop hung";
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_FALSE(rig.Stream(0)->ThreadExists());
  EXPECT_EQ(rig.Stream(0)->threadDestroys, 1);
  holder->LetGo();
}

TEST(Streaming, ErrorsEndTheStreamWithErrorAbort) {
  // A failing FillBuffer: end of stream downstream, then EC_ERRORABORT with its code.
  StreamConfig config = Frames(10);
  config.failAtFrame = 3;
  config.failure = MakeHResult(0x80041234);
  Rig rig({config});
  ASSERT_EQ(rig.control->Run(), S_OK);
  LONG_PTR param = 0;
  LONG code = 0;
  while ((code = rig.NextEvent(&param)) != 0 && code != EC_ERRORABORT) {
  }
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(static_cast<HRESULT>(param), config.failure);
  EXPECT_EQ(rig.sinks[0]->Samples().size(), 3u);
  EXPECT_EQ(rig.sinks[0]->EndsOfStream(), 1);

  // A sink that fails: the renderer reports it and takes nothing more.
  Rig refused({Frames(10)});
  refused.sinks[0]->FailSamplesWith(E_OUTOFMEMORY);
  ASSERT_EQ(refused.control->Run(), S_OK);
  LONG completion = 0;
  ASSERT_EQ(refused.events->WaitForCompletion(10000, &completion), S_OK);
  EXPECT_EQ(completion, EC_ERRORABORT);
  EXPECT_EQ(refused.sinks[0]->Samples().size(), 1u);
}

TEST(Streaming, SeekFlushesAndStartsANewSegment) {
  Rig rig({Frames(50)});
  RecordingSink& sink = *rig.sinks[0];
  ASSERT_EQ(rig.control->Pause(), S_OK);
  ASSERT_TRUE(WaitForSegment(sink));

  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(rig.Stream(0)->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)),
            S_OK);
  LONGLONG start = 10000000;  // 1 s: frame 25
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  seeking->Release();
  ASSERT_EQ(rig.control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);

  const std::vector<Event> events = sink.Events();
  const std::vector<Event> head(events.begin(), events.begin() + 4);
  EXPECT_EQ(head, (std::vector<Event>{Event::kSegment, Event::kBeginFlush, Event::kEndFlush,
                                      Event::kSegment}));
  ASSERT_EQ(sink.Segments().size(), 2u);
  EXPECT_EQ(sink.Segments()[1].start, 10000000);
  EXPECT_EQ(sink.Segments()[1].stop, 50 * 400000);
  EXPECT_EQ(sink.Segments()[1].rate, 1.0);
  const std::vector<RecordingSink::Sample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 25u);  // the sample held before the seek was flushed
  EXPECT_EQ(samples[0].start, 0);  // times count from the new start
  EXPECT_EQ(samples[0].bytes.front(), 25);
}

TEST(Streaming, SeekingTheGraphChangingStartAndStopRestartsTwice) {
  Rig rig({Frames(50)});
  RecordingSink& sink = *rig.sinks[0];
  ASSERT_EQ(rig.control->Pause(), S_OK);
  ASSERT_TRUE(WaitForSegment(sink));
  LONGLONG start = 4 * 400000, stop = 20 * 400000;
  ASSERT_EQ(rig.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                      AM_SEEKING_AbsolutePositioning),
            S_OK);
  EXPECT_EQ(sink.Flushes(), 2);
  ASSERT_TRUE(WaitForSegment(sink, 3));
  ASSERT_EQ(sink.Segments().size(), 3u);
  EXPECT_EQ(sink.Segments()[2].start, 4 * 400000);
  EXPECT_EQ(sink.Segments()[2].stop, 20 * 400000);
  LONGLONG duration = 0;
  EXPECT_EQ(rig.seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 50 * 400000);
  // The stop position only travels in the segment: the stream runs to its end.
  ASSERT_EQ(rig.control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(sink.Samples().size(), 46u);
}

TEST(Streaming, SeekingAStoppedGraphAppliesAtTheNextRun) {
  Rig rig({Frames(10)});
  LONGLONG start = 2 * 400000;
  ASSERT_EQ(rig.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  EXPECT_TRUE(rig.sinks[0]->Events().empty());
  ASSERT_EQ(rig.control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
  ASSERT_EQ(rig.sinks[0]->Segments().size(), 1u);
  EXPECT_EQ(rig.sinks[0]->Segments()[0].start, 2 * 400000);
  const std::vector<RecordingSink::Sample> samples = rig.sinks[0]->Samples();
  ASSERT_EQ(samples.size(), 8u);
  EXPECT_EQ(samples[0].start, 0);
  EXPECT_EQ(samples[0].bytes.front(), 2);
}

// A player that loops or scrubs after the end: the worker had left its fill loop at the end
// of stream, and a seek on the running graph must start the stream again with a new
// completion.
TEST(Streaming, SeekAfterTheEndWhileRunningPlaysAgain) {
  StreamConfig audio;
  audio.audio = true;
  audio.frames = 6;
  audio.buffers = 4;
  Rig rig({Frames(8), audio});
  ASSERT_EQ(rig.control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
  ASSERT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(rig.NextEvent(), EC_COMPLETE);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    LONGLONG start = 2 * 400000;
    if (round == 1) {
      ASSERT_EQ(rig.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0),
                S_OK);
    } else {
      // Straight on each pin, as an application that holds the pins' seeking does.
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(rig.Stream(i)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0),
                  S_OK);
      }
    }
    EXPECT_EQ(rig.NextEvent(), EC_COMPLETE);
    ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    for (size_t i = 0; i < rig.sinks.size(); ++i) {
      SCOPED_TRACE(i);
      const RecordingSink& sink = *rig.sinks[i];
      const size_t frames = i == 0 ? 8 : 6;
      EXPECT_TRUE(rig.sinks[i]->WaitForEndOfStream(round + 1, 10s));
      const std::vector<RecordingSink::Sample> samples = sink.Samples();
      ASSERT_EQ(samples.size(), frames + static_cast<size_t>(round) * (frames - 2));
      const RecordingSink::Sample& first = samples[samples.size() - (frames - 2)];
      EXPECT_EQ(first.start, 0);
      EXPECT_EQ(first.bytes.front(), 2);
      EXPECT_EQ(samples.back().bytes.front(), frames - 1);
    }
  }
}

TEST(Streaming, CompleteOnlyOnceEveryRendererFinished) {
  StreamConfig audio;
  audio.audio = true;
  audio.frames = 5;
  audio.buffers = 4;
  auto holder = std::make_shared<HoldingSink>();
  VideoRendererOptions options;
  options.sink = holder;
  Rig rig({Frames(5), audio}, options);
  ASSERT_EQ(rig.control->Run(), S_OK);
  ASSERT_TRUE(rig.sinks[1]->WaitForEndOfStream(1, 10s));  // audio is done
  ASSERT_TRUE(holder->WaitForHeld(1));                    // video is stuck
  LONG code = 0;
  EXPECT_EQ(rig.events->WaitForCompletion(100, &code), E_ABORT);
  holder->StopHolding();
  ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
}

TEST(Streaming, RealtimeRendererKeepsToTheClock) {
  StreamConfig config = Frames(6);
  config.frameTime = 300000;  // 30 ms: the last frame is due 150 ms after the start
  VideoRendererOptions options;
  options.realtime = true;
  Rig rig({config}, options);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(rig.control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  EXPECT_EQ(rig.sinks[0]->Samples().size(), 6u);
  LONGLONG position = 0;
  EXPECT_EQ(rig.seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_GE(position, 150 * 10000);
}

// Takes its time over the first picture it is given at or after a start time (on a loaded
// machine the one at that time may already come late and be dropped), so that the ones after
// it come late; keeps the start times of what it was given and of what was dropped.
class SlowSink final : public graph::SampleSink {
 public:
  SlowSink(REFERENCE_TIME slowAt, std::chrono::milliseconds delay)
      : slowAt_(slowAt), delay_(delay) {}
  HRESULT OnSample(const AM_MEDIA_TYPE&, IMediaSample* sample) override {
    const REFERENCE_TIME start = StartOf(sample);
    Note(start, false);
    if (start >= slowAt_ && !stalled_.exchange(true))
      std::this_thread::sleep_for(delay_);
    return S_OK;
  }
  void OnDropped(const AM_MEDIA_TYPE&, IMediaSample* sample, REFERENCE_TIME lateness) override {
    EXPECT_GT(lateness, 0);
    Note(StartOf(sample), true);
  }
  bool Stalled() const { return stalled_; }
  // In stream order: true for each dropped picture.
  std::vector<bool> Dropped() {
    std::lock_guard lock(lock_);
    std::vector<bool> order;
    REFERENCE_TIME last = -1;
    for (const auto& [start, dropped] : seen_) {
      EXPECT_GT(start, last);  // every picture once, in order
      last = start;
      order.push_back(dropped);
    }
    return order;
  }

 private:
  static REFERENCE_TIME StartOf(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    return start;
  }
  void Note(REFERENCE_TIME start, bool dropped) {
    std::lock_guard lock(lock_);
    seen_.emplace_back(start, dropped);
  }
  const REFERENCE_TIME slowAt_;
  const std::chrono::milliseconds delay_;
  std::atomic<bool> stalled_{false};
  std::mutex lock_;
  std::vector<std::pair<REFERENCE_TIME, bool>> seen_;
};

TEST(Streaming, RealtimeRendererDropsLatePictures) {
  struct Case {
    REFERENCE_TIME dropLaterThan;
    std::chrono::milliseconds stall;  // at the first picture shown from the third on
    bool drops;
  };
  // 40 pictures of 10 ms. A stall of 100 ms makes the next pictures late; without a limit
  // all are shown however late; a long stall still shows one picture in every few.
  for (const Case& c :
       {Case{50000, 100ms, true}, Case{0, 100ms, false}, Case{50000, 600ms, true}}) {
    SCOPED_TRACE(testing::Message() << c.dropLaterThan << " " << c.stall.count());
    StreamConfig config = Frames(40);
    config.frameTime = 100000;
    config.buffers = 4;
    auto sink = std::make_shared<SlowSink>(2 * config.frameTime, c.stall);
    VideoRendererOptions options;
    options.realtime = true;
    options.dropLaterThan = c.dropLaterThan;
    options.sink = sink;
    Rig rig({config}, options);
    ASSERT_EQ(rig.control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(rig.events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    const std::vector<bool> dropped = sink->Dropped();
    ASSERT_EQ(dropped.size(), 40u);
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), true) > 0, c.drops);
    EXPECT_TRUE(sink->Stalled());  // a picture from the third on was shown, and took long
    int inARow = 0;
    for (bool d : dropped) {
      inARow = d ? inARow + 1 : 0;
      EXPECT_LE(inARow, graph::kMaxDropsInARow);
    }
  }
}

TEST(Streaming, SystemClockAdvises) {
  IReferenceClock* clock = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                             reinterpret_cast<void**>(&clock)),
            S_OK);
  REFERENCE_TIME first = 0, second = 0;
  clock->GetTime(&first);
  clock->GetTime(&second);
  EXPECT_GE(second, first);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(second, 20 * 10000, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  REFERENCE_TIME after = 0;
  clock->GetTime(&after);
  EXPECT_GE(after, second + 20 * 10000);
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);  // a one-shot advise is gone once signalled
  ASSERT_EQ(clock->AdvisePeriodic(after, 5 * 10000, reinterpret_cast<HSEMAPHORE>(event), &cookie),
            S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  EXPECT_EQ(clock->AdviseTime(0, -1, reinterpret_cast<HEVENT>(event), &cookie), E_INVALIDARG);
  clock->Release();
  CloseHandle(event);
}

TEST(Streaming, SeveralGraphsAtOnce) {
  constexpr int kGraphs = 4;
  std::vector<std::future<size_t>> runs;
  for (int g = 0; g < kGraphs; ++g) {
    runs.push_back(std::async(std::launch::async, [g] {
      StreamConfig audio;
      audio.audio = true;
      audio.frames = 30 + g;
      audio.buffers = 4;
      Rig rig({Frames(20 + g), audio});
      for (int round = 0; round < 2; ++round) {
        if (rig.control->Run() != S_OK)
          return size_t{0};
        LONG code = 0;
        if (rig.events->WaitForCompletion(20000, &code) != S_OK || code != EC_COMPLETE) {
          return size_t{0};
        }
        rig.control->Stop();
      }
      return rig.sinks[0]->Samples().size() + rig.sinks[1]->Samples().size();
    }));
  }
  for (int g = 0; g < kGraphs; ++g)
    EXPECT_EQ(runs[g].get(), 2u * (50 + 2 * g)) << g;
}

// Waits in OnEndOfStream until let go or stopped, as a sound device playing out does.
class DrainingSink final : public graph::SampleSink {
 public:
  HRESULT OnSample(const AM_MEDIA_TYPE&, IMediaSample*) override { return S_OK; }
  void OnEndOfStream() override {
    std::unique_lock lock(lock_);
    draining_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return drained_ || stopped_; });
  }
  void OnPause() override {
    std::lock_guard lock(lock_);
    stopped_ = false;
  }
  void OnStop() override {
    std::lock_guard lock(lock_);
    stopped_ = true;
    changed_.notify_all();
  }
  bool WaitForDraining() {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, 10s, [&] { return draining_; });
  }
  void Drain() {
    std::lock_guard lock(lock_);
    drained_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool draining_ = false, drained_ = false, stopped_ = false;
};

TEST(Streaming, SinksHearOfEveryStateChange) {
  using Change = RecordingSink::StateChange;
  Rig rig({Frames(10)});
  ASSERT_EQ(rig.control->Pause(), S_OK);
  ASSERT_EQ(rig.control->Run(), S_OK);
  ASSERT_EQ(rig.control->Pause(), S_OK);
  ASSERT_EQ(rig.control->Run(), S_OK);
  ASSERT_EQ(rig.control->Stop(), S_OK);
  const std::vector<Change> changes = rig.sinks[0]->StateChanges();
  std::vector<Change::Kind> kinds;
  for (const Change& change : changes)
    kinds.push_back(change.kind);
  EXPECT_EQ(kinds, (std::vector<Change::Kind>{Change::kPause, Change::kRun, Change::kPause,
                                              Change::kRun, Change::kStop}));
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_TRUE(changes[1].clock && changes[3].clock);
  // Stream time goes on across the pause: the second start is not before the first.
  EXPECT_GE(changes[3].start, changes[1].start);
}

TEST(Streaming, TheGraphCompletesOnceTheSinkHasPlayedOut) {
  auto draining = std::make_shared<DrainingSink>();
  VideoRendererOptions options;
  options.sink = draining;
  Rig rig({Frames(3)}, options);
  ASSERT_EQ(rig.control->Run(), S_OK);
  ASSERT_TRUE(draining->WaitForDraining());
  EXPECT_EQ(rig.NextEvent(nullptr, 200), 0);
  draining->Drain();
  LONG code = 0;
  ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);

  // Stop lets the sink go without waiting for the sound, and nothing completes.
  auto stopped = std::make_shared<DrainingSink>();
  options.sink = stopped;
  Rig stopping({Frames(3)}, options);
  ASSERT_EQ(stopping.control->Run(), S_OK);
  ASSERT_TRUE(stopped->WaitForDraining());
  auto stop = std::async(std::launch::async, [&] { return stopping.control->Stop(); });
  ASSERT_EQ(stop.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stop.get(), S_OK);
  EXPECT_EQ(stopping.NextEvent(nullptr, 100), 0);
}

}  // namespace
}  // namespace tarvilo::test
