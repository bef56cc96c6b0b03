#include "audio/audio_track_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvilo {
namespace {

constexpr double kUnitsPerSecond = 10000000.0;  // stream time: 100-ns units
constexpr uint32_t kFixedOne = 0x10000;         // 1.0 in unsigned 16.16
// A fetch always fits at least one block's worth of stored data, so that a slow rate with
// large compressed packets still plays.
constexpr int32_t kMinSourceBytes = AudioTrackReader::kBlockBytes;
// A converter that keeps returning nothing while claiming more to come is taken to be done
// after this many calls, so that a broken stream ends instead of spinning.
constexpr int kMaxEmptyFills = 64;
// Compressed sound after a seek is decoded from at least this many frames before the packet
// that holds the seek point (and at least from the packet before it): decoders carry state
// from packet to packet (AAC's overlap, MP3's bit reservoir, the predictor that ffmpeg's IMA
// decoder keeps), so that the first samples delivered equal those of continuous decoding.
constexpr int64_t kPrimingFrames = 4096;
// Highest rate taken from a description: far above any real one, and small enough that
// frame counts of a whole media fit 64 bits with room to spare.
constexpr double kMaxSampleRateHz = 1 << 22;

// Truncates toward zero into the 64-bit range (NaN gives 0).
int64_t TruncToInt64(double value) {
  if (!(value == value)) {
    return 0;
  }
  if (value >= 9.2e18) {
    return INT64_MAX;
  }
  if (value <= -9.2e18) {
    return INT64_MIN;
  }
  return static_cast<int64_t>(value);
}

TimeValue ClampToTimeValue(int64_t value) {
  return static_cast<TimeValue>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

void ClearFetched(ExtendedSoundComponentData& extended) {
  extended.desc.buffer = nullptr;
  extended.desc.sampleCount = 0;
  extended.bufferSize = 0;
  extended.commonFrameSize = 0;
}

// The description as the reader needs it, read from the handle's bytes with their size
// checked first. Version 2 keeps the real rate and channel count in its own fields.
struct SoundFigures {
  OSType dataFormat = 0;
  int16_t numChannels = 0;
  int16_t sampleSize = 0;
  int16_t compressionID = 0;
  UnsignedFixed sampleRate = 0;  // 16.16; 0 when the rate does not fit
  uint32_t sampleRateHz = 0;     // whole frames per second
};

bool ReadSoundFigures(SoundDescriptionHandle description, SoundFigures* figures) {
  const Size bytes = GetHandleSize(reinterpret_cast<Handle>(description));
  if (bytes < static_cast<Size>(sizeof(SoundDescription)) || *description == nullptr) {
    return false;
  }
  SoundDescription v0;
  std::memcpy(&v0, *description, sizeof v0);
  figures->dataFormat = v0.dataFormat;
  figures->numChannels = v0.numChannels;
  figures->sampleSize = v0.sampleSize;
  figures->compressionID = v0.compressionID;
  figures->sampleRate = v0.sampleRate;
  figures->sampleRateHz = v0.sampleRate >> 16;
  if (v0.version == 2 && bytes >= static_cast<Size>(sizeof(SoundDescriptionV2))) {
    SoundDescriptionV2 v2;
    std::memcpy(&v2, *description, sizeof v2);
    // The channels travel as 16 bits; the rate as a whole number of frames a second, and as
    // 16.16 to the converter where it fits (0 tells the converter to keep the stream's own).
    if (!(v2.audioSampleRate >= 1.0 && v2.audioSampleRate <= kMaxSampleRateHz) ||
        v2.numAudioChannels > 0x7FFF || v2.constBitsPerChannel > 0x7FFF) {
      return false;
    }
    figures->numChannels = static_cast<int16_t>(v2.numAudioChannels);
    figures->sampleRateHz = static_cast<uint32_t>(v2.audioSampleRate);
    figures->sampleRate = v2.audioSampleRate < 65536.0
                              ? static_cast<UnsignedFixed>(v2.audioSampleRate * kFixedOne)
                              : 0;
    figures->sampleSize = static_cast<int16_t>(v2.constBitsPerChannel);
  }
  return true;
}

// Whether the 'wave' atom (header included, big-endian) holds an 'enda' atom that says
// little-endian.
bool WaveSaysLittleEndian(const uint8_t* wave, size_t bytes) {
  auto be32 = [](const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  };
  size_t at = 8;  // past the 'wave' header
  while (at + 8 <= bytes) {
    const uint32_t size = be32(wave + at);
    if (size < 8 || size > bytes - at) {
      return false;
    }
    if (be32(wave + at + 4) == kAudioEndianAtomType) {
      // A 16-bit flag; some writers store one byte.
      const uint8_t* payload = wave + at + 8;
      return size >= 10 ? (payload[0] | payload[1]) != 0 : size == 9 && payload[0] != 0;
    }
    at += size;
  }
  return false;
}

}  // namespace

AudioTrackReader::~AudioTrackReader() {
  Close();
}

int64_t AudioTrackReader::MediaToStream(int64_t mediaTime) const {
  return TruncToInt64(static_cast<double>(mediaTime) * kUnitsPerSecond / timeScale);
}

int64_t AudioTrackReader::MediaToFrames(int64_t mediaUnits) const {
  // Both factors are below 2^32 and 2^23: the product fits.
  if (mediaUnits <= 0) {
    return 0;
  }
  const int64_t product = mediaUnits * int64_t{sampleRateHz};
  return (product + timeScale - 1) / timeScale;
}

int64_t AudioTrackReader::FramesToStream(int64_t frames) const {
  return TruncToInt64(static_cast<double>(frames) * kUnitsPerSecond / sampleRateHz);
}

TimeValue AudioTrackReader::PrimingStart(TimeValue time, int64_t primingFrames) const {
  auto packetStart = [this](int64_t at, TimeValue* start) {
    int32_t bytes = 0;
    TimeValue sampleTime = 0;
    TimeValue durationPerSample = 0;
    int32_t samples = 0;
    if (GetMediaSample(media, nullptr, 0, &bytes, ClampToTimeValue(at), &sampleTime,
                       &durationPerSample, nullptr, nullptr, 1, &samples, nullptr) != noErr ||
        sampleTime < 0 || sampleTime > at) {
      return false;
    }
    *start = sampleTime;
    return true;
  };
  TimeValue holding = 0;
  TimeValue before = 0;
  if (time <= 0 || !packetStart(time, &holding) || holding <= 0) {
    return time;
  }
  // At least one packet, and at least primingFrames.
  const int64_t primingUnits =
      std::max<int64_t>(1, (primingFrames * timeScale + sampleRateHz - 1) / sampleRateHz);
  return packetStart(std::max<int64_t>(int64_t{holding} - primingUnits, 0), &before) ? before
                                                                                     : time;
}

int64_t AudioTrackReader::Open(Media trackMedia) {
  endReached = 0;
  converter.reset();
  fillRecord.sourceData.reset();
  media = trackMedia;

  mediaDuration = std::max<TimeValue>(GetMediaDuration(media), 0);
  timeScale = GetMediaTimeScale(media);
  if (timeScale <= 0) {
    // Nothing can be timed; the pin stays unsupported.
    timeScale = 0;
    return 0;
  }
  const int64_t streamDuration = MediaToStream(mediaDuration);

  const int32_t wholeSeconds = mediaDuration / timeScale;
  mediaDataSize = GetMediaDataSize(media, 0, mediaDuration);
  bitRate = wholeSeconds != 0 ? mediaDataSize * 8.0 / wholeSeconds : 0.0;

  const OwnedHandle descriptionHolder(NewHandle(0));
  const Handle description = descriptionHolder.get();
  if (description == nullptr) {
    return streamDuration;
  }
  GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description));
  const auto soundDescription = reinterpret_cast<SoundDescriptionHandle>(description);
  if (ReadDescription(soundDescription)) {
    outputBlock.reset(NewHandle(kBlockBytes));
    if (const Handle block = outputBlock.get(); block != nullptr) {
      MoveHHi(block);
      HLock(block);
      outputBytes = reinterpret_cast<uint8_t*>(*block);
      usable = outputBytes != nullptr;
    }
    if (usable) {
      OpenConverter(soundDescription);
    }
  }
  return streamDuration;
}

