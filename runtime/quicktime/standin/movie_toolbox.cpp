// Files, movies and tracks.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>

#include "memory/memory_manager.h"
#include "standin/codec_entry_points.h"
#include "standin/entry_points.h"
#include "standin/objects.h"
#include "standin/thread_error.h"

namespace qts {
namespace {

// Opens movie files under small reference numbers, turns their parsed contents into movie, track
// and media records, and answers questions about those records. An open call puts the file in
// openFiles; NewMovieFromFile looks it up, parses it, builds the records and registers their
// addresses. Queries test an address against these registries before following it, and
// DisposeMovie unregisters a movie before deleting it. One mutex guards the three registries,
// while the last result is kept per thread.
constexpr int16_t kMovieInDataForkResID = -1;
constexpr OSErr kBadRefNumErr = -51;  // rfNumErr

// Guards the registries below.
std::mutex objectsLock;
std::unordered_set<MovieRecord*> liveMovies;
// Two entries per track: the address of the track record and that of the media record embedded in
// it.
std::unordered_set<const void*> liveObjects;                       // tracks and media
// Each movie holds its own share of its file, so closing a number here does not cut off the movies
// already made from it.
std::map<int16_t, std::shared_ptr<qtmovie::MovieFile>> openFiles;  // by reference number
ThreadError moviesError;

// Also used with noErr, so that a call's return value and GetMoviesError agree, and a success
// replaces an earlier error.
OSErr Fail(OSErr error) {
  moviesError = error;
  return error;
}

// The first byte is the length and the text follows it. A zero byte ends the text early: length 3
// with 'a', 'b', 0 gives "ab".
std::string PathFromName(const unsigned char* name) {
  size_t length = name[0];
  const char* bytes = reinterpret_cast<const char*>(name + 1);
  return std::string(bytes, strnlen(bytes, length));
}

// Leaves 0 in resRefNum on failure, which is no valid number since numbering starts at 1. A
// std::bad_alloc passes through to the callers, which turn it into memFullErr.
OSErr OpenPath(const std::string& path, int16_t* resRefNum, SInt8 permission) {
  if (resRefNum == nullptr)
    return Fail(paramErr);
  *resRefNum = 0;
  if (permission != fsRdPerm && permission != fsCurPerm)
    return Fail(permErr);
  if (path.empty())
    return Fail(bdNamErr);
  // Opened before the lock is taken, so that other threads' lookups do not wait for the file
  // system.
  std::shared_ptr<qtmovie::MovieFile> file = qtmovie::MovieFile::Open(path);
  if (file == nullptr)
    return Fail(fnfErr);
  std::lock_guard<std::mutex> lock(objectsLock);
  // Takes the lowest free number, so closed ones are reused: with 1 and 3 open, the next is 2.
  // Stopping below INT16_MAX keeps the increment from overflowing.
  for (int16_t number = 1; number < INT16_MAX; ++number) {
    if (openFiles.count(number) == 0) {
      openFiles.emplace(number, std::move(file));
      *resRefNum = number;
      return Fail(noErr);
    }
  }
  return Fail(memFullErr);
}

// The caller must hold objectsLock, and the movie and its tracks must still exist. Erasing an
// absent address does nothing, so this can also undo a half-finished registration.
void Forget(MovieRecord* movie) {
  liveMovies.erase(movie);
  for (auto& track : movie->tracks) {
    liveObjects.erase(track.get());
    liveObjects.erase(&track->media);
  }
}

}  // namespace

// Lets the toolbox calls in other source files, such as the track edit calls, set the same
// per-thread result.
void SetMoviesError(OSErr error) {
  moviesError = error;
}

// Compares the address without following it, so a stale value is harmless here. The lock ends with
// the lookup: the result is usable only until the movie is disposed.
MovieRecord* LiveMovie(Movie movie) {
  std::lock_guard<std::mutex> lock(objectsLock);
  return movie != nullptr && liveMovies.count(movie) ? movie : nullptr;
}

TrackRecord* LiveTrack(Track track) {
  std::lock_guard<std::mutex> lock(objectsLock);
  return track != nullptr && liveObjects.count(track) ? track : nullptr;
}

MovieMedia* LiveMedia(Media media) {
  std::lock_guard<std::mutex> lock(objectsLock);
  return media != nullptr && liveObjects.count(media) ? media->media.get() : nullptr;
}

// The copied share is taken under the lock and keeps the media, and the file it holds, alive even
// if the movie is disposed afterwards.
std::shared_ptr<MovieMedia> LiveMediaShared(Media media) {
  std::lock_guard<std::mutex> lock(objectsLock);
  return media != nullptr && liveObjects.count(media) ? media->media : nullptr;
}

void ReleaseAllMovies() {
  std::unordered_set<MovieRecord*> movies;
  {
    std::lock_guard<std::mutex> lock(objectsLock);
    openFiles.clear();
    // Emptying the registries under the lock makes lookups fail before any record is freed; the
    // deletes then run without the lock.
    movies.swap(liveMovies);
    liveObjects.clear();
  }
  for (MovieRecord* movie : movies)
    delete movie;
}

OSErr GetMoviesError() {
  return moviesError;
}

OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStr255Param fileName, FSSpec* spec) {
  if (spec == nullptr || fileName == nullptr)
    return Fail(paramErr);
  // Filled before the file is looked up, so the caller has a complete spec even when the answer is
  // fnfErr.
  std::memset(spec, 0, sizeof *spec);
  spec->vRefNum = vRefNum;
  spec->parID = dirID;
  // The length byte is copied too: a name of 5 characters takes 6 bytes.
  std::memcpy(spec->name, fileName, static_cast<size_t>(fileName[0]) + 1);
  struct stat info {};
  // Only the name decides the lookup, as a path; vRefNum and dirID are just stored.
  if (stat(PathFromName(spec->name).c_str(), &info) != 0)
    return Fail(fnfErr);
  return Fail(noErr);
}

