/*
 * Exercises CSourceSeeking by itself, with no filter, pin or worker thread around it. A derived
 * class logs every change call together with the position stored at that moment, and a counting
 * owner shows where references go. Because the log is one string, a single comparison covers which
 * calls were made, their order and the values they saw. The tests cover the defaults, a table of
 * flag combinations for SetPositions, and the choice of the returned result.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/dshow.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Lives on a test's stack, so Release just counts down and deletes nothing. The count starts at 1
// for the test itself, and QueryInterface refuses everything but still nulls the output.
struct Owner final : IUnknown {
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  LONG refs = 1;
};
#pragma GCC diagnostic pop

// Records the change calls, with the positions they saw.
class RecordingSeeking final : public CSourceSeeking {
 public:
  // The base receives the address of a member that is constructed after it, so the base
  // constructor may store the pointer but must not lock through it.
  explicit RecordingSeeking(IUnknown* owner) : CSourceSeeking("seeking", owner, nullptr, &lock) {}
  HRESULT ChangeStart() override {
    calls += "start(" + std::to_string(m_rtStart) + ") ";
    return startResult;
  }
  HRESULT ChangeStop() override {
    calls += "stop(" + std::to_string(m_rtStop) + ") ";
    return stopResult;
  }
  HRESULT ChangeRate() override {
    calls += "rate ";
    return S_OK;
  }
  CCritSec lock;
  std::string calls;
  // Set by a test to make one change call fail; the call is logged all the same.
  HRESULT startResult = S_OK, stopResult = S_OK;
};

TEST(SourceSeeking, Defaults) {
  Owner owner;
  RecordingSeeking seeking(&owner);
  DWORD caps = 0;
  EXPECT_EQ(seeking.GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, 0x37u);
  LONGLONG value = -1, other = -1;
  EXPECT_EQ(seeking.GetDuration(&value), S_OK);
  EXPECT_EQ(value, 0x3FFFFFFFFFFFFFFF);
  EXPECT_EQ(seeking.GetStopPosition(&value), S_OK);
  EXPECT_EQ(value, 0x3FFFFFFFFFFFFFFF);
  EXPECT_EQ(seeking.GetPositions(&value, &other), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(seeking.GetCurrentPosition(&value), E_NOTIMPL);
  EXPECT_EQ(seeking.GetAvailable(&value, &other), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(other, 0x3FFFFFFFFFFFFFFF);
  EXPECT_EQ(seeking.GetPreroll(&value), S_OK);
  EXPECT_EQ(value, 0);
  double rate = 0;
  EXPECT_EQ(seeking.GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  GUID format{};
  EXPECT_EQ(seeking.GetTimeFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
  // S_FALSE is the "no" here, yet it passes SUCCEEDED, so a caller has to compare with S_OK.
  EXPECT_EQ(seeking.IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
  EXPECT_EQ(seeking.SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
  EXPECT_EQ(seeking.SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  // Two capabilities are asked for and one is held: the answer is S_FALSE, and caps is narrowed to
  // the supported one.
  caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanPlayBackwards;
  EXPECT_EQ(seeking.CheckCapabilities(&caps), S_FALSE);
  EXPECT_EQ(caps, AM_SEEKING_CanSeekAbsolute);

  // Its IUnknown is the owner's.
  seeking.AddRef();
  EXPECT_EQ(owner.refs, 2);
  seeking.Release();
  void* object = nullptr;
  // The interface handed out takes its reference on the owner, from 1 to 2, so the Release at the
  // end gives it back there.
  EXPECT_EQ(seeking.NonDelegatingQueryInterface(IID_IMediaSeeking, &object), S_OK);
  EXPECT_EQ(object, static_cast<IMediaSeeking*>(&seeking));
  EXPECT_EQ(owner.refs, 2);
  seeking.Release();
}

TEST(SourceSeeking, SetPositionsRules) {
  // Relative moves count from the old value of the same position: stop 1000 with -100 gives 900.
  // An incremental stop counts from the start: 100 + 300 = 400. With both given, the start becomes
  // 200 first, so the stop is 200 + 300 = 500. A refused row must leave both positions and the log
  // untouched.
  struct Case {
    const char* what;
    LONGLONG start;
    DWORD startFlags;
    LONGLONG stop;
    DWORD stopFlags;
    HRESULT result;
    const char* calls;
    LONGLONG startAfter, stopAfter;  // from start 100, stop 1000
  } cases[] = {
      {"absolute start", 500, AM_SEEKING_AbsolutePositioning, 0, 0, S_OK, "start(500) ", 500, 1000},
      {"relative start", 50, AM_SEEKING_RelativePositioning, 0, 0, S_OK, "start(150) ", 150, 1000},
      {"start with key-frame flag", 500, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame,
       0, 0, S_OK, "start(500) ", 500, 1000},
      {"incremental start", 5, AM_SEEKING_IncrementalPositioning, 0, 0, E_INVALIDARG, "", 100,
       1000},
      {"start flags without positioning", 5, AM_SEEKING_NoFlush, 0, 0, E_INVALIDARG, "", 100, 1000},
      {"absolute stop", 0, 0, 800, AM_SEEKING_AbsolutePositioning, S_OK, "stop(800) ", 100, 800},
      {"relative stop", 0, 0, -100, AM_SEEKING_RelativePositioning, S_OK, "stop(900) ", 100, 900},
      {"incremental stop", 0, 0, 300, AM_SEEKING_IncrementalPositioning, S_OK, "stop(400) ", 100,
       400},
      {"stop with a non-positioning flag", 0, 0, 300,
       AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame, E_INVALIDARG, "", 100, 1000},
      // Both: stored first, stop changed before start; the stop sees the new start.
      {"both", 200, AM_SEEKING_AbsolutePositioning, 300, AM_SEEKING_IncrementalPositioning, S_OK,
       "stop(500) start(200) ", 200, 500},
      {"neither", 0, 0, 0, 0, S_OK, "", 100, 1000},
      // A relative move past the largest time stops there instead of wrapping.
      {"relative start past the end", MAX_TIME, AM_SEEKING_RelativePositioning, 0, 0, S_OK,
       "start(9223372036854775807) ", MAX_TIME, 1000},
  };
  // Each row gets a fresh object, so a failed row cannot disturb the following ones.
  for (const Case& c : cases) {
    Owner owner;
    RecordingSeeking seeking(&owner);
    LONGLONG start = 100, stop = 1000;
    ASSERT_EQ(seeking.SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                   AM_SEEKING_AbsolutePositioning),
              S_OK);
    // The setup call above logged its own stop and start changes; they must not count for the row.
    seeking.calls.clear();
    start = c.start;
    stop = c.stop;
    EXPECT_EQ(seeking.SetPositions(&start, c.startFlags, &stop, c.stopFlags), c.result) << c.what;
    EXPECT_EQ(seeking.calls, c.calls) << c.what;
    LONGLONG startAfter = 0, stopAfter = 0;
    seeking.GetPositions(&startAfter, &stopAfter);
    EXPECT_EQ(startAfter, c.startAfter) << c.what;
    EXPECT_EQ(stopAfter, c.stopAfter) << c.what;
  }
}

// When both positions change, the later call decides the result, so the E_FAIL from ChangeStop is
// replaced by the S_OK from ChangeStart. With the stop alone, E_FAIL comes through.
TEST(SourceSeeking, ResultOfTheLastChangeAndMissingPointers) {
  Owner owner;
  RecordingSeeking seeking(&owner);
  seeking.stopResult = E_FAIL;
  LONGLONG start = 1, stop = 2;
  EXPECT_EQ(seeking.SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                 AM_SEEKING_AbsolutePositioning),
            S_OK);  // the start change came last
  EXPECT_EQ(seeking.SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), E_FAIL);
  // A null pointer is accepted as long as its flags are 0, as in the call above; with positioning
  // flags the value is needed, so it is E_POINTER.
  EXPECT_EQ(seeking.SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_POINTER);
  EXPECT_EQ(seeking.SetRate(2.0), S_OK);
  double rate = 0;
  seeking.GetRate(&rate);
  EXPECT_EQ(rate, 2.0);
  // Searched for instead of compared, because the log still holds the earlier start and stop
  // calls.
  EXPECT_NE(seeking.calls.find("rate"), std::string::npos);
}

}  // namespace
