/*
 * Turns the parsed sample boxes of one track into run-length tables and answers lookups by sample
 * index or decode time. Build, or BuildUniform for evenly sized data, fills the tables; the const
 * methods then only read them. Lookups binary-search the time, offset and chunk runs for the last
 * run starting at or before the key, then finish by arithmetic. Sample indices and chunk indices
 * are 0-based here, while sync sample numbers and description indices keep the file's 1-based
 * form. Where a sound frame model is active, bytes are counted in whole packets instead of from
 * the size table.
 */
#include "movie/sample_table.h"

#include <algorithm>
#include <limits>

namespace qtmovie {
namespace {

// Tags failures that arise from chunk offsets and sample sizes together, which no single table
// accounts for.
constexpr uint32_t kStbl = FourCC("stbl");

}  // namespace

// Moves the time forward by as many of the count samples as fit under kMaxDecodeTime and returns
// that number. With 1000 units of room and a delta of 300, a count of 5 becomes 3 and the time
// moves by 900. The time passed in must not already exceed the bound, or the unsigned room would
// wrap.
uint64_t AdvanceDecodeTime(int64_t* time, uint64_t count, uint32_t delta) {
  // A delta of 0 uses no time, so the count stands; the test also keeps the division from dividing
  // by zero.
  if (delta != 0)
    count = std::min<uint64_t>(count, static_cast<uint64_t>(kMaxDecodeTime - *time) / delta);
  *time += static_cast<int64_t>(count * delta);  // at most kMaxDecodeTime - *time
  return count;
}

void SampleTable::Clear() {
  sampleCount_ = 0;
  duration_ = 0;
  totalBytes_ = 0;
  timeRuns_.clear();
  offsetRuns_.clear();
  hasSyncTable_ = false;
  syncSamples_.clear();
  chunkRuns_.clear();
  chunkOffsets_.clear();
  constantSize_ = 0;
  sizes_.clear();
}

// Lays the samples out as one time run and one chunk starting at the given offset. A count above
// the limit, or a first sample that would already pass the time bound, leaves the table empty, and
// the caller gets no error.
void SampleTable::BuildUniform(uint64_t count, uint32_t size, uint32_t duration, int64_t offset) {
  Clear();
  if (count > MaxTrackSamples(false))
    return;
  count = AdvanceDecodeTime(&duration_, count, duration);
  if (count == 0)
    return;
  sampleCount_ = count;
  timeRuns_.push_back({0, 0, static_cast<uint32_t>(count), duration});
  // One chunk holds the whole track; its description index 1 selects frameModels_[0], assigned
  // below.
  chunkRuns_.push_back({0, 1, 0, static_cast<uint32_t>(count), 1});
  chunkOffsets_.push_back(static_cast<uint64_t>(offset));
  constantSize_ = size;
  totalBytes_ = count * size;
  frameModels_.assign(1, SoundFrameModel{});
}

// The rule of each table, checked once here:
// - stsz gives the sample count. stts must cover at least that many samples (entries past
//   the count are ignored); refused when it covers fewer. Samples that would end past
//   kMaxDecodeTime are dropped.
// - ctts may cover fewer samples (the rest have offset 0) or more (ignored).
// - stss numbers must lie within the sample count; an absent stss makes every sample sync.
// - stsc must start at chunk 1, name only chunks that stco/co64 hold and descriptions that
//   stsd holds; the chunks must hold at least the sample count (samples past it are
//   ignored).
// - every chunk's bytes must lie inside the file.
ParseError SampleTable::Build(TimeToSampleBox&& stts, CompositionOffsetBox&& ctts,
                              const SyncSampleBox* stss, SampleToChunkBox&& stsc,
                              SampleSizeBox&& stsz, ChunkOffsetBox&& chunks,
                              std::vector<SoundFrameModel> frameModels, uint32_t descriptionCount,
                              int64_t fileSize) {
  Clear();
  uint64_t count = stsz.sampleCount;
  // A track without samples is valid, and its other tables are not examined.
  if (count == 0)
    return ParseError::kNone;
  frameModels_ = std::move(frameModels);
  // Gives each description index accepted in the stsc pass a model to look up at index - 1, even
  // when the caller supplied fewer models than descriptions.
  frameModels_.resize(descriptionCount);

  // Decode times. Samples that would end past the bound of decode times are dropped.
  uint64_t covered = 0;
  int64_t time = 0;
  bool bounded = false;
  timeRuns_.reserve(stts.entries.size());
  for (const auto& entry : stts.entries) {
    if (covered >= count)
      break;
    // Cuts the entry at the sample count. With 10 samples and entries of 4 × 100 and 20 × 50, the
    // runs are samples 0-3 from time 0 and samples 4-9 from time 400, and the duration is 700.
    const uint64_t n = std::min<uint64_t>(entry.count, count - covered);
    const int64_t start = time;
    const uint64_t added = AdvanceDecodeTime(&time, n, entry.delta);
    // Empty entries make no run, so every stored time run holds at least one sample.
    if (added > 0)
      timeRuns_.push_back({covered, start, static_cast<uint32_t>(added), entry.delta});
    covered += added;
    if (added < n) {
      bounded = true;
      break;
    }
  }
  if (bounded) {
    static_cast<void>(LogFailure(ParseError::kInvalidData, FourCC("stts"),
                                 "decode times past the bound; samples after it dropped"));
    // From here on the shortened count governs, so the offsets, sync numbers, chunks and sizes
    // below are cut to match.
    count = covered;
  } else if (covered < count) {
    Clear();
    return LogFailure(ParseError::kInvalidData, FourCC("stts"), "fewer samples than stsz");
  }
  // Reached when even the first sample would end past the bound, so nothing is left to keep.
  if (count == 0) {
    Clear();
    return LogFailure(ParseError::kInvalidData, FourCC("stts"), "decode times out of range");
  }
  duration_ = time;

  // Display offsets.
  covered = 0;
  for (const auto& entry : ctts.entries) {
    if (covered >= count)
      break;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(entry.count, count - covered));
    offsetRuns_.push_back({covered, n, entry.offset});
    covered += n;
  }

