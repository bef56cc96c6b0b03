#include "movie/fragments.h"

#include <algorithm>
#include <limits>
#include <new>

#include "movie/movie_model.h"

namespace qtmovie {
namespace {

constexpr uint32_t kMoof = FourCC("moof");
constexpr uint32_t kTraf = FourCC("traf");
constexpr uint32_t kTfhd = FourCC("tfhd");
constexpr uint32_t kTrun = FourCC("trun");

// 'tfhd' flags.
constexpr uint32_t kBaseDataOffsetPresent = 0x000001;
constexpr uint32_t kDescriptionIndexPresent = 0x000002;
constexpr uint32_t kDefaultDurationPresent = 0x000008;
constexpr uint32_t kDefaultSizePresent = 0x000010;
constexpr uint32_t kDefaultFlagsPresent = 0x000020;
constexpr uint32_t kDurationIsEmpty = 0x010000;
constexpr uint32_t kDefaultBaseIsMoof = 0x020000;
// 'trun' flags.
constexpr uint32_t kDataOffsetPresent = 0x000001;
constexpr uint32_t kFirstSampleFlagsPresent = 0x000004;
constexpr uint32_t kSampleDurationPresent = 0x000100;
constexpr uint32_t kSampleSizePresent = 0x000200;
constexpr uint32_t kSampleFlagsPresent = 0x000400;
constexpr uint32_t kSampleOffsetPresent = 0x000800;
// Sample flags: a sample that is not a sync sample, or one that depends on others.
constexpr uint32_t kSampleIsNonSync = 0x00010000;
constexpr uint32_t kSampleDependsOnOthers = 0x01000000;

struct PendingSample {
  uint32_t duration;
  uint32_t size;
  int32_t displayOffset;
  bool sync;
};

struct PendingRun {
  int64_t offset;
  uint32_t descriptionIndex;
  size_t firstSample;  // into PendingTraf::samples
  size_t sampleCount;
};

struct PendingTraf {
  size_t track;  // into the tracks
  std::optional<int64_t> baseDecodeTime;
  std::vector<PendingRun> runs;
  std::vector<PendingSample> samples;
};

struct TrackFragmentHeader {
  uint32_t flags = 0;
  uint32_t trackId = 0;
  uint64_t baseDataOffset = 0;
  uint32_t descriptionIndex = 0;
  uint32_t duration = 0, size = 0, sampleFlags = 0;