bool AudioTrackReader::ReadDescription(SoundDescriptionHandle description) {
  SoundFigures figures;
  if (!ReadSoundFigures(description, &figures)) {
    return false;
  }
  fillRecord.isVariableRate = figures.compressionID == kVariableCompression;
  compressed = figures.compressionID != notCompressed;
  sampleRateHz = figures.sampleRateHz;
  passThroughFormat = figures.dataFormat;
  dataFormat = figures.dataFormat;

  sourceFormat = SoundComponentData{};
  sourceFormat.format = figures.dataFormat;
  sourceFormat.numChannels = figures.numChannels;
  sourceFormat.sampleSize = figures.sampleSize;
  sourceFormat.sampleRate = figures.sampleRate;
  sourceFormat.sampleCount = mediaDuration;

  outputFormat = sourceFormat;
  outputFormat.format = kSoundNotCompressed;
  outputFormat.sampleSize = 16;

  // Without channels or a whole sampling rate there is nothing to time the output by.
  return figures.numChannels > 0 && figures.sampleRateHz > 0;
}

void AudioTrackReader::OpenConverter(SoundDescriptionHandle description) {
  // Released in the reverse of this order: the parameters, then the extension.
  OwnedHandle extension(NewHandle(0));
  OwnedPtr parameters;
  if (extension.get() != nullptr && GetSoundDescriptionExtension(description, extension.InOut(),
                                                                 siDecompressionParams) == noErr) {
    const Handle atom = extension.get();
    const Size bytes = GetHandleSize(atom);
    if (bytes > 0 && *atom != nullptr) {
      storedLittleEndian =
          WaveSaysLittleEndian(reinterpret_cast<const uint8_t*>(*atom), static_cast<size_t>(bytes));
      parameters.reset(NewPtr(bytes));
      if (parameters.get() != nullptr) {
        BlockMoveData(*atom, parameters.get(), bytes);
      }
    }
  }

  SoundConverter opened = nullptr;
  lastError = SoundConverterOpen(&sourceFormat, &outputFormat, &opened);
  if (lastError == noErr && opened != nullptr) {
    converter.reset(opened);
    if (parameters.get() != nullptr) {
      SoundConverterSetInfo(opened, siDecompressionParams, parameters.get());
    }
    // The selector's value travels in the pointer; it points at a 1 as well, so that either
    // reading of it says yes (it is read during the call only).
    uint32_t accepts = 1;
    SoundConverterSetInfo(opened, siClientAcceptsVBR, &accepts);
  }

  if (converter.get() != nullptr) {
    // One second of data at up to 16 bytes per channel per frame, within sane bounds.
    const int64_t bytes = int64_t{sampleRateHz} * sourceFormat.numChannels * 16;
    maxSourceBytes =
        static_cast<int32_t>(std::clamp<int64_t>(bytes, kMinSourceBytes, kMaxSourceBytesLimit));
    passThroughFormat = 0;
  }
}

