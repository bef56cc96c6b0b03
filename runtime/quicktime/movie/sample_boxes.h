// The boxes of a sample table ('stbl'), one struct each, read as stored. Each Parse checks
// count × entry size against the bytes its box holds before it allocates anything.
#pragma once

#include <cstdint>
#include <vector>

#include "movie/box_reader.h"

namespace qtmovie {

// 'stts': runs of samples with one decode duration.
struct TimeToSampleBox {
  struct Entry {
    uint32_t count;
    uint32_t delta;  // media units
  };
  std::vector<Entry> entries;
  [[nodiscard]] ParseError Parse(BoxReader& box);
};

// 'ctts' (versions 0 and 1): runs of samples with one display offset. Version 0 offsets are
// read as signed too, as writers store negative ones there.
struct CompositionOffsetBox {
  struct Entry {
    uint32_t count;
    int32_t offset;  // media units
  };
  std::vector<Entry> entries;
  [[nodiscard]] ParseError Parse(BoxReader& box);
};

// 'stss': the sync samples' numbers (from 1), strictly increasing.
struct SyncSampleBox {
  std::vector<uint32_t> samples;
  [[nodiscard]] ParseError Parse(BoxReader& box);
};

// 'stsc': runs of chunks with one number of samples per chunk and one description.
struct SampleToChunkBox {
  struct Entry {
    uint32_t firstChunk;  // from 1, strictly increasing
    uint32_t samplesPerChunk;
    uint32_t descriptionIndex;  // from 1
  };
  std::vector<Entry> entries;
  [[nodiscard]] ParseError Parse(BoxReader& box);
};

// 'stsz' and 'stz2': one size for every sample, or one size each.
struct SampleSizeBox {
  uint32_t constantSize = 0;  // nonzero: every sample has this size and `sizes` is empty
  uint32_t sampleCount = 0;
  std::vector<uint32_t> sizes;
  [[nodiscard]] ParseError Parse(BoxReader& box);         // 'stsz'
  [[nodiscard]] ParseError ParseCompact(BoxReader& box);  // 'stz2'
};

// 'stco' and 'co64': the chunks' file offsets.
struct ChunkOffsetBox {
  std::vector<uint64_t> offsets;
  [[nodiscard]] ParseError Parse(BoxReader& box, bool wide);
};

}  // namespace qtmovie
