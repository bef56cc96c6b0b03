// A movie as the parser reads it: its header and its tracks in file order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "movie/movie_file.h"
#include "movie/sample_table.h"

namespace qtmovie {

// A transformation matrix as stored: a, b, u, c, d, v, x, y, w (u, v, w in 2.30, the others
// in 16.16), as doubles.
struct Matrix {
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

struct EditEntry {
  int64_t durationUnits;  // movie time units
  int64_t mediaTime;      // media units; -1: an empty edit
  int32_t rate;           // 16.16
};

struct TrackModel {
  uint32_t trackId = 0;
  // As stored in the media's 'hdlr'; one that names neither video nor sound takes the kind
  // of the media header box ('vmhd', 'smhd') where there is one.
  uint32_t handlerType = 0;
  uint32_t handlerManufacturer = 0;  // as stored
  std::string handlerName;           // the handler's component name as stored, at most 255 bytes
  int32_t timeScale = 0;
  int64_t headerDuration = 0;  // 'mdhd' duration, media units
  double width = 0;            // 'tkhd', pixels
  double height = 0;
  Matrix matrix;
  std::vector<EditEntry> edits;                    // read, not applied
  std::vector<std::vector<uint8_t>> descriptions;  // in memory, index + 1 = description index
  SampleTable table;
  ParseError tableError = ParseError::kNone;  // why the track has no samples
};

struct MovieModel {
  int32_t timeScale = 600;
  int64_t duration = 0;
  Matrix matrix;
  std::vector<TrackModel> tracks;
};

// Limits of what the parser reads.
constexpr uint64_t kMaxMovieBoxBytes = 256ull << 20;  // a 'moov' is read into memory whole
constexpr int kMaxTopLevelBoxes = 100000;             // boxes scanned at the file's top level
constexpr int kMaxBoxDepth = 12;                      // container nesting
constexpr uint32_t kMaxSampleDescriptions = 1024;
constexpr uint32_t kMaxTracks = 1024;
constexpr uint32_t kMaxEditEntries = 1u << 16;

// Reads the movie of a QuickTime or ISO file, or of a raw DV stream.
[[nodiscard]] ParseError ParseMovie(const MovieFile& file, MovieModel* movie);
// Parses a 'moov' box's payload (tests and the fuzz target use it directly).
[[nodiscard]] ParseError ParseMovieBox(const uint8_t* data, size_t size, int64_t fileSize,
                                       MovieModel* movie);
// A raw DV stream: one video track of fixed-size frames. False when the file is none.
bool ParseDvStream(const MovieFile& file, MovieModel* movie);

}  // namespace qtmovie