void AudioTrackReader::Seek(double fraction) {
  if (!usable) {
    endReached = 1;
    return;
  }
  if (!(fraction > 0.0)) {
    fraction = 0.0;  // negative or not a number
  }
  fraction = std::min(fraction, 1.0);
  // The fraction is a start time divided by the duration; the product can come out a hair
  // below the whole media time meant (220500.99999999 for 220501), which would start a frame
  // early. Ten times the rounding error of the two steps is added before truncating.
  const double product = static_cast<double>(mediaDuration) * fraction;
  seekTime = ClampToTimeValue(TruncToInt64(product + product * 1e-14));
  stopTime = INT64_MAX;

  position = 0;
  nextPosition = 0;
  endReached = 0;

  if (converter.get() == nullptr) {
    // Pass-through: position is a media time; stamps count from the seek point. Compressed
    // packets start with the one before the packet holding it, so that a decoder
    // downstream has what that packet builds on; it is stamped before 0.
    position = nextPosition = fillRecord.isVariableRate ? PrimingStart(seekTime, 0) : seekTime;
    firstPassThroughFetch = true;
    return;
  }

  converterFlags = kSoundConverterHasLeftOverData;
  emptyFills = 0;
  framesOut = 0;
  framesToCut = 0;
  cutKnown = false;
  frameLimit = MediaToFrames(int64_t{mediaDuration} - seekTime);
  SourceFillRecord& record = fillRecord;
  record.media = media;
  record.fetchTime = compressed ? PrimingStart(seekTime, kPrimingFrames) : seekTime;
  record.endTime = GetMediaDuration(media);
  record.moreSource = 1;
  record.maxSourceBytes = maxSourceBytes;
  record.markFirstFetch = 1;  // the run's first fetch tells where its output begins
  record.firstFetchSeen = 0;
  record.firstRequestedTime = 0;
  record.firstSampleTime = 0;

  if (record.sourceData.get() == nullptr) {
    record.sourceData.reset(NewHandle(maxSourceBytes));
    const Handle block = record.sourceData.get();
    if (block == nullptr) {
      endReached = 1;  // nothing can be fetched: the stream ends at once
      return;
    }
    MoveHHi(block);
    HLock(block);
  }

  record.extended = ExtendedSoundComponentData{};
  record.extended.desc = sourceFormat;
  record.extended.desc.flags = kExtendedSoundData;
  record.extended.desc.buffer = reinterpret_cast<Byte*>(*record.sourceData.get());
  record.extended.recordSize = kExtendedSoundComponentDataRecordSize;
  record.extended.extendedFlags = kExtendedSoundSampleCountNotValid |
                                  kExtendedSoundBufferSizeValid |
                                  (record.isVariableRate ? kExtendedSoundCommonFrameSizeValid : 0);

  lastError = SoundConverterBeginConversion(converter.get());
}

