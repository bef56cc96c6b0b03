// A seek of the running graph at a set point of the movie, the same on every run: each pin's
// sink holds the first sample at or after the point (movie time: its segment's start plus
// its own start) and the main thread, once every pin holds one or has ended, seeks the graph.
// The seek's flush (or the renderer's stop) lets the held samples go, unwritten, so a play
// gives what lies before the point and then what lies from the new position on.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "graph/sample_sink.h"

namespace tarvilo {

class SeekWhileRunning {
 public:
  explicit SeekWhileRunning(REFERENCE_TIME at) : point(at) {}

  // A sink in front of `next` for one pin: samples before the point go on to `next`.
  std::shared_ptr<graph::SampleSink> Guard(std::shared_ptr<graph::SampleSink> next);

  // Waits up to `milliseconds` until every pin holds its sample or has ended. True when the
  // graph is to be seeked now (at least one pin holds a sample; asked once); false on time
  // out, after the seek, or when every pin ended before the point.
  bool Due(long milliseconds);

 private:
  class Pin;

  const REFERENCE_TIME point;
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex.
  int pins = 0;
  int waiting = 0;  // holding a sample or ended, before the seek
  int holding = 0;
  bool asked = false;  // Due said so
};

}  // namespace tarvilo
