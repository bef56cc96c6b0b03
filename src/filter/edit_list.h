// A track's edit list as the pins play it when edit lists are applied: the track's movie
// time, laid out as a row of edits, each an empty stretch or a stretch of the media's display
// time. A position in movie time becomes a row of windows, each a stretch of media time with
// the stream time at which it starts; the readers play the windows one after another.
//
// Set once when the pin is made (the graph's thread), then only read.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dshow.h"
#include "platform/quicktime.h"

// A stretch of media display time [mediaFrom, mediaTo) (media units) shown from stream time
// streamAtFrom (100-ns units, 0 = the start position) on.
struct EditWindow {
  TimeValue64 mediaFrom = 0;
  TimeValue64 mediaTo = 0;
  REFERENCE_TIME streamAtFrom = 0;
};

class EditList {
 public:
  // Reads the edits of the media's track. A track without edits (or one QuickTime cannot
  // tell) keeps the media's own time: Applied() is false.
  static EditList Read(Media media);

  bool Applied() const { return !edits.empty(); }
  // The track's movie duration (every edit, empty ones too), in 100-ns units.
  REFERENCE_TIME Duration() const { return duration100ns; }
  // The windows that play from movie time `start` (100-ns units) to the track's end.
  std::vector<EditWindow> WindowsFrom(REFERENCE_TIME start) const;

  // Most edits read from one track; the toolbox walks the edits from the first for each.
  static constexpr int kMaxEdits = 4096;
  // An edit into the media beyond this (2^53 units, the doubles' exact range) shows nothing.
  static constexpr TimeValue64 kMaxMediaTime = TimeValue64{1} << 53;

 private:
  struct Edit {
    REFERENCE_TIME movieStart = 0;     // 100-ns units
    REFERENCE_TIME movieDuration = 0;  // 100-ns units
    TimeValue64 mediaTime = -1;        // media units; -1: empty
  };
  std::vector<Edit> edits;
  REFERENCE_TIME duration100ns = 0;
  TimeScale mediaScale = 0;
};
