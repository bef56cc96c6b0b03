/*
 * Reads a movie's tracks through QuickTime and hands them out to the source filter's pins.
 * WithMovie brackets the toolbox's start and end around a callback, and ListTracks uses it to copy
 * what is needed into plain entries that outlive the movie. TrackMatcher then walks those entries
 * with one cursor for video and one for sound, so the order of the calls to Next decides which
 * track a pin gets.
 */
#include "track_list.h"

#include <cstring>
#include <numeric>

#include "platform/quicktime.h"

namespace tarvilo {

namespace {

constexpr uint32_t kVide = 0x76696465;  // 'vide'
constexpr uint32_t kSoun = 0x736F756E;  // 'soun'
// The sound pin's format block names the stored format: four characters, most significant
// first, at this offset (the text "%.4s Audio" after the wave format).
constexpr size_t kSoundFormatTextOffset = 35;

// Packs the four characters as the stored format code: "sowt" gives 0x736F7774. The block must
// hold at least 39 bytes; the 0 for anything else makes Next accept any sound track.
uint32_t SoundFormatOf(const AM_MEDIA_TYPE& type) {
  if (type.formattype != FORMAT_WaveFormatEx || type.pbFormat == nullptr ||
      type.cbFormat < kSoundFormatTextOffset + 4) {
    return 0;
  }
  const uint8_t* text = type.pbFormat + kSoundFormatTextOffset;
  return uint32_t(text[0]) << 24 | uint32_t(text[1]) << 16 | uint32_t(text[2]) << 8 | text[3];
}

}  // namespace

// Each start is undone in reverse order on every failure path. The Movie is disposed of once `use`
// returns, so the callback must not keep it.
bool WithMovie(const std::string& path, const std::function<void(Movie)>& use) {
  if (InitializeQTML(0) != noErr) {
    return false;
  }
  bool opened = false;
  if (EnterMovies() == noErr) {
    int16_t fileRef = 0;
    if (OpenMovieFileFromPath(path.c_str(), &fileRef, fsRdPerm) == noErr) {
      Movie movie = nullptr;
      const OSErr created =
          NewMovieFromFile(&movie, fileRef, nullptr, nullptr, newMovieActive, nullptr);
      CloseMovieFile(fileRef);
      if (created == noErr && movie != nullptr) {
        use(movie);
        opened = true;
      }
      // Checked apart from `created`, so a movie returned along with an error is disposed of too.
      if (movie != nullptr) {
        DisposeMovie(movie);
      }
    }
    ExitMovies();
  }
  TerminateQTML();
  return opened;
}

std::vector<TrackEntry> ListTracks(const std::string& path) {
  std::vector<TrackEntry> tracks;
  WithMovie(path, [&tracks](Movie movie) {
    const int32_t count = GetMovieTrackCount(movie);
    for (int32_t index = 1; index <= count; ++index) {
      TrackEntry entry;
      entry.number = index;
      Media media = GetTrackMedia(GetMovieIndTrack(movie, index));
      if (media != nullptr) {
        GetMediaHandlerDescription(media, &entry.handler, nullptr, nullptr);
        const int64_t samples = GetMediaSampleCount(media);
        const int64_t duration = GetMediaDuration(media);
        const int64_t scale = GetMediaTimeScale(media);
        if (samples > 0 && duration > 0 && scale > 0) {
          // 300 samples at scale 30000 over a duration of 300300 give 9000000/300300, reduced by
          // 300 to 30000/1001.
          const int64_t divisor = std::gcd(samples * scale, duration);
          entry.rateNumerator = samples * scale / divisor;
          entry.rateDenominator = duration / divisor;
        }
        Handle description = NewHandle(0);
        if (description != nullptr) {
          GetMediaSampleDescription(media, 1,
                                    reinterpret_cast<SampleDescriptionHandle>(description));
          if (GetHandleSize(description) >= static_cast<Size>(sizeof(SampleDescription))) {
            SampleDescription head;
            std::memcpy(&head, *description, sizeof head);
            entry.format = head.dataFormat;
          }
          DisposeHandle(description);
        }
      }
      // A track without media is still listed, which keeps the numbers in step with the toolbox's.
      tracks.push_back(entry);
    }
  });
  return tracks;
}

const TrackEntry* TrackMatcher::Find(int number) const {
  for (const TrackEntry& entry : tracks) {
    if (entry.number == number) {
      return &entry;
    }
  }
  return nullptr;
}

int TrackMatcher::Next(bool video, const AM_MEDIA_TYPE& offered) {
  size_t& next = video ? nextVideo : nextSound;
  const uint32_t handler = video ? kVide : kSoun;
  const uint32_t format = video ? 0 : SoundFormatOf(offered);
  // A sound track without a pin is one whose format the pin could not deliver: skip to the
  // next that this pin's format names, or failing that the next of its kind.
  size_t chosen = tracks.size();
  for (size_t i = next; i < tracks.size(); ++i) {
    if (tracks[i].handler != handler) {
      continue;
    }
    if (chosen == tracks.size()) {
      chosen = i;
    }
    if (format == 0 || tracks[i].format == format) {
      chosen = i;
      break;
    }
  }
  if (chosen == tracks.size()) {
    return 0;
  }
  // Tracks passed over are not offered again: if a pin names the format of track 3, an unmatched
  // sound track 2 is left behind.
  next = chosen + 1;
  return tracks[chosen].number;
}

}  // namespace tarvilo