void AudioTrackReader::SetStop(int64_t stopTime100ns) {
  stopTime = std::max<int64_t>(stopTime100ns, 0);
  if (converter.get() != nullptr && usable) {
    // Frames that start before the stop: ceil(stop x rate / 10^7).
    const double frames = std::ceil(static_cast<double>(stopTime) * sampleRateHz / kUnitsPerSecond);
    frameLimit = std::min(frameLimit, TruncToInt64(frames));
  }
}

Boolean AudioTrackReader::SourceDataProc(SoundComponentDataPtr* data, void* refCon) {
  auto* record = static_cast<SourceFillRecord*>(refCon);
  ExtendedSoundComponentData& extended = record->extended;
  *data = &extended.desc;

  if (record->fetchTime >= record->endTime) {
    record->moreSource = 0;
    ClearFetched(extended);
  }
  if (record->moreSource == 0) {
    return false;
  }

  int32_t bytes = 0;
  TimeValue sampleTime = 0;
  TimeValue durationPerSample = 0;
  int32_t samples = 0;
  const TimeValue requested = record->fetchTime;
  const OSErr result = GetMediaSample(record->media, record->sourceData.get(),
                                      record->maxSourceBytes, &bytes, requested, &sampleTime,
                                      &durationPerSample, nullptr, nullptr, 0, &samples, nullptr);
  if (result == noErr && record->markFirstFetch != 0) {
    record->markFirstFetch = 0;
    record->firstFetchSeen = 1;
    record->firstRequestedTime = requested;
    record->firstSampleTime = sampleTime;
  }

  const int64_t advance = int64_t{durationPerSample} * samples;
  const int64_t nextFetch = int64_t{sampleTime} + advance;
  const bool fits = bytes > 0 && bytes <= record->maxSourceBytes &&
                    bytes <= GetHandleSize(record->sourceData.get()) && samples > 0;
  if (result == noErr && fits) {
    extended.desc.buffer = reinterpret_cast<Byte*>(*record->sourceData.get());
    extended.desc.sampleCount = static_cast<int32_t>(std::clamp<int64_t>(advance, 0, INT32_MAX));
    extended.bufferSize = bytes;
    if (record->isVariableRate != 0) {
      extended.commonFrameSize = bytes / samples;
    }
    // Fetching must move forward; samples without duration end the run rather than being
    // fetched again and again.
    record->fetchTime = nextFetch > requested ? ClampToTimeValue(nextFetch) : record->endTime;
    return true;
  }

  record->moreSource = 0;
  ClearFetched(extended);
  return false;
}

