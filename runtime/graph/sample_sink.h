// Where the built-in renderers hand what they receive. A sink is called on the streaming
// thread of its renderer's input (OnSample, OnNewSegment, OnEndOfStream) and on the thread
// that flushes (OnBeginFlush, OnEndFlush); calls for one renderer never overlap, except that a
// flush may begin while a sample is being handed over.
//
// The state hooks (OnRun, OnPause, OnStop) come on the thread that changes the renderer's
// state, after the renderer took the new state and outside the locks its streaming calls
// take; they may overlap a streaming call. A sink that waits inside OnSample or OnEndOfStream (a
// sound device with a full buffer, sound still playing out) must return from it promptly once
// OnStop or OnBeginFlush comes: the renderer's Stop waits for the streaming call in hand.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dshow.h"

namespace tarvilo::graph {

class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // The connection's media type, once it is agreed.
  virtual void OnConnect(const AM_MEDIA_TYPE&) {}
  // One sample in stream order; its bytes are valid only during the call. A failure is
  // reported to the graph as EC_ERRORABORT and ends the stream.
  virtual HRESULT OnSample(const AM_MEDIA_TYPE& type, IMediaSample* sample) = 0;
  virtual void OnNewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {}
  // The end of the stream; EC_COMPLETE goes to the graph when this returns, so a sink that
  // still plays what it was given returns once that has been played out.
  virtual void OnEndOfStream() {}
  virtual void OnBeginFlush() {}
  virtual void OnEndFlush() {}
  // Running from the graph's start time against that clock (null: none; valid during the
  // call, AddRef it to keep it).
  virtual void OnRun(REFERENCE_TIME /*start*/, IReferenceClock* /*clock*/) {}
  // Paused, from stopped or from running.
  virtual void OnPause() {}
  virtual void OnStop() {}
  // A sink that plays at its own pace (a sound device, which must be given its sound ahead)
  // takes each sample as soon as it comes, from a realtime renderer too.
  virtual bool PacesItself() const { return false; }
  // Interfaces the renderer filter answers for its sink (a sound device's reference clock),
  // asked after the filter's own and its configuration's; *object is set with a reference.
  virtual HRESULT RendererInterface(REFIID, void** /*object*/) { return E_NOINTERFACE; }
  // A sample that the renderer holds while paused, before it runs: for a sink that shows it
  // as a still (a picture after a seek while paused). Its bytes are valid during the call
  // only; it comes again by OnSample (or OnDropped) once the renderer runs.
  virtual void OnPreroll(const AM_MEDIA_TYPE&, IMediaSample*) {}
  // A sample that a realtime renderer received too late to use (see RendererConfig's
  // dropLaterThan): it is not handed over by OnSample. `lateness`: how long past its start
  // time it came, 100-ns units.
  virtual void OnDropped(const AM_MEDIA_TYPE&, IMediaSample*, REFERENCE_TIME /*lateness*/) {}
};

// Hands every call on to the next sink (none: takes everything, as a sink that overrides
// nothing), for a sink that looks at or changes a few of them on the way and must pass every
// other one on unchanged.
class ForwardingSink : public SampleSink {
 public:
  explicit ForwardingSink(std::shared_ptr<SampleSink> next) : next_(std::move(next)) {}

  void OnConnect(const AM_MEDIA_TYPE& type) override {
    if (next_ != nullptr)
      next_->OnConnect(type);
  }
  HRESULT OnSample(const AM_MEDIA_TYPE& type, IMediaSample* sample) override {
    return next_ != nullptr ? next_->OnSample(type, sample) : S_OK;
  }
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    if (next_ != nullptr)
      next_->OnNewSegment(start, stop, rate);
  }
  void OnEndOfStream() override {
    if (next_ != nullptr)
      next_->OnEndOfStream();
  }
  void OnBeginFlush() override {
    if (next_ != nullptr)
      next_->OnBeginFlush();
  }
  void OnEndFlush() override {
    if (next_ != nullptr)
      next_->OnEndFlush();
  }
  void OnRun(REFERENCE_TIME start, IReferenceClock* clock) override {
    if (next_ != nullptr)
      next_->OnRun(start, clock);
  }
  void OnPause() override {
    if (next_ != nullptr)
      next_->OnPause();
  }
  void OnStop() override {
    if (next_ != nullptr)
      next_->OnStop();
  }
  bool PacesItself() const override { return next_ != nullptr && next_->PacesItself(); }
  HRESULT RendererInterface(REFIID riid, void** object) override {
    return next_ != nullptr ? next_->RendererInterface(riid, object) : E_NOINTERFACE;
  }
  void OnPreroll(const AM_MEDIA_TYPE& type, IMediaSample* sample) override {
    if (next_ != nullptr)
      next_->OnPreroll(type, sample);
  }
  void OnDropped(const AM_MEDIA_TYPE& type, IMediaSample* sample,
                 REFERENCE_TIME lateness) override {
    if (next_ != nullptr)
      next_->OnDropped(type, sample, lateness);
  }

 private:
  const std::shared_ptr<SampleSink> next_;
};

// Takes everything and keeps nothing.
class DiscardSink final : public SampleSink {
 public:
  HRESULT OnSample(const AM_MEDIA_TYPE&, IMediaSample*) override { return S_OK; }
};