OSErr OpenMovieFile(const FSSpec* fileSpec, int16_t* resRefNum, SInt8 permission) {
  if (fileSpec == nullptr)
    return Fail(paramErr);
  try {
    return OpenPath(PathFromName(fileSpec->name), resRefNum, permission);
  } catch (const std::bad_alloc&) {
    return Fail(memFullErr);
  }
}

OSErr OpenMovieFileFromPath(const char* path, int16_t* resRefNum, SInt8 permission) {
  if (path == nullptr)
    return Fail(paramErr);
  try {
    return OpenPath(path, resRefNum, permission);
  } catch (const std::bad_alloc&) {
    return Fail(memFullErr);
  }
}

OSErr CloseMovieFile(int16_t resRefNum) {
  std::lock_guard<std::mutex> lock(objectsLock);
  return Fail(openFiles.erase(resRefNum) != 0 ? noErr : kBadRefNumErr);
}

namespace {

// An image description with no picture size (damaged, or never filled in) takes the size
// that the codec's own data gives, where it gives one: the description's first sync sample
// among the track's first ones is decoded once. Without one the description stays as stored.
void FillMissingPictureSizes(const qtmovie::MovieFile& file, qtmovie::TrackModel& track) {
  constexpr uint64_t kSamplesSearched = 64;
  constexpr uint32_t kMaxSampleBytes = 64u << 20;
  // The function's address can be null only if it is a weak symbol that nothing defines; sizes
  // then stay as stored.
  if (track.handlerType != VideoMediaType || &ProbePictureSize == nullptr)
    return;
  for (size_t d = 0; d < track.descriptions.size(); ++d) {
    std::vector<uint8_t>& description = track.descriptions[d];
    ImageDescription image;
    if (description.size() < sizeof image)
      continue;
    // Copied out and later back, because the byte vector promises no alignment for the structure.
    // Bytes beyond the structure stay untouched.
    std::memcpy(&image, description.data(), sizeof image);
    if (image.width > 0 && image.height > 0)
      continue;
    for (uint64_t s = 0; s < std::min(track.table.SampleCount(), kSamplesSearched); ++s) {
      qtmovie::SampleInfo info;
      if (!track.table.Info(s, &info))
        break;
      // Descriptions are numbered from 1 in the sample table but from 0 here, so d = 0 matches
      // index 1.
      if (info.descriptionIndex != d + 1 || !info.sync)
        continue;
      // Limits the allocation below to 64 MiB, whatever size the file claims. An unsuitable size
      // ends the search for this description; no later sample is tried.
      if (info.size == 0 || info.size > kMaxSampleBytes)
        break;
      std::vector<uint8_t> data(info.size);
      int width = 0, height = 0;
      if (file.ReadAt(info.offset, data.data(), data.size()) &&
          ProbePictureSize(description.data(), description.size(), data.data(), data.size(), &width,
                           &height) &&
          width <= INT16_MAX && height <= INT16_MAX) {
        image.width = static_cast<int16_t>(width);
        image.height = static_cast<int16_t>(height);
        std::memcpy(description.data(), &image, sizeof image);
      }
      break;
    }
  }
}

OSErr NewMovieFromFileUnguarded(Movie* theMovie, int16_t resRefNum, int16_t* resId,
                                StringPtr resName, int16_t newMovieFlags,
                                Boolean* dataRefWasChanged) {
  (void)newMovieFlags;
  if (theMovie == nullptr)
    return Fail(paramErr);
  *theMovie = nullptr;
  if (dataRefWasChanged != nullptr)
    *dataRefWasChanged = 0;
  if (resName != nullptr)
    resName[0] = 0;
  std::shared_ptr<qtmovie::MovieFile> file;
  {
    std::lock_guard<std::mutex> lock(objectsLock);
    auto it = openFiles.find(resRefNum);
    if (it == openFiles.end())
      return Fail(kBadRefNumErr);
    // Holding a share lets parsing run without the lock, even if another thread closes the number
    // meanwhile.
    file = it->second;
  }
  qtmovie::MovieModel model;
  if (qtmovie::ParseError e = qtmovie::ParseMovie(*file, &model); e != qtmovie::ParseError::kNone) {
    return Fail(qtmovie::ToOSErr(e));
  }
  auto movie = std::make_unique<MovieRecord>();
  movie->file = file;
  movie->timeScale = model.timeScale;
  movie->duration = model.duration;
  movie->matrix = model.matrix;
  for (qtmovie::TrackModel& trackModel : model.tracks) {
    // Must come before the model is moved into MovieMedia below, which takes the corrected
    // descriptions with it.
    FillMissingPictureSizes(*file, trackModel);
    auto track = std::make_unique<TrackRecord>();
    // These raw back pointers stay valid because the records live on the heap: moving a unique_ptr
    // does not move its record.
    track->movie = movie.get();
    track->width = trackModel.width;
    track->height = trackModel.height;
    track->matrix = trackModel.matrix;
    track->edits = trackModel.edits;
    track->media.track = track.get();
    // Moves the track model away, so the fields above are copied from it first.
    track->media.media = std::make_shared<MovieMedia>(file, std::move(trackModel));
    movie->tracks.push_back(std::move(track));
  }
  if (resId != nullptr)
    *resId = kMovieInDataForkResID;
  // Registered only once whole, so no other thread can find a partly built movie. The lock is
  // declared outside the try block and is therefore still held when the handler calls Forget.
  std::lock_guard<std::mutex> lock(objectsLock);
  try {
    liveMovies.insert(movie.get());
    for (auto& track : movie->tracks) {
      liveObjects.insert(track.get());
      liveObjects.insert(&track->media);
    }
  } catch (const std::bad_alloc&) {
    Forget(movie.get());  // nothing may stay registered for a movie that is not made
    throw;
  }
  *theMovie = movie.release();
  return Fail(noErr);
}

}  // namespace

