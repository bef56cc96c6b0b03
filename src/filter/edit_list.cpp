/*
 * Reads a track's edits through the Movie Toolbox and turns a movie position into the media
 * windows that play from there. Read walks the edits in movie order, converting times to 100-ns
 * units, and WindowsFrom later works on that stored list alone. Empty edits stay in the list
 * because they still take up movie time.
 */
#include "filter/edit_list.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kUnitsPer100ns = 10000000.0;

}  // namespace

EditList EditList::Read(Media media) {
  EditList list;
  Track track = GetMediaTrack(media);
  Movie movie = track != nullptr ? GetTrackMovie(track) : nullptr;
  const TimeScale movieScale = movie != nullptr ? GetMovieTimeScale(movie) : 0;
  list.mediaScale = GetMediaTimeScale(media);
  if (movieScale <= 0 || list.mediaScale <= 0) {
    return list;
  }
  TimeValue at = 0;
  for (int i = 0; i < kMaxEdits; ++i) {
    TimeValue editStart = -1;
    TimeValue editDuration = 0;
    // The edge flag lets an edit that starts exactly at the search time count, so the walk can
    // step from one edit's end to the next.
    GetTrackNextInterestingTime(track, nextTimeTrackEdit | nextTimeEdgeOK, at, fixed1, &editStart,
                                &editDuration);
    if (editStart < at || editDuration <= 0) {
      break;
    }
    Edit edit;
    edit.movieStart = static_cast<REFERENCE_TIME>(editStart * kUnitsPer100ns / movieScale);
    // Subtracting truncated ends keeps neighbours gapless: at scale 600, two one-unit edits last
    // 16666 and 16667.
    edit.movieDuration =
        static_cast<REFERENCE_TIME>((static_cast<double>(editStart) + editDuration) *
                                    kUnitsPer100ns / movieScale) -
        edit.movieStart;
    edit.mediaTime = TrackTimeToMediaDisplayTime(editStart, track);
    if (edit.mediaTime > kMaxMediaTime) {
      edit.mediaTime = -1;
    }
    list.edits.push_back(edit);
    list.duration100ns = edit.movieStart + edit.movieDuration;
    // Checked before the addition, which would otherwise overflow; the edit just stored is kept.
    if (editDuration > std::numeric_limits<TimeValue>::max() - editStart) {
      break;
    }
    at = editStart + editDuration;
  }
  return list;
}

std::vector<EditWindow> EditList::WindowsFrom(REFERENCE_TIME start) const {
  std::vector<EditWindow> windows;
  if (start < 0) {
    start = 0;
  }
  for (const Edit& edit : edits) {
    const REFERENCE_TIME editEnd = edit.movieStart + edit.movieDuration;
    if (editEnd <= start || edit.mediaTime < 0) {
      continue;  // played already, or nothing to show: only its time passes
    }
    // Media units per 100 ns; the window's ends are truncated toward the edit's start.
    const double perUnit = mediaScale / kUnitsPer100ns;
    const REFERENCE_TIME from = edit.movieStart > start ? edit.movieStart : start;
    EditWindow window;
    // Rounding down can begin a window before stream time 0: at media scale 600, starting 25000
    // into an edit at 0 gives unit 1 and stream time -8334.
    window.mediaFrom =
        edit.mediaTime + static_cast<TimeValue64>(std::floor((from - edit.movieStart) * perUnit));
    window.mediaTo =
        edit.mediaTime + static_cast<TimeValue64>(std::floor(edit.movieDuration * perUnit + 0.5));
    // Stream time follows the edit's own start, so that windows of one edit line up.
    window.streamAtFrom = edit.movieStart - start +
                          static_cast<REFERENCE_TIME>(
                              static_cast<double>(window.mediaFrom - edit.mediaTime) / perUnit);
    // Rounding can leave no whole unit to show.
    if (window.mediaTo > window.mediaFrom) {
      windows.push_back(window);
    }
  }
  return windows;
}
