#include "seek_while_running.h"

#include <chrono>

namespace tarvilo {

class SeekWhileRunning::Pin final : public graph::ForwardingSink {
 public:
  Pin(SeekWhileRunning* owner, std::shared_ptr<graph::SampleSink> sink)
      : ForwardingSink(std::move(sink)), gate(owner) {}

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
    return ForwardingSink::OnSample(type, sample);
  }

  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    {
      std::lock_guard lock(gate->mutex);
      segmentStart = start;
    }
    ForwardingSink::OnNewSegment(start, stop, rate);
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
    ForwardingSink::OnEndOfStream();
  }

  void OnBeginFlush() override {
    {
      std::lock_guard lock(gate->mutex);
      letGo = true;
      gate->changed.notify_all();
    }
    ForwardingSink::OnBeginFlush();
  }

  // The renderer stops only after its sink has returned: a held sample goes now, unwritten.
  void OnStop() override {
    {
      std::lock_guard lock(gate->mutex);
      letGo = true;
      gate->changed.notify_all();
    }
    ForwardingSink::OnStop();
  }

 private:
  SeekWhileRunning* const gate;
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