OSErr NewMovieFromFile(Movie* theMovie, int16_t resRefNum, int16_t* resId, StringPtr resName,
                       int16_t newMovieFlags, Boolean* dataRefWasChanged) {
  // Out of memory is an answer here, never an exception through a C entry point.
  try {
    return NewMovieFromFileUnguarded(theMovie, resRefNum, resId, resName, newMovieFlags,
                                     dataRefWasChanged);
  } catch (const std::bad_alloc&) {
    if (theMovie != nullptr)
      *theMovie = nullptr;
    return Fail(memFullErr);
  }
}

void DisposeMovie(Movie theMovie) {
  {
    std::lock_guard<std::mutex> lock(objectsLock);
    if (theMovie == nullptr || liveMovies.count(theMovie) == 0) {
      moviesError = invalidMovie;
      return;
    }
    // The check and the removal share one lock, so of two threads disposing the same movie only
    // one reaches the delete.
    Forget(theMovie);
  }
  delete theMovie;
  moviesError = noErr;
}

// The box of the visual tracks' display sizes through the track and movie matrices, moved
// so that its top-left is 0, 0.
void GetMovieBox(Movie theMovie, Rect* boxRect) {
  if (boxRect == nullptr)
    return;
  *boxRect = Rect{0, 0, 0, 0};
  MovieRecord* movie = LiveMovie(theMovie);
  if (movie == nullptr) {
    moviesError = invalidMovie;
    return;
  }
  // Reversed infinities let the first corner set all four edges; if no track counts, left stays
  // greater than right.
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  const double* g = movie->matrix.m;
  for (const auto& track : movie->tracks) {
    if (track->width <= 0 || track->height <= 0 ||
        track->media.media->HandlerType() == SoundMediaType)
      continue;
    const double* t = track->matrix.m;
    const double corners[4][2] = {
        {0, 0}, {track->width, 0}, {0, track->height}, {track->width, track->height}};
    // All four corners are needed, since a rotation changes which ones are outermost. With a = 0,
    // b = 1, c = -1, d = 0 and an x offset of 240, a 320 by 240 track spans x 0 to 240 and y 0 to
    // 320, giving right 240 and bottom 320.
    for (const auto& corner : corners) {
      // Row vector [x y 1] times the track matrix, then the movie matrix.
      double x = corner[0] * t[0] + corner[1] * t[3] + t[6];
      double y = corner[0] * t[1] + corner[1] * t[4] + t[7];
      double gx = x * g[0] + y * g[3] + g[6];
      double gy = x * g[1] + y * g[4] + g[7];
      left = std::min(left, gx);
      right = std::max(right, gx);
      top = std::min(top, gy);
      bottom = std::max(bottom, gy);
    }
  }
  // No visible track is not an error: the box stays all zero.
  if (left > right) {
    moviesError = noErr;
    return;
  }
  auto clamp = [](double v) {
    // Rounds to the nearest integer and limits to the 16-bit range: 319.5 gives 320 and 40000
    // gives 32767.
    return static_cast<int16_t>(std::clamp(std::lround(v), 0L, 32767L));
  };
  boxRect->right = clamp(right - left);
  boxRect->bottom = clamp(bottom - top);
  moviesError = noErr;
}