  // Sync samples.
  if (stss != nullptr) {
    // Kept apart from the list because a present but empty stss means that no sample is sync,
    // while an absent one means that all are.
    hasSyncTable_ = true;
    // Compares with the count in stsz, not the shortened one, so that a track cut at the time
    // bound is not refused for sync numbers that were valid. Looking only at the last number
    // relies on the list being in ascending order.
    if (!stss->samples.empty() && stss->samples.back() > stsz.sampleCount) {
      Clear();
      return LogFailure(ParseError::kInvalidData, FourCC("stss"), "sample number past the count");
    }
    syncSamples_ = stss->samples;
    while (!syncSamples_.empty() && syncSamples_.back() > count)
      syncSamples_.pop_back();
  }

  // Chunks.
  chunkOffsets_ = std::move(chunks.offsets);
  const uint64_t chunkCount = chunkOffsets_.size();
  if (stsc.entries.empty() || stsc.entries.front().firstChunk != 1 ||
      stsc.entries.back().firstChunk > chunkCount) {
    Clear();
    return LogFailure(ParseError::kInvalidData, FourCC("stsc"), "chunks outside the chunk table");
  }
  uint64_t firstSample = 0;
  // Stops once the runs reach the sample count, so later entries are neither stored nor checked
  // for their description index. This also means the last stored run always holds samples, which
  // ChunkOf relies on.
  for (size_t i = 0; i < stsc.entries.size() && firstSample < count; ++i) {
    const auto& entry = stsc.entries[i];
    if (entry.descriptionIndex == 0 || entry.descriptionIndex > descriptionCount) {
      Clear();
      return LogFailure(ParseError::kInvalidData, FourCC("stsc"), "bad description index");
    }
    uint64_t first = entry.firstChunk - 1;
    // An entry applies up to the next entry's first chunk, and the last one to the end of the
    // chunk table. With 6 chunks and entries starting at chunks 1 and 4 with 3 and 2 samples each,
    // the runs are chunks 0-2 from sample 0 and chunks 3-5 from sample 9.
    uint64_t end = i + 1 < stsc.entries.size() ? stsc.entries[i + 1].firstChunk - 1 : chunkCount;
    chunkRuns_.push_back(
        {first, end - first, firstSample, entry.samplesPerChunk, entry.descriptionIndex});
    // Saturates at the sample count: the runs after it are never reached.
    uint64_t samples = (end - first) * entry.samplesPerChunk;  // < 2^32 × 2^32
    // Compares against the remaining samples rather than adding first, so the sum cannot overflow.
    firstSample = samples >= count - firstSample ? count : firstSample + samples;
  }
  if (firstSample < count) {
    Clear();
    return LogFailure(ParseError::kInvalidData, FourCC("stsc"),
                      "chunks hold fewer samples than stsz");
  }

