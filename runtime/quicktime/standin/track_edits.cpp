// Track time: the track's edits, laid end to end from track time 0 in the movie's time scale,
// each showing a stretch of the media's display time (or nothing, for an empty edit).
#include <algorithm>
#include <limits>

#include "standin/entry_points.h"
#include "standin/objects.h"

namespace qts {
namespace {

constexpr int64_t kMaxTimeValue = std::numeric_limits<TimeValue>::max();

// One edit as laid out in track time.
struct PlacedEdit {
  int64_t start = 0;     // track time, movie units
  int64_t duration = 0;  // movie units
  int64_t mediaTime = -1;
};

// The edit that holds track time `time` (or the first that starts after it, when `after`),
// walking the edits in order. An edit of duration 0 (written by fragmenting muxers) shows the
// rest of the media: its duration is what is left of the media's display time from its start.
bool FindEdit(const TrackRecord& track, int64_t time, bool after, bool edgeOk, PlacedEdit* out) {
  const int32_t movieScale = track.movie->timeScale;
  const int32_t mediaScale = track.media.media->TimeScale();
  if (movieScale <= 0 || mediaScale <= 0) {
    return false;
  }
  int64_t start = 0;
  for (size_t i = 0; i < track.edits.size(); ++i) {
    const qtmovie::EditEntry& edit = track.edits[i];
    int64_t duration = edit.durationUnits;
    if (duration == 0 && i + 1 == track.edits.size() && edit.mediaTime >= 0) {
      const int64_t rest = track.media.media->Table().DisplayDuration() - edit.mediaTime;
      const double units = static_cast<double>(rest) * movieScale / mediaScale;
      duration = rest > 0 ? static_cast<int64_t>(std::min(units, double(kMaxTimeValue))) : 0;
    }
    if (duration < 0 || start > kMaxTimeValue - duration) {
      return false;
    }
    const bool found = after ? (start > time || (edgeOk && start == time))
                             : (start <= time && time < start + duration);
    if (found && duration > 0) {
      *out = PlacedEdit{start, duration, edit.mediaTime};
      return true;
    }
    start += duration;
  }
  return false;
}

}  // namespace

Track GetMediaTrack(Media theMedia) {
  if (LiveMedia(theMedia) == nullptr) {
    SetMoviesError(invalidMedia);
    return nullptr;
  }
  SetMoviesError(noErr);
  return theMedia->track;
}

Movie GetTrackMovie(Track theTrack) {
  TrackRecord* track = LiveTrack(theTrack);
  SetMoviesError(track != nullptr ? noErr : invalidTrack);
  return track != nullptr ? track->movie : nullptr;
}

void GetTrackNextInterestingTime(Track theTrack, int16_t interestingTimeFlags, TimeValue time,
                                 Fixed rate, TimeValue* interestingTime,
                                 TimeValue* interestingDuration) {
  if (interestingTime != nullptr) {
    *interestingTime = -1;
  }
  if (interestingDuration != nullptr) {
    *interestingDuration = 0;
  }
  TrackRecord* track = LiveTrack(theTrack);
  if (track == nullptr) {
    SetMoviesError(invalidTrack);
    return;
  }
  SetMoviesError(noErr);
  PlacedEdit edit;
  if ((interestingTimeFlags & nextTimeTrackEdit) == 0 || rate <= 0 ||
      !FindEdit(*track, time, true, (interestingTimeFlags & nextTimeEdgeOK) != 0, &edit)) {
    return;
  }
  if (interestingTime != nullptr) {
    *interestingTime = static_cast<TimeValue>(edit.start);
  }
  if (interestingDuration != nullptr) {
    *interestingDuration = static_cast<TimeValue>(std::min(edit.duration, kMaxTimeValue));
  }
}

TimeValue64 TrackTimeToMediaDisplayTime(TimeValue64 value, Track theTrack) {
  TrackRecord* track = LiveTrack(theTrack);
  if (track == nullptr) {
    SetMoviesError(invalidTrack);
    return -1;
  }
  SetMoviesError(noErr);
  PlacedEdit edit;
  if (value < 0 || !FindEdit(*track, value, false, false, &edit) || edit.mediaTime < 0) {
    return -1;
  }
  // Movie units into the media's, truncated; in double, since both sides may be large.
  const double into = static_cast<double>(value - edit.start) * track->media.media->TimeScale() /
                      track->movie->timeScale;
  const int64_t offset = static_cast<int64_t>(into);
  if (edit.mediaTime > std::numeric_limits<int64_t>::max() - offset) {
    return -1;  // beyond any media
  }
  return edit.mediaTime + offset;
}

}  // namespace qts