  ParseError Parse(BoxReader& box) {
    uint8_t version = 0;
    if (!box.ReadFullBoxHeader(&version, &flags) || !box.ReadU32(&trackId))
      return LogFailure(ParseError::kUnexpectedEnd, kTfhd, "cut off");
    bool ok = true;
    if (flags & kBaseDataOffsetPresent)
      ok = ok && box.ReadU64(&baseDataOffset);
    if (flags & kDescriptionIndexPresent)
      ok = ok && box.ReadU32(&descriptionIndex);
    if (flags & kDefaultDurationPresent)
      ok = ok && box.ReadU32(&duration);
    if (flags & kDefaultSizePresent)
      ok = ok && box.ReadU32(&size);
    if (flags & kDefaultFlagsPresent)
      ok = ok && box.ReadU32(&sampleFlags);
    return ok ? ParseError::kNone : LogFailure(ParseError::kUnexpectedEnd, kTfhd, "cut off");
  }
};

// 'tfdt': the decode time of the fragment's first sample.
ParseError ParseTfdt(BoxReader& box, int64_t* time) {
  uint8_t version = 0;
  uint32_t flags = 0;
  uint64_t value = 0;
  bool ok = box.ReadFullBoxHeader(&version, &flags);
  if (ok && version == 1) {
    ok = box.ReadU64(&value);
  } else if (ok) {
    uint32_t v32 = 0;
    ok = box.ReadU32(&v32);
    value = v32;
  }
  if (!ok)
    return LogFailure(ParseError::kUnexpectedEnd, FourCC("tfdt"), "cut off");
  if (value > uint64_t(kMaxDecodeTime))
    return LogFailure(ParseError::kInvalidData, FourCC("tfdt"), "time out of range");
  *time = static_cast<int64_t>(value);
  return ParseError::kNone;
}

// One 'trun': its samples go to `traf`; `dataOffset` is where its data starts unless it
// names its own offset, and becomes where its data ends. Offsets past the end of the file
// are those of a file cut short: the run keeps the samples that lie wholly inside the file
// (none when it starts past the end), so a cut fragment plays up to the cut.
ParseError ParseTrun(BoxReader& box, const TrackFragmentHeader& tfhd, const TrackExtends& trex,
                     const FragmentTrack& track, uint32_t descriptionIndex, int64_t base,
                     int64_t fileSize, int64_t* dataOffset, PendingTraf* traf) {
  uint8_t version = 0;
  uint32_t flags = 0, count = 0, firstFlags = 0;
  int32_t relativeOffset = 0;
  if (!box.ReadFullBoxHeader(&version, &flags) || !box.ReadU32(&count))
    return LogFailure(ParseError::kUnexpectedEnd, kTrun, "cut off");
  if ((flags & kDataOffsetPresent) && !box.ReadS32(&relativeOffset))
    return LogFailure(ParseError::kUnexpectedEnd, kTrun, "cut off");
  if ((flags & kFirstSampleFlagsPresent) && !box.ReadU32(&firstFlags))
    return LogFailure(ParseError::kUnexpectedEnd, kTrun, "cut off");
  const uint64_t entryBytes =
      4 * uint64_t(((flags & kSampleDurationPresent) != 0) + ((flags & kSampleSizePresent) != 0) +
                   ((flags & kSampleFlagsPresent) != 0) + ((flags & kSampleOffsetPresent) != 0));
  if (uint64_t(count) * entryBytes > box.Remaining())
    return LogFailure(ParseError::kInvalidData, kTrun, "more samples than the box holds");
  if (count == 0)
    return ParseError::kNone;
  const uint64_t already = track.boxes->stsz.sampleCount + traf->samples.size();
  if (already + count > MaxTrackSamples(true))
    return LogFailure(ParseError::kUnsupported, kTrun, "too many samples");

  // `base` and `*dataOffset` lie at most at the end of the file, or are past it.
  int64_t start = *dataOffset;
  if (flags & kDataOffsetPresent)
    start = base > fileSize ? base : base + relativeOffset;
  if (start < 0)
    return LogFailure(ParseError::kInvalidData, kTrun, "data before the start of the file");
  // A sample is kept when it ends at most at the end of the file; a run that starts past the
  // end keeps none, not even its empty samples.
  const bool startsInside = start <= fileSize;
  const uint64_t room = startsInside ? uint64_t(fileSize - start) : 0;

  const uint32_t defaultDuration =
      (tfhd.flags & kDefaultDurationPresent) ? tfhd.duration : trex.duration;
  const uint32_t defaultSize = (tfhd.flags & kDefaultSizePresent) ? tfhd.size : trex.size;
  const uint32_t defaultFlags = (tfhd.flags & kDefaultFlagsPresent) ? tfhd.sampleFlags : trex.flags;
  // Sound samples are all sync samples, whatever their flags say.
  const bool allSync = track.handlerType == FourCC("soun");

  PendingRun run{start, descriptionIndex, traf->samples.size(), 0};
  traf->samples.reserve(traf->samples.size() + count);
  uint64_t bytes = 0;  // of all the run's samples, at most 2^32 each
  for (uint32_t i = 0; i < count; ++i) {
    PendingSample sample{defaultDuration, defaultSize, 0, true};
    uint32_t sampleFlags =
        (i == 0 && (flags & kFirstSampleFlagsPresent)) ? firstFlags : defaultFlags;
    bool ok = true;
    if (flags & kSampleDurationPresent)
      ok = ok && box.ReadU32(&sample.duration);
    if (flags & kSampleSizePresent)
      ok = ok && box.ReadU32(&sample.size);
    if (flags & kSampleFlagsPresent) {
      uint32_t stored = 0;
      ok = ok && box.ReadU32(&stored);
      if (!(i == 0 && (flags & kFirstSampleFlagsPresent)))
        sampleFlags = stored;
    }
    if (flags & kSampleOffsetPresent)  // version 0 offsets read as signed, as in 'ctts'
      ok = ok && box.ReadS32(&sample.displayOffset);
    if (!ok)
      return LogFailure(ParseError::kUnexpectedEnd, kTrun, "sample cut off");
    sample.sync = allSync || !(sampleFlags & (kSampleIsNonSync | kSampleDependsOnOthers));
    bytes += sample.size;
    if (startsInside && bytes <= room && run.sampleCount == i) {
      traf->samples.push_back(sample);
      ++run.sampleCount;
    }
  }
  (void)version;
  if (run.sampleCount < count) {
    static_cast<void>(LogFailure(ParseError::kInvalidData, kTrun,
                                 "data past the end of the file; samples after it dropped"));
  }
  *dataOffset = startsInside ? start + static_cast<int64_t>(bytes) : start;
  if (run.sampleCount > 0)
    traf->runs.push_back(run);
  return ParseError::kNone;
}

// One 'traf'. `implicitOffset` is where data starts when nothing names it: the fragment's
// start for its first track fragment, the end of the previous one's data after that.
ParseError ParseTraf(BoxReader box, int64_t moofOffset, int64_t fileSize,
                     const std::vector<TrackExtends>& extends,
                     const std::vector<FragmentTrack>& tracks, int64_t* implicitOffset,
                     std::vector<PendingTraf>* pending) {
  // The header comes first among the children; read it before the runs that depend on it.
  TrackFragmentHeader tfhd;
  bool haveTfhd = false;
  std::optional<int64_t> baseDecodeTime;
  BoxReader headers = box;
  if (ParseError e = headers.ForEachChild([&](const BoxHeader& header, BoxReader& child) {
        if (header.type == kTfhd && !haveTfhd) {
          haveTfhd = true;
          return tfhd.Parse(child);
        }
        if (header.type == FourCC("tfdt") && !baseDecodeTime) {
          int64_t time = 0;
          const ParseError failure = ParseTfdt(child, &time);
          baseDecodeTime = time;
          return failure;
        }
        return ParseError::kNone;
      });
      e != ParseError::kNone) {
    return e;
  }
  if (!haveTfhd)
    return LogFailure(ParseError::kInvalidData, kTraf, "no tfhd");
  size_t slot = 0;
  while (slot < tracks.size() && tracks[slot].trackId != tfhd.trackId)
    ++slot;
  // A track the movie does not have (or whose fragments stopped): its runs are read only
  // for where their data ends, which the next track fragment may start from.
  const bool ours = slot < tracks.size() && !tracks[slot].broken;
  StblBoxes noBoxes;
  FragmentTrack other;
  other.descriptionCount = std::numeric_limits<uint32_t>::max();
  other.boxes = &noBoxes;
  const FragmentTrack& track = ours ? tracks[slot] : other;
  TrackExtends trex;
  for (const TrackExtends& e : extends) {
    if (e.trackId == tfhd.trackId)
      trex = e;
  }
  const uint32_t descriptionIndex =
      (tfhd.flags & kDescriptionIndexPresent) ? tfhd.descriptionIndex : trex.descriptionIndex;

  // A base past the end of the file (a file cut short) leaves its runs without samples.
  int64_t base = *implicitOffset;
  if (tfhd.flags & kBaseDataOffsetPresent) {
    base = static_cast<int64_t>(std::min<uint64_t>(tfhd.baseDataOffset, uint64_t(fileSize) + 1));
  } else if (tfhd.flags & kDefaultBaseIsMoof) {
    base = moofOffset;
  }
  PendingTraf traf;
  traf.track = slot;
  traf.baseDecodeTime = baseDecodeTime;
  int64_t dataOffset = base;
  if (!(tfhd.flags & kDurationIsEmpty)) {
    BoxReader runs = box;
    if (ParseError e = runs.ForEachChild([&](const BoxHeader& header, BoxReader& child) {
          if (header.type != kTrun)
            return ParseError::kNone;
          if (ours && (descriptionIndex == 0 || descriptionIndex > track.descriptionCount))
            return LogFailure(ParseError::kInvalidData, kTfhd, "no such sample description");
          return ParseTrun(child, tfhd, trex, track, descriptionIndex, base, fileSize, &dataOffset,
                           &traf);
        });
        e != ParseError::kNone) {
      return e;
    }
  }
  *implicitOffset = dataOffset;
  if (ours && (!traf.runs.empty() || traf.baseDecodeTime))
    pending->push_back(std::move(traf));
  return ParseError::kNone;
}

// Readies the movie box's own samples of a track for fragments to follow: tables that run
// past the sample count are cut to it, one size per sample from here on. False when the
// chunks do not hold exactly the sample count (where fragments would start is unclear).
bool Prepare(FragmentTrack& track) {
  StblBoxes& boxes = *track.boxes;
  SampleSizeBox& stsz = boxes.stsz;
  const uint64_t count = stsz.sampleCount;
  if (stsz.constantSize != 0) {
    stsz.sizes.assign(count, stsz.constantSize);
    stsz.constantSize = 0;
  }
  // Entries past the sample count are ignored by the table; here they go.
  auto cut = [count](auto& entries) {
    uint64_t covered = 0;
    size_t keep = 0;
    for (; keep < entries.size() && covered < count; ++keep) {
      entries[keep].count =
          static_cast<uint32_t>(std::min<uint64_t>(entries[keep].count, count - covered));
      covered += entries[keep].count;
    }
    entries.resize(keep);
    std::erase_if(entries, [](const auto& entry) { return entry.count == 0; });
    return covered;
  };
  if (cut(boxes.stts.entries) != count)
    return false;
  int64_t time = 0;
  for (const auto& entry : boxes.stts.entries) {
    if (AdvanceDecodeTime(&time, entry.count, entry.delta) < entry.count)
      return false;  // the movie box's samples already reach the bound
  }
  track.nextDecodeTime = time;
  track.cttsCovered = cut(boxes.ctts.entries);

  // Samples that the chunks hold, by 'stsc'.
  const auto& stsc = boxes.stsc.entries;
  const uint64_t chunkCount = boxes.chunks.offsets.size();
  uint64_t held = 0;
  for (size_t i = 0; i < stsc.size(); ++i) {
    const uint64_t first = stsc[i].firstChunk;
    const uint64_t end = i + 1 < stsc.size() ? stsc[i + 1].firstChunk : chunkCount + 1;
    if (first == 0 || end < first || end > chunkCount + 1)
      return false;
    held += (end - first) * stsc[i].samplesPerChunk;
    if (held > count)
      return false;
  }
  return held == count;
}

// Appends one parsed track fragment to its track's boxes: one chunk per run.
void Commit(const PendingTraf& traf, FragmentTrack& track) {
  StblBoxes& boxes = *track.boxes;
  SampleSizeBox& stsz = boxes.stsz;
  auto& stts = boxes.stts.entries;
  // A fragment that starts after the end of the samples before it: the last of them lasts
  // until it starts. One that starts earlier is read as following on.
  if (traf.baseDecodeTime && *traf.baseDecodeTime > track.nextDecodeTime && stsz.sampleCount > 0 &&
      !stts.empty()) {
    const int64_t gap = *traf.baseDecodeTime - track.nextDecodeTime;
    const uint32_t last = stts.back().delta;
    if (gap <= int64_t(std::numeric_limits<uint32_t>::max() - last)) {
      if (--stts.back().count == 0)
        stts.pop_back();
      stts.push_back({1, last + static_cast<uint32_t>(gap)});
      track.nextDecodeTime = *traf.baseDecodeTime;
    }
  }
  for (const PendingRun& run : traf.runs) {
    const uint32_t chunkNumber = static_cast<uint32_t>(boxes.chunks.offsets.size() + 1);
    boxes.chunks.offsets.push_back(static_cast<uint64_t>(run.offset));
    auto& stsc = boxes.stsc.entries;
    if (stsc.empty() || stsc.back().samplesPerChunk != run.sampleCount ||
        stsc.back().descriptionIndex != run.descriptionIndex) {
      stsc.push_back({chunkNumber, static_cast<uint32_t>(run.sampleCount), run.descriptionIndex});
    }
    for (size_t i = run.firstSample; i < run.firstSample + run.sampleCount; ++i) {
      const PendingSample& sample = traf.samples[i];
      const uint32_t number = stsz.sampleCount;  // samples before this one
      if (!stts.empty() && stts.back().delta == sample.duration) {
        ++stts.back().count;
      } else {
        stts.push_back({1, sample.duration});
      }
      auto& ctts = boxes.ctts.entries;
      if (sample.displayOffset != 0 || !ctts.empty()) {
        if (track.cttsCovered < number)  // the samples before had no offset
          ctts.push_back({static_cast<uint32_t>(number - track.cttsCovered), 0});
        if (!ctts.empty() && ctts.back().offset == sample.displayOffset) {
          ++ctts.back().count;
        } else {
          ctts.push_back({1, sample.displayOffset});
        }
        track.cttsCovered = uint64_t(number) + 1;
      }
      if (!sample.sync && !boxes.stss) {  // until now every sample was a sync sample
        boxes.stss.emplace();
        boxes.stss->samples.reserve(number);
        for (uint32_t s = 1; s <= number; ++s)
          boxes.stss->samples.push_back(s);
      }
      if (sample.sync && boxes.stss)
        boxes.stss->samples.push_back(number + 1);
      stsz.sizes.push_back(sample.size);
      ++stsz.sampleCount;
      // Past the bound the table drops the sample when it is built.
      static_cast<void>(AdvanceDecodeTime(&track.nextDecodeTime, 1, sample.duration));
    }
  }
  boxes.haveStts = boxes.haveStsc = boxes.haveStsz = boxes.haveChunks = true;
}

}  // namespace

ParseError ParseTrex(BoxReader& box, TrackExtends* out) {
  uint8_t version = 0;
  uint32_t flags = 0;
  if (!box.ReadFullBoxHeader(&version, &flags) || !box.ReadU32(&out->trackId) ||
      !box.ReadU32(&out->descriptionIndex) || !box.ReadU32(&out->duration) ||
      !box.ReadU32(&out->size) || !box.ReadU32(&out->flags)) {
    return LogFailure(ParseError::kUnexpectedEnd, FourCC("trex"), "cut off");
  }
  return ParseError::kNone;
}

ParseError AppendMovieFragment(const uint8_t* data, size_t size, int64_t moofOffset,
                               int64_t fileSize, const std::vector<TrackExtends>& extends,
                               std::vector<FragmentTrack>& tracks) {
  BoxReader moof(data, size);
  std::vector<PendingTraf> pending;
  int64_t implicitOffset = moofOffset;
  if (ParseError e = moof.ForEachChild([&](const BoxHeader& header, BoxReader& child) {
        return header.type == kTraf ? ParseTraf(child, moofOffset, fileSize, extends, tracks,
                                                &implicitOffset, &pending)
                                    : ParseError::kNone;
      });
      e != ParseError::kNone) {
    return e;
  }
  // Two track fragments of one track in one fragment: their samples still count together.
  std::vector<uint64_t> added(tracks.size(), 0);
  for (const PendingTraf& traf : pending) {
    added[traf.track] += traf.samples.size();
    if (tracks[traf.track].boxes->stsz.sampleCount + added[traf.track] > MaxTrackSamples(true))
      return LogFailure(ParseError::kUnsupported, kMoof, "too many samples");
  }
  for (const PendingTraf& traf : pending) {
    FragmentTrack& track = tracks[traf.track];
    if (!track.prepared) {
      track.prepared = true;
      if (!Prepare(track)) {
        track.broken = true;
        LogFailure(ParseError::kInvalidData, kMoof, "movie box samples do not fill the chunks");
      }
    }
    if (!track.broken)
      Commit(traf, track);
  }
  return ParseError::kNone;
}

void ReadMovieFragments(const MovieFile& file, const std::vector<TrackExtends>& extends,
                        std::vector<FragmentTrack>& tracks) {
  const int64_t fileSize = file.Size();
  try {
    WalkTopLevelBoxes(file, kMaxFragmentScanBoxes, [&](const BoxHeader& header, int64_t offset) {
      if (header.totalBytes > uint64_t(fileSize - offset))
        return false;  // cut off by the end of the file
      if (header.type != kMoof)
        return true;
      if (header.totalBytes > kMaxFragmentBoxBytes) {
        LogFailure(ParseError::kUnsupported, kMoof, "too large");
        return false;
      }
      std::vector<uint8_t> payload(static_cast<size_t>(header.totalBytes - header.headerBytes));
      return file.ReadAt(offset + header.headerBytes, payload.data(), payload.size()) &&
             AppendMovieFragment(payload.data(), payload.size(), offset, fileSize, extends,
                                 tracks) == ParseError::kNone;
    });
  } catch (const std::bad_alloc&) {
    LogFailure(ParseError::kOutOfMemory, kMoof, "out of memory");
  }
}

}  // namespace qtmovie
