// One track's sample table, kept as the file stores it (runs of times, offsets and chunks;
// one size per sample only where the file has one), with prefix sums so that a time or a
// sample number is found by binary search.
#pragma once

#include <cstdint>
#include <vector>

#include "movie/sample_boxes.h"

namespace qtmovie {

// Decode times, in media units, stay below this bound whatever the tables say, so that a sum
// of durations, a display offset or a fragment's start added to one never overflows.
constexpr int64_t kMaxDecodeTime = int64_t(1) << 62;

// Adds `count` samples of `delta` units each to the decode time `*time` (at most
// kMaxDecodeTime), as many as end by the bound; returns how many were added. The one rule for
// every sum of decode durations, in the movie box's tables and in fragments alike.
uint64_t AdvanceDecodeTime(int64_t* time, uint64_t count, uint32_t delta);

// The most samples one track may have: tables number samples in 32 bits. A track that movie
// fragments extend keeps every sample's own size, time and flags in memory while it is read,
// so its samples (the movie box's and the fragments' together) are bounded more tightly.
constexpr uint64_t kMaxTrackSamples = 0xFFFFFFFF;
constexpr uint64_t kMaxFragmentedTrackSamples = uint64_t(1) << 25;
constexpr uint64_t MaxTrackSamples(bool fragmented) {
  return fragmented ? kMaxFragmentedTrackSamples : kMaxTrackSamples;
}

// QuickTime's model of uncompressed and constant-bit-rate sound whose table stores a sample
// size of 1: one media sample is one audio frame, and the bytes are counted in packets.
struct SoundFrameModel {
  bool active = false;
  uint32_t framesPerPacket = 1;
  uint32_t bytesPerPacket = 0;  // all channels
};

// A run of consecutive samples of one chunk with the same size, duration, description and
// sync flag.
struct SampleRun {
  uint64_t firstSample = 0;  // from 0
  uint64_t sampleCount = 0;
  int64_t offset = 0;  // file offset of the first sample
  uint64_t bytes = 0;  // all samples of the run
  int64_t decodeTime = 0;
  int64_t durationPerSample = 0;
  int64_t displayOffset = 0;  // of the first sample
  bool sync = true;
  uint32_t descriptionIndex = 1;
};

struct SampleInfo {
  int64_t offset = 0;
  uint32_t size = 0;
  int64_t decodeTime = 0;
  int64_t duration = 0;
  int64_t displayOffset = 0;
  bool sync = true;
  uint32_t descriptionIndex = 1;
};

// Filled once by Build or BuildUniform on the parsing thread; read-only afterwards, so the
// lookups may run on any number of threads at once.
class SampleTable {
 public:
  // Takes the boxes of one 'stbl'. `frameModels` holds one entry per sample description.
  // Checks every table against the others and against the file; on failure the table is
  // left empty (a track without samples) and the failure is returned.
  ParseError Build(TimeToSampleBox&& stts, CompositionOffsetBox&& ctts, const SyncSampleBox* stss,
                   SampleToChunkBox&& stsc, SampleSizeBox&& stsz, ChunkOffsetBox&& chunks,
                   std::vector<SoundFrameModel> frameModels, uint32_t descriptionCount,
                   int64_t fileSize);
  // A table of `count` samples of `size` bytes and `duration` units, in one chunk at
  // `offset` (raw DV streams).
  void BuildUniform(uint64_t count, uint32_t size, uint32_t duration, int64_t offset);

  uint64_t SampleCount() const { return sampleCount_; }
  int64_t Duration() const { return duration_; }  // sum of the decode durations
  int64_t DisplayDuration() const;
  uint64_t TotalBytes() const { return totalBytes_; }
  bool HasSyncTable() const { return hasSyncTable_; }

  // The sample whose decode span holds `time`; false outside the media.
  bool SampleAtTime(int64_t time, uint64_t* index) const;
  bool Info(uint64_t index, SampleInfo* out) const;
  // The run that starts at `index` (for frame-model sound: at the start of the packet that
  // holds it), at most `maxSamples` long (0: no limit) and at most `maxBytes` (0: no limit).
  // False when `index` is out of range; sets *tooSmall when not even one sample fits.
  bool RunAt(uint64_t index, uint64_t maxSamples, uint64_t maxBytes, SampleRun* run,
             bool* tooSmall) const;
  // Bytes of the samples whose decode times lie in [start, start + duration).
  uint64_t BytesInTimeRange(int64_t start, int64_t duration) const;

 private:
  struct TimeRun {
    uint64_t firstSample;
    int64_t startTime;
    uint32_t count;
    uint32_t delta;
  };
  struct OffsetRun {
    uint64_t firstSample;
    uint32_t count;
    int32_t offset;
  };
  struct ChunkRun {
    uint64_t firstChunk;   // from 0
    uint64_t chunkCount;   // chunks in this run
    uint64_t firstSample;  // from 0
    uint32_t samplesPerChunk;
    uint32_t descriptionIndex;
  };
  struct Chunk {
    uint64_t index;
    uint64_t firstSample;
    uint64_t sampleCount;
    uint32_t descriptionIndex;
  };

  void Clear();
  // Keeps the first `count` samples (fewer than now) and drops the rest of every table.
  void TruncateTo(uint64_t count);
  bool ChunkOf(uint64_t sample, Chunk* chunk) const;
  const TimeRun* TimeRunOf(uint64_t sample) const;
  int64_t DisplayOffsetOf(uint64_t sample) const;
  bool IsSync(uint64_t sample) const;
  uint32_t SizeOf(uint64_t sample) const { return sizes_.empty() ? constantSize_ : sizes_[sample]; }
  uint64_t BytesOfSamples(const Chunk& chunk, uint64_t first, uint64_t count) const;
  // How many of the chunk's samples, from its first, fit wholly into `room` bytes.
  uint64_t SamplesThatFit(const Chunk& chunk, uint64_t room) const;
  // Bytes of the first `count` samples (variable sizes only), from the checkpoints.
  uint64_t SizePrefix(uint64_t count) const;

  uint64_t sampleCount_ = 0;
  int64_t duration_ = 0;
  uint64_t totalBytes_ = 0;
  std::vector<TimeRun> timeRuns_;
  std::vector<OffsetRun> offsetRuns_;
  bool hasSyncTable_ = false;
  std::vector<uint32_t> syncSamples_;  // numbers from 1
  std::vector<ChunkRun> chunkRuns_;
  std::vector<uint64_t> chunkOffsets_;
  uint32_t constantSize_ = 0;
  std::vector<uint32_t> sizes_;
  // With variable sizes: the bytes of the first k × kSizeCheckpointSpacing samples, so that a
  // sample's place in a chunk of any length is found in bounded time.
  static constexpr uint64_t kSizeCheckpointSpacing = 256;
  std::vector<uint64_t> sizeCheckpoints_;
  std::vector<SoundFrameModel> frameModels_;  // by description index - 1
};

}  // namespace qtmovie
