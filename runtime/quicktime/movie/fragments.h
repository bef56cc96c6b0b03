// Movie fragments: tracks whose samples follow the movie box in 'moof' boxes. Each fragment's
// runs are appended to the track's sample table boxes as if the file had stored them there
// (one chunk per run), so that one Build checks and indexes the whole table.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "movie/movie_file.h"
#include "movie/sample_boxes.h"
#include "movie/sample_table.h"

namespace qtmovie {

// The boxes of one 'stbl', kept until the table is built.
struct StblBoxes {
  TimeToSampleBox stts;
  CompositionOffsetBox ctts;
  std::optional<SyncSampleBox> stss;
  SampleToChunkBox stsc;
  SampleSizeBox stsz;
  ChunkOffsetBox chunks;
  bool haveStsd = false, haveStts = false, haveStsc = false, haveStsz = false, haveChunks = false;
  std::vector<std::pair<const uint8_t*, size_t>> entries;  // 'stsd' entries, whole
  std::vector<SoundFrameModel> frameModels;                // one per entry, once built
};

// 'trex': a track's defaults for its fragments.
struct TrackExtends {
  uint32_t trackId = 0;
  uint32_t descriptionIndex = 1;
  uint32_t duration = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
};

// A track that fragments may extend.
struct FragmentTrack {
  uint32_t trackId = 0;
  uint32_t handlerType = 0;
  uint32_t descriptionCount = 0;
  StblBoxes* boxes = nullptr;
  int64_t nextDecodeTime = 0;  // media units: the end of the samples appended so far
  uint64_t cttsCovered = 0;    // samples that 'ctts' entries cover
  bool prepared = false;       // the movie box's own samples are readied for appending
  bool broken = false;         // a fragment contradicted the file: no more are appended
};

// Limits of fragment reading.
constexpr uint64_t kMaxFragmentBoxBytes = 64ull << 20;  // a 'moof' is read into memory whole
// Top-level boxes scanned for fragments: a fragment a frame over hours of video, while a
// file of nothing but tiny boxes still ends the scan in about a second.
constexpr int kMaxFragmentScanBoxes = 1 << 21;

[[nodiscard]] ParseError ParseTrex(BoxReader& box, TrackExtends* out);

// Reads every 'moof' at the file's top level, in file order, and appends its runs to
// `tracks`. A fragment that is cut off or contradicts the file ends the reading: the
// fragments before it stay. A run whose data passes the end of the file (a file cut short)
// keeps the samples that lie wholly inside it.
void ReadMovieFragments(const MovieFile& file, const std::vector<TrackExtends>& extends,
                        std::vector<FragmentTrack>& tracks);

// One 'moof' payload that starts `moofOffset` bytes into the file (tests and the fuzz target
// use it directly). Nothing is appended unless the whole fragment is sound.
[[nodiscard]] ParseError AppendMovieFragment(const uint8_t* data, size_t size, int64_t moofOffset,
                                             int64_t fileSize,
                                             const std::vector<TrackExtends>& extends,
                                             std::vector<FragmentTrack>& tracks);

}  // namespace qtmovie
