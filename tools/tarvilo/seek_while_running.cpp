#include "seek_while_running.h"

#include <chrono>

namespace tarvilo {

class SeekWhileRunning::Pin final : public graph::SampleSink {
 public:
  Pin(SeekWhileRunning* owner, std::shared_ptr<graph::SampleSink> sink)
      : gate(owner), next(std::move(sink)) {}

  void OnConnect(const AM_MEDIA_TYPE& type) override { next->OnConnect(type); }

  HRESULT OnSample(const AM_MEDIA_TYPE& type, IMediaSample* sample) override {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
      std::unique_lock lock(gate->mutex);
      if (!gate->asked && !counted && segmentStart + start >= gate->point) {
        // The first sample at or after the point waits here for the seek's flush.
        counted = true;
        gate->waiting += 1;
        gate->holding += 1;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return letGo; });
        return S_FALSE;
      }
    }
    return next->OnSample(type, sample);
  }

  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    {
      std::lock_guard lock(gate->mutex);
      segmentStart = start;
    }
    next->OnNewSegment(start, stop, rate);
  }

  void OnEndOfStream() override {
    {
      std::lock_guard lock(gate->mutex);
      if (!gate->asked && !counted) {
        counted = true;
        gate->waiting += 1;
        gate->changed.notify_all();
      }
    }
    next->OnEndOfStream();
  }

  void OnBeginFlush() override {
    {
      std::lock_guard lock(gate->mutex);
      letGo = true;
      gate->changed.notify_all();
    }
    next->OnBeginFlush();
  }

  void OnEndFlush() override { next->OnEndFlush(); }
  void OnRun(REFERENCE_TIME start, IReferenceClock* clock) override { next->OnRun(start, clock); }
  void OnPause() override { next->OnPause(); }
  // The renderer stops only after its sink has returned: a held sample goes now, unwritten.
  void OnStop() override {
    {
      std::lock_guard lock(gate->mutex);
      letGo = true;
      gate->changed.notify_all();
    }
    next->OnStop();
  }
  HRESULT RendererInterface(REFIID riid, void** object) override {
    return next->RendererInterface(riid, object);
  }
  bool PacesItself() const override { return next->PacesItself(); }
  void OnPreroll(const AM_MEDIA_TYPE& type, IMediaSample* sample) override {
    next->OnPreroll(type, sample);
  }
  void OnDropped(const AM_MEDIA_TYPE& type, IMediaSample* sample,
                 REFERENCE_TIME lateness) override {
    next->OnDropped(type, sample, lateness);
  }

 private:
  SeekWhileRunning* const gate;
  const std::shared_ptr<graph::SampleSink> next;
  // Guarded by the gate's mutex.
  REFERENCE_TIME segmentStart = 0;
  bool counted = false;  // held its sample or ended before the seek
  bool letGo = false;    // flushed or stopped: a held sample goes
};

std::shared_ptr<graph::SampleSink> SeekWhileRunning::Guard(
    std::shared_ptr<graph::SampleSink> next) {
  if (next == nullptr) {
    next = std::make_shared<graph::DiscardSink>();
  }
  std::lock_guard lock(mutex);
  pins += 1;
  return std::make_shared<Pin>(this, std::move(next));
}

bool SeekWhileRunning::Due(long milliseconds) {
  std::unique_lock lock(mutex);
  const bool ready = changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                      [&] { return asked || waiting >= pins; });
  if (!ready || asked || holding == 0) {
    return false;
  }
  asked = true;
  return true;
}

}  // namespace tarvilo