bool AudioTrackReader::ReadBlock(uint8_t* destination, int32_t capacity, int32_t* length,
                                 int64_t* start, int64_t* stop) {
  *length = 0;
  if (!usable || destination == nullptr || capacity < 0) {
    *start = *stop = 0;
    endReached = 1;
    return true;
  }
  return converter.get() != nullptr ? ReadConvertedBlock(destination, capacity, length, start, stop)
                                    : ReadStoredBlock(destination, capacity, length, start, stop);
}

bool AudioTrackReader::ReadConvertedBlock(uint8_t* destination, int32_t capacity, int32_t* length,
                                          int64_t* start, int64_t* stop) {
  endReached = 0;
  const uint32_t frameBytes = 2u * static_cast<uint32_t>(outputFormat.numChannels);
  uint32_t bytes = 0;
  uint32_t offset = 0;
  // Output decoded from before the seek point is cut; a block that it fills completely is
  // followed by the next one at once.
  for (;;) {
    uint32_t frames = 0;
    bytes = 0;
    if (frameLimit <= framesOut) {
      endReached = 1;  // the stop or the media's end: the converter's remaining output goes
      break;
    }
    if ((converterFlags & kSoundConverterHasLeftOverData) != 0) {
      lastError =
          SoundConverterFillBuffer(converter.get(), SourceDataProc, &fillRecord, outputBytes,
                                   kBlockBytes, &bytes, &frames, &converterFlags);
      if (lastError != noErr) {
        converterFlags &= ~kSoundConverterHasLeftOverData;  // drain and end, not repeat
      } else if (bytes == 0 && ++emptyFills >= kMaxEmptyFills) {
        converterFlags &= ~kSoundConverterHasLeftOverData;
      } else if (bytes != 0) {
        emptyFills = 0;
      }
    } else {
      lastError = SoundConverterEndConversion(converter.get(), outputBytes, &frames, &bytes);
      endReached = 1;
    }
    if (lastError != noErr && endReached != 0) {
      bytes = 0;
    }
    bytes = std::min<uint32_t>(bytes, kBlockBytes) / frameBytes * frameBytes;

    // The run's first fetch tells where the decoded output begins: the packet it returned
    // starts at or before the seek point.
    if (!cutKnown && fillRecord.firstFetchSeen != 0) {
      cutKnown = true;
      framesToCut = MediaToFrames(int64_t{seekTime} - fillRecord.firstSampleTime);
    }
    const uint32_t cut =
        static_cast<uint32_t>(std::min<int64_t>(framesToCut, bytes / frameBytes) * frameBytes);
    framesToCut -= cut / frameBytes;
    offset = cut;
    bytes -= cut;
    if (bytes != 0 || cut == 0 || endReached != 0) {
      break;
    }
  }

  // Up to the stop or the media's end.
  const int64_t framesLeft = std::max<int64_t>(frameLimit - framesOut, 0);
  if (int64_t{bytes / frameBytes} >= framesLeft) {
    bytes = static_cast<uint32_t>(framesLeft) * frameBytes;
    endReached = 1;
  }
  const uint32_t copied =
      std::min<uint32_t>(bytes, static_cast<uint32_t>(capacity)) / frameBytes * frameBytes;
  if (copied != 0) {
    std::memcpy(destination, outputBytes + offset, copied);
  }
  *length = static_cast<int32_t>(copied);

  // Stamps from the frames delivered since the seek point, at the output's own rate (which
  // need not equal the media's time scale).
  *start = FramesToStream(framesOut);
  framesOut += copied / frameBytes;
  *stop = std::min(FramesToStream(framesOut), std::max(stopTime, *start));
  position = nextPosition = *stop;
  return endReached != 0;
}