  // Sizes, and every chunk inside the file.
  constantSize_ = stsz.constantSize;
  sizes_ = std::move(stsz.sizes);
  if (!sizes_.empty())
    sizes_.resize(count);
  sampleCount_ = count;
  if (!sizes_.empty()) {
    // Checkpoints at 0, 256, ... up to and including the sample count.
    sizeCheckpoints_.reserve(count / kSizeCheckpointSpacing + 1);
    uint64_t sum = 0;
    for (uint64_t s = 0; s <= count; ++s) {
      if (s % kSizeCheckpointSpacing == 0)
        sizeCheckpoints_.push_back(sum);
      if (s < count)
        sum += sizes_[s];
    }
  }
  uint64_t total = 0;
  for (const ChunkRun& run : chunkRuns_) {
    for (uint64_t c = 0; c < run.chunkCount; ++c) {
      uint64_t first = run.firstSample + c * run.samplesPerChunk;
      // The last run may describe more chunks than the samples need; the surplus chunks are not
      // checked against the file.
      if (first >= count)
        break;
      Chunk chunk{run.firstChunk + c, first, std::min<uint64_t>(run.samplesPerChunk, count - first),
                  run.descriptionIndex};
      // Chunks come in sample order, so variable sizes are summed once, in one pass.
      uint64_t bytes = 0;
      // Under an active frame model the stored sizes do not describe the bytes, so those chunks go
      // through the packet arithmetic of BytesOfSamples.
      if (!sizes_.empty() && !frameModels_[chunk.descriptionIndex - 1].active) {
        for (uint64_t s = first; s < first + chunk.sampleCount; ++s)
          bytes += sizes_[s];
      } else {
        bytes = BytesOfSamples(chunk, first, chunk.sampleCount);
      }
      const uint64_t offset = chunkOffsets_[chunk.index];
      // The offset is tested first so that the subtraction in the second test cannot wrap.
      if (offset > static_cast<uint64_t>(fileSize) ||
          bytes > static_cast<uint64_t>(fileSize) - offset) {
        // A file cut short (an interrupted download or recording) keeps the samples that lie
        // wholly inside it; with none left the track has no samples.
        // A chunk that starts past the end keeps nothing, not even samples of no bytes.
        const bool startsInside = offset <= static_cast<uint64_t>(fileSize);
        // Counts from the start of the track: all samples of the earlier chunks plus those of this
        // chunk that fit. Chunks after this one are dropped too, even if their own bytes lie
        // inside the file.
        const uint64_t kept =
            first +
            (startsInside ? SamplesThatFit(chunk, static_cast<uint64_t>(fileSize) - offset) : 0);
        if (kept == 0) {
          Clear();
          return LogFailure(ParseError::kInvalidData, kStbl, "chunk past the end of the file");
        }
        static_cast<void>(LogFailure(ParseError::kInvalidData, kStbl,
                                     "chunk past the end of the file; samples after it dropped"));
        totalBytes_ = total + BytesOfSamples(chunk, first, kept - first);
        TruncateTo(kept);
        return ParseError::kNone;
      }
      total += bytes;
    }
  }
  totalBytes_ = total;
  return ParseError::kNone;
}

