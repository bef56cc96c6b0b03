// The tracks of a movie as the movie toolbox numbers them (1, 2, ... in file order, the
// numbers `tarvilo info` shows), and which of them the source filter's pins serve: every
// video track has a pin, in track order; a sound track has one when the filter can deliver
// its format, so a sound pin is matched to the next sound track whose stored format it names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dshow.h"
#include "platform/quicktime.h"

namespace tarvilo {

struct TrackEntry {
  int number = 0;        // from 1
  uint32_t handler = 0;  // 'vide', 'soun', ...
  uint32_t format = 0;   // the first sample description's format
  // Samples a second as an exact fraction (samples × time scale / duration); 0/0 unknown.
  int64_t rateNumerator = 0;
  int64_t rateDenominator = 0;
};

// Opens the file as a movie through the movie toolbox and hands it to `use` (QuickTime is
// started and ended around it); false when QuickTime or the file cannot be opened.
bool WithMovie(const std::string& path, const std::function<void(Movie)>& use);

// Empty when QuickTime cannot open the file.
std::vector<TrackEntry> ListTracks(const std::string& path);

// Assigns tracks to pins one at a time, in pin order.
class TrackMatcher {
 public:
  explicit TrackMatcher(std::vector<TrackEntry> movieTracks) : tracks(std::move(movieTracks)) {}
  // The number of the track that the next pin of this kind serves, given the type it offers
  // first; 0 when none is left.
  int Next(bool video, const AM_MEDIA_TYPE& offered);
  const std::vector<TrackEntry>& all() const { return tracks; }
  // The track of that number, or null.
  const TrackEntry* Find(int number) const;

 private:
  std::vector<TrackEntry> tracks;
  size_t nextVideo = 0;  // index into tracks where the next search starts
  size_t nextSound = 0;
};

}  // namespace tarvilo