TimeScale GetMovieTimeScale(Movie theMovie) {
  MovieRecord* movie = LiveMovie(theMovie);
  moviesError = movie != nullptr ? noErr : invalidMovie;
  return movie != nullptr ? movie->timeScale : 0;
}

TimeValue GetMovieDuration(Movie theMovie) {
  MovieRecord* movie = LiveMovie(theMovie);
  moviesError = movie != nullptr ? noErr : invalidMovie;
  // The stored duration has 64 bits, so a longer one is reported as 2147483647 instead of
  // wrapping.
  return movie != nullptr ? static_cast<TimeValue>(std::min<int64_t>(movie->duration, INT32_MAX))
                          : 0;
}

int32_t GetMovieTrackCount(Movie theMovie) {
  MovieRecord* movie = LiveMovie(theMovie);
  moviesError = movie != nullptr ? noErr : invalidMovie;
  return movie != nullptr ? static_cast<int32_t>(movie->tracks.size()) : 0;
}

Track GetMovieIndTrack(Movie theMovie, int32_t index) {
  MovieRecord* movie = LiveMovie(theMovie);
  if (movie == nullptr) {
    moviesError = invalidMovie;
    return nullptr;
  }
  // Indexes start at 1: with two tracks, 1 and 2 are valid, while 0 and 3 give badTrackIndex.
  if (index < 1 || static_cast<size_t>(index) > movie->tracks.size()) {
    moviesError = badTrackIndex;
    return nullptr;
  }
  moviesError = noErr;
  return movie->tracks[static_cast<size_t>(index) - 1].get();
}

Media GetTrackMedia(Track theTrack) {
  TrackRecord* track = LiveTrack(theTrack);
  moviesError = track != nullptr ? noErr : invalidTrack;
  // Points into the track record itself, so it lives exactly as long as the track and is not freed
  // separately.
  return track != nullptr ? &track->media : nullptr;
}

}  // namespace qts