// Counts the leading samples of a chunk that fit whole in the given number of bytes. With 300-byte
// packets of 1024 frames and 1000 bytes of room, 3 packets fit, which gives 3072 samples or the
// chunk's own count if that is smaller.
uint64_t SampleTable::SamplesThatFit(const Chunk& chunk, uint64_t room) const {
  const SoundFrameModel& model = frameModels_[chunk.descriptionIndex - 1];
  if (model.active) {  // whole packets
    const uint64_t packets = model.bytesPerPacket == 0 ? 0 : room / model.bytesPerPacket;
    return std::min(chunk.sampleCount, packets * model.framesPerPacket);
  }
  // Without a size table and with a constant size of 0, samples take no room and the whole chunk
  // fits.
  if (sizes_.empty())
    return constantSize_ == 0 ? chunk.sampleCount
                              : std::min(chunk.sampleCount, room / constantSize_);
  uint64_t n = 0;
  for (uint64_t bytes = 0; n < chunk.sampleCount; ++n) {
    bytes += sizes_[chunk.firstSample + n];
    if (bytes > room)
      break;
  }
  return n;
}

// Shortens the tables to the first count samples. Chunk runs stay as they are, because ChunkOf
// refuses samples past sampleCount_ and caps the last chunk by it.
void SampleTable::TruncateTo(uint64_t count) {
  sampleCount_ = count;
  while (!timeRuns_.empty() && timeRuns_.back().firstSample >= count)
    timeRuns_.pop_back();
  if (!timeRuns_.empty()) {
    TimeRun& last = timeRuns_.back();
    last.count = static_cast<uint32_t>(std::min<uint64_t>(last.count, count - last.firstSample));
    // The duration is the end of the last remaining run. A run from sample 4 at time 400 with
    // delta 50, cut at 7 samples, keeps 3 and ends at 550.
    duration_ = last.startTime + static_cast<int64_t>(last.count) * last.delta;
  }
  while (!offsetRuns_.empty() && offsetRuns_.back().firstSample >= count)
    offsetRuns_.pop_back();
  if (!offsetRuns_.empty()) {
    OffsetRun& last = offsetRuns_.back();
    last.count = static_cast<uint32_t>(std::min<uint64_t>(last.count, count - last.firstSample));
  }
  // Sync numbers are 1-based, so a number equal to count still names the last kept sample.
  while (!syncSamples_.empty() && syncSamples_.back() > count)
    syncSamples_.pop_back();
  if (!sizes_.empty()) {
    sizes_.resize(count);
    // Keeps the checkpoints at multiples of the spacing up to and including count, which is the
    // range SizePrefix may index.
    sizeCheckpoints_.resize(count / kSizeCheckpointSpacing + 1);
  }
}

// Measures from the earliest display start to the latest display end. Three samples of 10 units
// with offsets 10, 20 and 0 display at 10, 30 and 20, so the span runs from 10 to 40 and the
// result is 30. With display offsets present it visits each sample, so the cost grows with the
// track.
int64_t SampleTable::DisplayDuration() const {
  if (sampleCount_ == 0)
    return 0;
  if (offsetRuns_.empty())
    return duration_;
  int64_t first = std::numeric_limits<int64_t>::max();
  int64_t last = std::numeric_limits<int64_t>::min();
  for (const TimeRun& run : timeRuns_) {
    for (uint32_t k = 0; k < run.count; ++k) {
      uint64_t s = run.firstSample + k;
      int64_t start = run.startTime + static_cast<int64_t>(k) * run.delta + DisplayOffsetOf(s);
      first = std::min(first, start);
      last = std::max(last, start + static_cast<int64_t>(run.delta));
    }
  }
  return last - first;
}

