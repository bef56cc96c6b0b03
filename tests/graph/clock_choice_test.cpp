// Which clock a graph runs on: a renderer's own (a sound device's), else the system clock,
// unless the application set one; and a clock that reads another time than the system's.
#include <gtest/gtest.h>

#include <atomic>

#include "graph_rig.h"
#include "platform/com_ptr.h"

namespace tarvilo::test {
namespace {

// A sink whose renderer offers a clock, as a sound device's does, and that notes the clock
// each Run brings.
class ClockSink final : public graph::SampleSink {
 public:
  ClockSink() {
    TarviloCreateClock([] { return REFERENCE_TIME{1}; }, clock_.Out());
  }
  HRESULT OnSample(const AM_MEDIA_TYPE&, IMediaSample*) override { return S_OK; }
  void OnRun(REFERENCE_TIME, IReferenceClock* clock) override { runClock_ = clock; }
  HRESULT RendererInterface(REFIID riid, void** object) override {
    return riid == IID_IReferenceClock ? clock_->QueryInterface(riid, object) : E_NOINTERFACE;
  }
  IReferenceClock* Clock() const { return clock_.Get(); }
  IReferenceClock* RunClock() const { return runClock_; }

 private:
  ComPtr<IReferenceClock> clock_;
  std::atomic<IReferenceClock*> runClock_{nullptr};
};

StreamConfig Frames(int count) {
  StreamConfig config;
  config.frames = count;
  return config;
}

ComPtr<IReferenceClock> SyncSourceOf(Rig& rig) {
  ComPtr<IMediaFilter> filter = QueryAs<IMediaFilter>(rig.graph, IID_IMediaFilter);
  ComPtr<IReferenceClock> clock;
  EXPECT_TRUE(filter);
  if (filter) {
    EXPECT_EQ(filter->GetSyncSource(clock.Out()), S_OK);
  }
  return clock;
}

TEST(ClockChoice, ARendererWithAClockTimesTheGraphElseTheSystemClock) {
  Rig plain({Frames(3)});
  ASSERT_EQ(plain.control->Pause(), S_OK);
  ComPtr<IReferenceClock> system = SyncSourceOf(plain);
  ASSERT_TRUE(system);
  REFERENCE_TIME now = 0;
  ASSERT_TRUE(SUCCEEDED(system->GetTime(&now)));
  EXPECT_GT(now, 1);

  auto sink = std::make_shared<ClockSink>();
  StreamConfig audio;
  audio.audio = true;
  VideoRendererOptions video;
  video.sink = sink;
  Rig timed({audio, Frames(3)}, video);  // the clock is the second renderer's
  ASSERT_EQ(timed.control->Run(), S_OK);
  EXPECT_EQ(SyncSourceOf(timed).Get(), sink->Clock());
  EXPECT_EQ(sink->RunClock(), sink->Clock());
  ASSERT_EQ(timed.control->Stop(), S_OK);

  // The application's choice, none included, holds until it asks for the default again.
  ComPtr<IMediaFilter> filter = QueryAs<IMediaFilter>(timed.graph, IID_IMediaFilter);
  ASSERT_EQ(filter->SetSyncSource(system.Get()), S_OK);
  ASSERT_EQ(timed.control->Run(), S_OK);
  EXPECT_EQ(sink->RunClock(), system.Get());
  ASSERT_EQ(timed.control->Stop(), S_OK);
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(timed.control->Run(), S_OK);
  EXPECT_EQ(sink->RunClock(), nullptr);
  LONG code = 0;
  EXPECT_EQ(timed.events->WaitForCompletion(10000, &code), S_OK);  // as fast as it goes
  ASSERT_EQ(timed.control->Stop(), S_OK);
  ASSERT_EQ(timed.graph->SetDefaultSyncSource(), S_OK);
  EXPECT_EQ(SyncSourceOf(timed).Get(), sink->Clock());

  // The clock leaves with its renderer.
  ASSERT_EQ(timed.graph->RemoveFilter(timed.renderers[1]), S_OK);
  ComPtr<IReferenceClock> after = SyncSourceOf(timed);
  ASSERT_TRUE(after);
  EXPECT_NE(after.Get(), sink->Clock());
}

TEST(ClockChoice, AClockOnAnotherTimeAdvisesWhenThatTimeComes) {
  static std::atomic<REFERENCE_TIME> time{1000};
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(TarviloCreateClock([] { return time.load(); }, clock.Out()), S_OK);
  REFERENCE_TIME now = 0;
  ASSERT_TRUE(SUCCEEDED(clock->GetTime(&now)));
  EXPECT_EQ(now, 1000);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(1000, 500, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  // The time stands still: nothing is due, however long the wait.
  EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
  time = 1600;
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  ASSERT_EQ(clock->AdvisePeriodic(2000, 100, reinterpret_cast<HSEMAPHORE>(event), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
  time = 2050;
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  CloseHandle(event);
}

}  // namespace
}  // namespace tarvilo::test