bool AudioTrackReader::ReadStoredBlock(uint8_t* destination, int32_t capacity, int32_t* length,
                                       int64_t* start, int64_t* stop) {
  int32_t bytes = 0;
  TimeValue sampleTime = 0;
  TimeValue durationPerSample = 0;
  int32_t samples = 0;
  int16_t flags = 0;
  // Packets of their own sizes go one to a block: each block is one access unit that a
  // decoder downstream takes as it comes.
  const int32_t maxSamples = fillRecord.isVariableRate ? 1 : kPassThroughMaxSamples;
  const bool pastStop = stopTime != INT64_MAX && MediaToStream(position - seekTime) >= stopTime;
  lastError = pastStop ? noErr
                       : GetMediaSample(media, outputBlock.get(), kBlockBytes, &bytes,
                                        ClampToTimeValue(position), &sampleTime, &durationPerSample,
                                        nullptr, nullptr, maxSamples, &samples, &flags);
  const bool fits = bytes >= 0 && bytes <= kBlockBytes && bytes <= GetHandleSize(outputBlock.get());
  endReached = pastStop || lastError != noErr || !fits ? 1 : 0;

  if (endReached == 0) {
    outputBytes = reinterpret_cast<uint8_t*>(*outputBlock.get());
    if (firstPassThroughFetch && sampleTime >= 0 && sampleTime < position) {
      // Like converter mode: the first block starts where its packet starts.
      position = sampleTime;
    }
    firstPassThroughFetch = false;
    if (stopTime != INT64_MAX && samples > 1 && durationPerSample > 0) {
      // Samples of one run have one size and one duration: keep those that start before
      // the stop.
      const double stopUnits =
          std::ceil(static_cast<double>(stopTime) * timeScale / kUnitsPerSecond);
      const int64_t unitsLeft = TruncToInt64(stopUnits) + seekTime - position;
      const int64_t keep =
          std::clamp<int64_t>((unitsLeft + durationPerSample - 1) / durationPerSample, 1, samples);
      bytes = static_cast<int32_t>(int64_t{bytes} / samples * keep);
      samples = static_cast<int32_t>(keep);
    }
    const int32_t copied = std::min(bytes, capacity);
    if (copied > 0) {
      std::memcpy(destination, outputBytes, static_cast<size_t>(copied));
    }
    *length = copied;
    const int64_t advance = int64_t{durationPerSample} * samples;
    if (advance <= 0) {
      endReached = 1;  // samples without duration: fetching again would not move on
    }
    nextPosition = position + std::max<int64_t>(advance, 0);
    if (stopTime != INT64_MAX && MediaToStream(nextPosition - int64_t{seekTime}) >= stopTime) {
      endReached = 1;
    }
  } else {
    *length = 0;
    nextPosition = position;
  }

  *start = MediaToStream(position - seekTime);
  *stop = std::min(MediaToStream(nextPosition - int64_t{seekTime}), std::max(stopTime, *start));
  position = nextPosition;
  return endReached != 0;
}

void AudioTrackReader::Close() {
  // The output block, the converter's source data, then the converter.
  outputBlock.reset();
  outputBytes = nullptr;
  fillRecord.sourceData.reset();
  converter.reset();
  usable = false;
}

}  // namespace tarvilo