bool SampleTable::ChunkOf(uint64_t sample, Chunk* chunk) const {
  if (sample >= sampleCount_ || chunkRuns_.empty())
    return false;
  // Among runs that start at the same sample, the last one wins. A run with 0 samples per chunk
  // shares its start with the run after it and so is never chosen, which keeps the division below
  // valid.
  auto it = std::upper_bound(chunkRuns_.begin(), chunkRuns_.end(), sample,
                             [](uint64_t s, const ChunkRun& run) { return s < run.firstSample; });
  if (it == chunkRuns_.begin())
    return false;
  const ChunkRun& run = *(it - 1);
  // For a run from sample 9 at chunk 3 with 2 samples per chunk, sample 12 gives 1, so it lies in
  // chunk 4, whose first sample is 11.
  uint64_t inRun = (sample - run.firstSample) / run.samplesPerChunk;
  if (inRun >= run.chunkCount)
    return false;
  chunk->index = run.firstChunk + inRun;
  chunk->firstSample = run.firstSample + inRun * run.samplesPerChunk;
  chunk->sampleCount = std::min<uint64_t>(run.samplesPerChunk, sampleCount_ - chunk->firstSample);
  chunk->descriptionIndex = run.descriptionIndex;
  return true;
}

// Does not check the end of the last run, so an index past the track still returns that run; Info
// and RunAt rely on ChunkOf to refuse such an index.
const SampleTable::TimeRun* SampleTable::TimeRunOf(uint64_t sample) const {
  auto it = std::upper_bound(timeRuns_.begin(), timeRuns_.end(), sample,
                             [](uint64_t s, const TimeRun& run) { return s < run.firstSample; });
  if (it == timeRuns_.begin())
    return nullptr;
  return &*(it - 1);
}

int64_t SampleTable::DisplayOffsetOf(uint64_t sample) const {
  auto it = std::upper_bound(offsetRuns_.begin(), offsetRuns_.end(), sample,
                             [](uint64_t s, const OffsetRun& run) { return s < run.firstSample; });
  if (it == offsetRuns_.begin())
    return 0;
  const OffsetRun& run = *(it - 1);
  // Samples beyond the end of the last ctts run have offset 0.
  return sample < run.firstSample + run.count ? run.offset : 0;
}

bool SampleTable::IsSync(uint64_t sample) const {
  if (!hasSyncTable_)
    return true;
  // The table holds 1-based numbers in ascending order, hence the + 1.
  return std::binary_search(syncSamples_.begin(), syncSamples_.end(),
                            static_cast<uint32_t>(sample + 1));
}

// Both first and the samples counted must lie within the given chunk, since packets are counted
// from the chunk's start.
uint64_t SampleTable::BytesOfSamples(const Chunk& chunk, uint64_t first, uint64_t count) const {
  const SoundFrameModel& model = frameModels_[chunk.descriptionIndex - 1];
  if (model.active) {
    // Whole packets from the chunk's start; a partial packet at the end counts whole.
    uint64_t fpp = model.framesPerPacket;
    uint64_t begin = (first - chunk.firstSample) / fpp;
    // Rounds the end up while the begin rounds down, so packets touched only in part count whole.
    // With 1024 frames per packet, 100 samples from frame 1000 of the chunk touch packets 0 and 1
    // and count as 2 packets.
    uint64_t end = (first - chunk.firstSample + count + fpp - 1) / fpp;
    return (end - begin) * model.bytesPerPacket;
  }
  if (sizes_.empty())
    return count * constantSize_;
  return SizePrefix(first + count) - SizePrefix(first);
}

// Sums the sizes of the first count samples from the nearest checkpoint below. For 600 it takes
// the checkpoint at 512 and adds 88 sizes, so a lookup never walks the whole table.
uint64_t SampleTable::SizePrefix(uint64_t count) const {
  const uint64_t checkpoint = count / kSizeCheckpointSpacing;  // count <= the sample count
  uint64_t bytes = sizeCheckpoints_[checkpoint];
  for (uint64_t s = checkpoint * kSizeCheckpointSpacing; s < count; ++s)
    bytes += sizes_[s];
  return bytes;
}

