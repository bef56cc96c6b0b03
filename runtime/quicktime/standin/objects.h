// The stand-in's movie objects behind the opaque Movie, Track and Media values, and the
// registry of live ones, so that a stale or foreign value fails instead of being followed.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "movie/movie_model.h"
#include "standin/media_source.h"

namespace qts {

// One track's media: the sample table and descriptions, on the movie's own file handle.
// Everything but lastHandedOut_ is set once in the constructor and then only read, so any
// thread may use a media; lastHandedOut_ is atomic. For sound stored one frame a sample
// with packets of several frames, Sample() reports the packet's offset and its size on the
// packet's first frame (0 on the others).
class MovieMedia final : public MediaSource {
 public:
  MovieMedia(std::shared_ptr<qtmovie::MovieFile> file, qtmovie::TrackModel&& track);

  OSType HandlerType() const override { return handlerType_; }
  int32_t TimeScale() const override { return timeScale_; }
  int64_t SampleCount() const override { return static_cast<int64_t>(table_.SampleCount()); }
  bool Sample(int64_t index, SampleEntry* out) const override;
  bool ReadSample(int64_t index, uint8_t* buffer, size_t capacity) const override;
  int64_t LastHandedOut() const override { return lastHandedOut_.load(std::memory_order_acquire); }

  void SetLastHandedOut(int64_t index) { lastHandedOut_.store(index, std::memory_order_release); }
  OSType Manufacturer() const { return manufacturer_; }
  const std::string& HandlerName() const { return handlerName_; }
  const qtmovie::SampleTable& Table() const { return table_; }
  const std::vector<std::vector<uint8_t>>& Descriptions() const { return descriptions_; }
  const qtmovie::MovieFile& File() const { return *file_; }

 private:
  std::shared_ptr<qtmovie::MovieFile> file_;  // set once in the constructor
  OSType handlerType_;
  OSType manufacturer_;
  std::string handlerName_;
  int32_t timeScale_;
  qtmovie::SampleTable table_;
  std::vector<std::vector<uint8_t>> descriptions_;
  std::atomic<int64_t> lastHandedOut_{-1};
};

}  // namespace qts

struct TrackRecord;

struct MediaRecord {
  std::shared_ptr<qts::MovieMedia> media;
  TrackRecord* track = nullptr;  // the track that holds this record
};

struct TrackRecord {
  MovieRecord* movie = nullptr;
  double width = 0;
  double height = 0;
  qtmovie::Matrix matrix;
  std::vector<qtmovie::EditEntry> edits;  // as stored; applied only by the track-time calls
  MediaRecord media;
};

// Built whole by NewMovieFromFile and read only until DisposeMovie deletes it.
struct MovieRecord {
  std::shared_ptr<qtmovie::MovieFile> file;
  int32_t timeScale = 600;
  int64_t duration = 0;
  qtmovie::Matrix matrix;
  std::vector<std::unique_ptr<TrackRecord>> tracks;
};

namespace qts {

// Live-object checks; each takes the registry's lock for the lookup only.
MovieRecord* LiveMovie(Movie movie);
TrackRecord* LiveTrack(Track track);
MovieMedia* LiveMedia(Media media);
std::shared_ptr<MovieMedia> LiveMediaShared(Media media);
// The last TerminateQTML: disposes every movie and closes every movie file.
void ReleaseAllMovies();
// GetMoviesError's value for the calling thread.
void SetMoviesError(OSErr error);

}  // namespace qts