// Records every call, for tests: each sample's times, flags and length (and its bytes when
// asked), the segments, ends of stream and flushes, in order.
class RecordingSink final : public SampleSink {
 public:
  struct Sample {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT timeResult = 0;  // GetTime's answer: S_OK, no stop time, or not set
    bool syncPoint = false, discontinuity = false, preroll = false;
    LONG length = 0;
    std::vector<BYTE> bytes;
  };
  struct Segment {
    REFERENCE_TIME start, stop;
    double rate;
  };
  enum class Event { kSample, kSegment, kEndOfStream, kBeginFlush, kEndFlush };
  // The state hooks, in order, apart from the stream's events.
  struct StateChange {
    enum Kind { kRun, kPause, kStop } kind;
    REFERENCE_TIME start = 0;  // kRun: the start time
    bool clock = false;        // kRun: a clock came with it
  };

  explicit RecordingSink(bool keepBytes = false) : keepBytes_(keepBytes) {}

  void OnConnect(const AM_MEDIA_TYPE& type) override {
    std::lock_guard lock(lock_);
    connectedMajor_ = type.majortype;
    connectedSubtype_ = type.subtype;
    ++connections_;
  }
  HRESULT OnSample(const AM_MEDIA_TYPE&, IMediaSample* sample) override {
    Sample record;
    record.timeResult = sample->GetTime(&record.start, &record.stop);
    record.syncPoint = sample->IsSyncPoint() == S_OK;
    record.discontinuity = sample->IsDiscontinuity() == S_OK;
    record.preroll = sample->IsPreroll() == S_OK;
    // A peer's sample may claim more data than its buffer holds: read only the buffer.
    record.length = std::min(sample->GetActualDataLength(), sample->GetSize());
    BYTE* data = nullptr;
    if (keepBytes_ && SUCCEEDED(sample->GetPointer(&data)) && data != nullptr &&
        record.length > 0) {
      record.bytes.assign(data, data + record.length);
    }
    std::lock_guard lock(lock_);
    samples_.push_back(std::move(record));
    events_.push_back(Event::kSample);
    changed_.notify_all();
    return failWith_;
  }
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    std::lock_guard lock(lock_);
    segments_.push_back({start, stop, rate});
    events_.push_back(Event::kSegment);
    changed_.notify_all();
  }
  void OnEndOfStream() override {
    std::lock_guard lock(lock_);
    ++endsOfStream_;
    events_.push_back(Event::kEndOfStream);
    changed_.notify_all();
  }
  void OnBeginFlush() override {
    std::lock_guard lock(lock_);
    ++flushes_;
    events_.push_back(Event::kBeginFlush);
    changed_.notify_all();
  }
  void OnEndFlush() override {
    std::lock_guard lock(lock_);
    events_.push_back(Event::kEndFlush);
    changed_.notify_all();
  }

  void OnRun(REFERENCE_TIME start, IReferenceClock* clock) override {
    RecordState({StateChange::kRun, start, clock != nullptr});
  }
  void OnPause() override { RecordState({StateChange::kPause}); }
  void OnStop() override { RecordState({StateChange::kStop}); }

  // Makes every later OnSample answer this (S_OK again to stop failing).
  void FailSamplesWith(HRESULT hr) {
    std::lock_guard lock(lock_);
    failWith_ = hr;
  }

  // Waits until at least count samples arrived; false on timeout.
  bool WaitForSamples(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return samples_.size() >= count; });
  }
  bool WaitForEndOfStream(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return endsOfStream_ >= count; });
  }

  std::vector<Sample> Samples() const {
    std::lock_guard lock(lock_);
    return samples_;
  }
  std::vector<Segment> Segments() const {
    std::lock_guard lock(lock_);
    return segments_;
  }
  std::vector<Event> Events() const {
    std::lock_guard lock(lock_);
    return events_;
  }
  std::vector<StateChange> StateChanges() const {
    std::lock_guard lock(lock_);
    return states_;
  }
  int EndsOfStream() const {
    std::lock_guard lock(lock_);
    return endsOfStream_;
  }
  int Flushes() const {
    std::lock_guard lock(lock_);
    return flushes_;
  }
  int Connections() const {
    std::lock_guard lock(lock_);
    return connections_;
  }
  GUID ConnectedSubtype() const {
    std::lock_guard lock(lock_);
    return connectedSubtype_;
  }
  void Clear() {
    std::lock_guard lock(lock_);
    samples_.clear();
    segments_.clear();
    events_.clear();
    states_.clear();
    endsOfStream_ = 0;
    flushes_ = 0;
  }

 private:
  void RecordState(StateChange change) {
    std::lock_guard lock(lock_);
    states_.push_back(change);
    changed_.notify_all();
  }

  const bool keepBytes_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  // Guarded by lock_.
  std::vector<Sample> samples_;
  std::vector<Segment> segments_;
  std::vector<Event> events_;
  std::vector<StateChange> states_;
  int endsOfStream_ = 0;
  int flushes_ = 0;
  int connections_ = 0;
  GUID connectedMajor_{}, connectedSubtype_{};
  HRESULT failWith_ = S_OK;
};

}  // namespace tarvilo::graph