bool SampleTable::SampleAtTime(int64_t time, uint64_t* index) const {
  if (time < 0 || time >= duration_ || timeRuns_.empty())
    return false;
  // Runs of zero duration share their start time with the next run, and the later one wins, so a
  // time never resolves to a sample of no duration.
  auto it = std::upper_bound(timeRuns_.begin(), timeRuns_.end(), time,
                             [](int64_t t, const TimeRun& run) { return t < run.startTime; });
  if (it == timeRuns_.begin())
    return false;
  const TimeRun& run = *(it - 1);
  if (run.delta == 0)
    return false;  // cannot happen: a later run starting here would win
  // In a run from sample 4 at time 400 with delta 50, time 520 gives 2, which is sample 6.
  uint64_t k = static_cast<uint64_t>(time - run.startTime) / run.delta;
  if (k >= run.count)
    return false;
  *index = run.firstSample + k;
  return true;
}

bool SampleTable::Info(uint64_t index, SampleInfo* out) const {
  Chunk chunk{};
  const TimeRun* timeRun = TimeRunOf(index);
  if (!ChunkOf(index, &chunk) || timeRun == nullptr)
    return false;
  const SoundFrameModel& model = frameModels_[chunk.descriptionIndex - 1];
  uint64_t packetStart = index;
  if (model.active)
    packetStart = index - (index - chunk.firstSample) % model.framesPerPacket;
  out->offset = static_cast<int64_t>(
      chunkOffsets_[chunk.index] +
      BytesOfSamples(chunk, chunk.firstSample, packetStart - chunk.firstSample));
  if (model.active) {
    // Only the first frame of a packet carries its bytes; the others report size 0 at the packet's
    // offset, so adding up sizes does not count a packet twice.
    out->size = packetStart == index ? model.bytesPerPacket : 0;
  } else {
    out->size = SizeOf(index);
  }
  out->decodeTime =
      timeRun->startTime + static_cast<int64_t>(index - timeRun->firstSample) * timeRun->delta;
  out->duration = timeRun->delta;
  out->displayOffset = DisplayOffsetOf(index);
  out->sync = IsSync(index);
  out->descriptionIndex = chunk.descriptionIndex;
  return true;
}

// Finds a stretch of samples, contiguous in the file, that can be read at once. A limit of 0 means
// no limit. When it returns false, tooSmall tells a maxBytes that cannot hold one sample or packet
// from an index without a sample. With a frame model the run begins at the packet's start, which
// may lie before index.
bool SampleTable::RunAt(uint64_t index, uint64_t maxSamples, uint64_t maxBytes, SampleRun* run,
                        bool* tooSmall) const {
  *tooSmall = false;
  Chunk chunk{};
  if (!ChunkOf(index, &chunk))
    return false;
  const SoundFrameModel& model = frameModels_[chunk.descriptionIndex - 1];
  uint64_t first = index;
  if (model.active)
    first = index - (index - chunk.firstSample) % model.framesPerPacket;
  const TimeRun* timeRun = TimeRunOf(first);
  if (timeRun == nullptr)
    return false;

  const uint64_t chunkEnd = chunk.firstSample + chunk.sampleCount;
  const uint64_t timeRunEnd = timeRun->firstSample + timeRun->count;
  // Staying inside one chunk keeps the bytes contiguous, and staying inside one time run gives the
  // samples a single duration.
  uint64_t limit = std::min(chunkEnd, timeRunEnd) - first;
  if (maxSamples != 0)
    limit = std::min(limit, maxSamples);
  const bool sync = IsSync(first);

  uint64_t n = 0;
  uint64_t bytes = 0;
  if (model.active) {
    // Whole packets only (the last one of a chunk may be short).
    const uint64_t fpp = model.framesPerPacket;
    uint64_t available = std::min(chunkEnd, timeRunEnd) - first;
    uint64_t packets = (available + fpp - 1) / fpp;
    // Asks for at least one packet, so a maxSamples below a packet's frames can still return more
    // samples than requested. With 1024 frames per packet, 3000 gives 2 packets and 500 gives 1.
    uint64_t wanted = maxSamples == 0 ? packets : std::max<uint64_t>(1, maxSamples / fpp);
    packets = std::min(packets, wanted);
    if (maxBytes != 0 && model.bytesPerPacket != 0)
      packets = std::min(packets, maxBytes / model.bytesPerPacket);
    if (packets == 0) {
      *tooSmall = true;
      return false;
    }
    n = std::min(available, packets * fpp);
    bytes = packets * model.bytesPerPacket;
  } else if (sizes_.empty() && !hasSyncTable_) {
    // With equal sizes and every sample sync, the run follows from division alone, without
    // visiting samples.
    n = limit;
    if (maxBytes != 0 && constantSize_ != 0)
      n = std::min(n, maxBytes / constantSize_);
    if (n == 0) {
      *tooSmall = true;
      return false;
    }
    bytes = n * constantSize_;
  } else {
    const uint32_t size = SizeOf(first);
    if (maxBytes != 0 && size > maxBytes) {
      *tooSmall = true;
      return false;
    }
    n = 1;
    bytes = size;
    // Extends the run only over samples that match the first in size and sync state. Sizes 40, 40,
    // 40 and 52 give a run of 3, or of 2 with 80 bytes when maxBytes is 100.
    while (n < limit && SizeOf(first + n) == size && IsSync(first + n) == sync &&
           (maxBytes == 0 || bytes + size <= maxBytes)) {
      ++n;
      bytes += size;
    }
  }
  run->firstSample = first;
  run->sampleCount = n;
  run->offset =
      static_cast<int64_t>(chunkOffsets_[chunk.index] +
                           BytesOfSamples(chunk, chunk.firstSample, first - chunk.firstSample));
  run->bytes = bytes;
  run->decodeTime =
      timeRun->startTime + static_cast<int64_t>(first - timeRun->firstSample) * timeRun->delta;
  run->durationPerSample = timeRun->delta;
  run->displayOffset = DisplayOffsetOf(first);
  run->sync = sync;
  run->descriptionIndex = chunk.descriptionIndex;
  return true;
}

// Adds up the bytes of samples from the one playing at start to the last one that begins before
// the end, walking run by run. A range covering the whole track takes the total stored by the
// build.
uint64_t SampleTable::BytesInTimeRange(int64_t start, int64_t duration) const {
  if (sampleCount_ == 0 || duration <= 0)
    return 0;
  if (start <= 0 && start + duration >= duration_)
    return totalBytes_;
  uint64_t first = 0;
  // A negative start is clamped for the lookup only; the end below still counts from the original
  // start, so -100 with a duration of 300 ends at 200.
  if (!SampleAtTime(std::max<int64_t>(start, 0), &first))
    return 0;
  const int64_t end = start + duration;
  uint64_t bytes = 0;
  SampleRun run;
  bool tooSmall = false;
  for (uint64_t s = first; s < sampleCount_ && RunAt(s, 0, 0, &run, &tooSmall);) {
    if (run.decodeTime >= end)
      break;
    uint64_t inRange = run.sampleCount;
    if (run.durationPerSample > 0) {
      // Rounds up so that a sample beginning before the end counts even if it finishes after it.
      // From decode time 400 with 50 per sample and an end of 520, that is 3 samples.
      uint64_t fit = static_cast<uint64_t>((end - run.decodeTime + run.durationPerSample - 1) /
                                           run.durationPerSample);
      inRange = std::min(inRange, fit);
    }
    bytes += inRange == run.sampleCount ? run.bytes : run.bytes / run.sampleCount * inRange;
    s = run.firstSample + run.sampleCount;
  }
  return bytes;
}

}  // namespace qtmovie
