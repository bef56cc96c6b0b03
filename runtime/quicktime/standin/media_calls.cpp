// Media figures, sample descriptions and sample fetches.
#include <algorithm>
#include <cstring>
#include <limits>

#include "memory/memory_manager.h"
#include "movie/sample_description.h"
#include "standin/entry_points.h"
#include "standin/objects.h"

namespace qts {

// Answers the QuickTime calls about one media: its figures, its sample descriptions and their
// extension atoms, and the samples themselves. MovieMedia takes over the parsed track's table and
// descriptions and holds the file open for positional reads; the public calls find it through
// LiveMedia or LiveMediaShared. Both sample fetches go the same way: FindRun turns a time into a
// run of samples, the file supplies the bytes, CopyDescription fills the description handle, and
// the run's first sample is recorded last. Each public call also stores its result with
// SetMoviesError, success included, so an earlier error does not linger.
MovieMedia::MovieMedia(std::shared_ptr<qtmovie::MovieFile> file, qtmovie::TrackModel&& track)
    : file_(std::move(file)),
      handlerType_(track.handlerType),
      manufacturer_(track.handlerManufacturer),
      handlerName_(std::move(track.handlerName)),
      timeScale_(track.timeScale),
      table_(std::move(track.table)),
      descriptions_(std::move(track.descriptions)) {}

// Translates the table's SampleInfo into the SampleEntry that codecs use. The entry is filled by
// position, so the values must stay in the order of SampleEntry's fields. On failure `*out` is
// left untouched.
bool MovieMedia::Sample(int64_t index, SampleEntry* out) const {
  qtmovie::SampleInfo info;
  // The sign is tested before the cast, since a negative index would become a huge unsigned one.
  // The -1 that LastHandedOut gives before any fetch thus simply yields false.
  if (index < 0 || out == nullptr || !table_.Info(static_cast<uint64_t>(index), &info))
    return false;
  *out = SampleEntry{info.offset,        info.size, info.decodeTime,      info.duration,
                     info.displayOffset, info.sync, info.descriptionIndex};
  return true;
}

// Reads exactly one sample, or nothing when it exceeds `capacity`. A null buffer is accepted only
// for a sample of zero bytes.
bool MovieMedia::ReadSample(int64_t index, uint8_t* buffer, size_t capacity) const {
  SampleEntry entry;
  if (!Sample(index, &entry) || entry.size > capacity || (buffer == nullptr && entry.size > 0))
    return false;
  return file_->ReadAt(entry.offset, buffer, entry.size);
}

namespace {

constexpr TimeValue kMaxTimeValue = std::numeric_limits<TimeValue>::max();
// The older calls report sizes in signed 32 bits, so no run may be longer; this is what keeps the
// casts of run.bytes to Size and int32_t lossless.
constexpr uint64_t kMaxFetchBytes = std::numeric_limits<int32_t>::max();

// Despite its name it serves success too: Fail(noErr) stores noErr as the latest error and returns
// it.
OSErr Fail(OSErr error) {
  SetMoviesError(error);
  return error;
}

// Copies description `index` (from 1) into `handle` and links the handle to its media.
OSErr CopyDescription(const std::shared_ptr<MovieMedia>& media, uint32_t index, Handle handle) {
  const auto& descriptions = media->Descriptions();
  if (index < 1 || index > descriptions.size())
    return invalidSampleDescIndex;
  if (!IsValidHandle(handle))
    return nilHandleErr;
  // Callers count descriptions from 1 and the vector from 0; the range test above has already
  // excluded 0, which would wrap around here.
  const std::vector<uint8_t>& bytes = descriptions[index - 1];
  // The handle takes the exact size of the description. It is dereferenced only after this call,
  // because resizing may move the block.
  SetHandleSize(handle, static_cast<Size>(bytes.size()));
  if (OSErr error = MemError(); error != noErr)
    return error;
  if (!bytes.empty())
    std::memcpy(*handle, bytes.data(), bytes.size());
  // Done only once the copy has succeeded, so that MediaForDescription can lead from this handle
  // back to the media. That link is why the function takes a shared_ptr and not a plain reference.
  RememberDescriptionMedia(handle, media);
  return noErr;
}

// The run at decode time `time` that fits `maxBytes` (0: no limit) and `maxSamples`.
OSErr FindRun(const MovieMedia& media, int64_t time, uint64_t maxSamples, uint64_t maxBytes,
              qtmovie::SampleRun* run) {
  // Two steps: the time selects the sample whose decode span holds it, then the run is built from
  // that sample. With samples of 100 units each, time 250 selects sample 2, whose decode time is
  // 200, so a run may begin before the time asked for.
  uint64_t index = 0;
  if (!media.Table().SampleAtTime(time, &index))
    return invalidTime;
  bool tooSmall = false;
  // Zero means no limit to the callers, yet the 32-bit cap still holds: 0 gives 2147483647, 4096
  // stays 4096, and 3000000000 is cut to 2147483647.
  uint64_t limit = maxBytes == 0 ? kMaxFetchBytes : std::min(maxBytes, kMaxFetchBytes);
  if (!media.Table().RunAt(index, maxSamples, limit, run, &tooSmall)) {
    // RunAt fails for two reasons, and only the flag tells them apart: the first sample alone
    // exceeds the limit, or the index is out of range.
    return tooSmall ? maxSizeToGrowTooSmall : invalidSampleNum;
  }
  return noErr;
}

}  // namespace

// Every output is optional. For a dead media they are still written, as zeros and an empty name,
// so the caller never reads stale values.
void GetMediaHandlerDescription(Media theMedia, OSType* mediaType, Str255 creatorName,
                                OSType* creatorManufacturer) {
  MovieMedia* media = LiveMedia(theMedia);
  SetMoviesError(media != nullptr ? noErr : invalidMedia);
  if (mediaType != nullptr)
    *mediaType = media != nullptr ? media->HandlerType() : 0;
  if (creatorName != nullptr) {
    const std::string name = media != nullptr ? media->HandlerName() : std::string();
    // A Str255 is a length byte followed by at most 255 characters, without a terminating zero. A
    // name of 300 bytes is cut to 255, which exactly fills the 256-byte array.
    const size_t bytes = std::min<size_t>(name.size(), 255);
    creatorName[0] = static_cast<unsigned char>(bytes);
    std::memcpy(creatorName + 1, name.data(), bytes);
  }
  if (creatorManufacturer != nullptr)
    *creatorManufacturer = media != nullptr ? media->Manufacturer() : 0;
}

TimeScale GetMediaTimeScale(Media theMedia) {
  MovieMedia* media = LiveMedia(theMedia);
  SetMoviesError(media != nullptr ? noErr : invalidMedia);
  return media != nullptr ? media->TimeScale() : 0;
}

// The 64-bit duration is capped at the largest TimeValue instead of wrapping to a negative one.
// GetMediaDecodeDuration returns the same figure uncapped.
TimeValue GetMediaDuration(Media theMedia) {
  MovieMedia* media = LiveMedia(theMedia);
  SetMoviesError(media != nullptr ? noErr : invalidMedia);
  return media != nullptr
             ? static_cast<TimeValue>(std::min<int64_t>(media->Table().Duration(), kMaxTimeValue))
             : 0;
}

TimeValue64 GetMediaDecodeDuration(Media theMedia) {
  MovieMedia* media = LiveMedia(theMedia);
  SetMoviesError(media != nullptr ? noErr : invalidMedia);
  return media != nullptr ? media->Table().Duration() : 0;
}

TimeValue64 GetMediaDisplayDuration(Media theMedia) {
  MovieMedia* media = LiveMedia(theMedia);
  SetMoviesError(media != nullptr ? noErr : invalidMedia);
  return media != nullptr ? media->Table().DisplayDuration() : 0;
}

// A table can number samples up to 4294967295, more than the result holds: 3000000000 samples are
// reported as 2147483647.
int32_t GetMediaSampleCount(Media theMedia) {
  MovieMedia* media = LiveMedia(theMedia);
  SetMoviesError(media != nullptr ? noErr : invalidMedia);
  return media != nullptr
             ? static_cast<int32_t>(std::min<uint64_t>(media->Table().SampleCount(), INT32_MAX))
             : 0;
}

int32_t GetMediaSampleDescriptionCount(Media theMedia) {
  MovieMedia* media = LiveMedia(theMedia);
  SetMoviesError(media != nullptr ? noErr : invalidMedia);
  return media != nullptr ? static_cast<int32_t>(media->Descriptions().size()) : 0;
}

int32_t GetMediaDataSize(Media theMedia, TimeValue startTime, TimeValue duration) {
  MovieMedia* media = LiveMedia(theMedia);
  SetMoviesError(media != nullptr ? noErr : invalidMedia);
  if (media == nullptr)
    return 0;
  // A sample counts when its decode time lies in the half-open range: start 100 and duration 50
  // take in decode times 100 to 149. The sum is capped to fit the result.
  return static_cast<int32_t>(
      std::min<uint64_t>(media->Table().BytesInTimeRange(startTime, duration), INT32_MAX));
}

void GetMediaSampleDescription(Media theMedia, int32_t index, SampleDescriptionHandle descH) {
  std::shared_ptr<MovieMedia> media = LiveMediaShared(theMedia);
  if (media == nullptr) {
    SetMoviesError(invalidMedia);
    return;
  }
  SetMoviesError(index < 1 ? invalidSampleDescIndex
                           : CopyDescription(media, static_cast<uint32_t>(index),
                                             reinterpret_cast<Handle>(descH)));
}

// Hands back the atom with its 8-byte header, unlike GetImageDescriptionExtension. `*extension` is
// also an input: a valid handle there is resized and reused, otherwise a new one is made. On
// failure the pointer in `*extension` stays as it was.
OSErr GetSoundDescriptionExtension(SoundDescriptionHandle desc, Handle* extension, OSType idType) {
  Handle description = reinterpret_cast<Handle>(desc);
  if (extension == nullptr || !IsValidHandle(description))
    return Fail(paramErr);
  const size_t size = static_cast<size_t>(GetHandleSize(description));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(*description);
  if (size < sizeof(SoundDescription))
    return Fail(paramErr);
  size_t start = 0, atomBytes = 0;
  // The search starts where ExtensionsStart places the first atom for these particular bytes,
  // whereas image descriptions use a fixed start.
  if (!qtmovie::FindExtensionAtom(bytes, size,
                                  qtmovie::ExtensionsStart(SoundMediaType, bytes, size), idType, 1,
                                  &start, &atomBytes)) {
    return Fail(codecExtensionNotFoundErr);
  }
  Handle out = *extension;
  if (IsValidHandle(out)) {
    SetHandleSize(out, static_cast<Size>(atomBytes));
    if (OSErr error = MemError(); error != noErr)
      return Fail(error);
  } else {
    out = NewHandle(static_cast<Size>(atomBytes));
    if (out == nullptr)
      return Fail(memFullErr);
  }
  std::memcpy(*out, bytes + start, atomBytes);  // the whole atom, in file form
  *extension = out;
  return Fail(noErr);
}

// Always makes a new handle, which the caller then owns; a handle already in `*extension` is
// neither reused nor disposed of. Once the arguments pass, the output is null until the call
// succeeds.
OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, int32_t idType,
                                   int32_t index) {
  Handle description = reinterpret_cast<Handle>(desc);
  if (extension == nullptr || index < 1 || !IsValidHandle(description))
    return Fail(paramErr);
  *extension = nullptr;
  const size_t size = static_cast<size_t>(GetHandleSize(description));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(*description);
  size_t start = 0, atomBytes = 0;
  // The size test comes first so that the search never starts past the end of the description. The
  // last test keeps atomBytes - 8 from wrapping around: an atom of 20 bytes yields 12, and one of
  // 8 yields an empty handle.
  if (size < sizeof(ImageDescription) ||
      !qtmovie::FindExtensionAtom(bytes, size, sizeof(ImageDescription),
                                  static_cast<uint32_t>(idType), index, &start, &atomBytes) ||
      atomBytes < 8) {
    return Fail(codecExtensionNotFoundErr);
  }
  // The payload only, as QuickTime hands image description extensions back.
  Handle out = NewHandle(static_cast<Size>(atomBytes - 8));
  if (out == nullptr)
    return Fail(memFullErr);
  if (atomBytes > 8)
    std::memcpy(*out, bytes + start + 8, atomBytes - 8);
  *extension = out;
  return Fail(noErr);
}

// Fetches one run into a handle that grows to fit. The optional figures are written only after
// everything that can fail, so an error leaves them untouched, though `dataOut` may already have
// been resized or filled.
OSErr GetMediaSample(Media theMedia, Handle dataOut, int32_t maxSizeToGrow, int32_t* size,
                     TimeValue time, TimeValue* sampleTime, TimeValue* durationPerSample,
                     SampleDescriptionHandle sampleDescriptionH, int32_t* sampleDescriptionIndex,
                     int32_t maxNumberOfSamples, int32_t* numberOfSamples, int16_t* sampleFlags) {
  // The shared reference keeps the media, and with it the open file, alive until the call returns.
  std::shared_ptr<MovieMedia> media = LiveMediaShared(theMedia);
  if (media == nullptr)
    return Fail(invalidMedia);
  // A null `dataOut` is allowed and asks for the figures only; a handle that is given but invalid
  // is an error.
  if (dataOut != nullptr && !IsValidHandle(dataOut))
    return Fail(nilHandleErr);
  qtmovie::SampleRun run;
  // Zero and negative limits both mean no limit; converting a negative one directly would produce
  // an enormous unsigned number.
  uint64_t maxSamples = maxNumberOfSamples > 0 ? static_cast<uint64_t>(maxNumberOfSamples) : 0;
  uint64_t maxBytes = maxSizeToGrow > 0 ? static_cast<uint64_t>(maxSizeToGrow) : 0;
  if (OSErr error = FindRun(*media, time, maxSamples, maxBytes, &run); error != noErr)
    return Fail(error);
  if (dataOut != nullptr) {
    // The handle ends up exactly as long as the run, so its size tells the caller how much data
    // arrived.
    SetHandleSize(dataOut, static_cast<Size>(run.bytes));
    if (OSErr error = MemError(); error != noErr)
      return Fail(error);
    if (!media->File().ReadAt(run.offset, *dataOut, static_cast<size_t>(run.bytes)))
      return Fail(ioErr);
  }
  if (sampleDescriptionH != nullptr) {
    if (OSErr error = CopyDescription(media, run.descriptionIndex,
                                      reinterpret_cast<Handle>(sampleDescriptionH));
        error != noErr) {
      return Fail(error);
    }
  }
  if (size != nullptr)
    *size = static_cast<int32_t>(run.bytes);
  if (sampleTime != nullptr)
    *sampleTime = static_cast<TimeValue>(std::min<int64_t>(run.decodeTime, kMaxTimeValue));
  if (durationPerSample != nullptr)
    *durationPerSample = static_cast<TimeValue>(run.durationPerSample);
  if (sampleDescriptionIndex != nullptr)
    *sampleDescriptionIndex = static_cast<int32_t>(run.descriptionIndex);
  if (numberOfSamples != nullptr)
    *numberOfSamples = static_cast<int32_t>(run.sampleCount);
  if (sampleFlags != nullptr)
    *sampleFlags = run.sync ? 0 : static_cast<int16_t>(mediaSampleNotSync);
  // Reached only when the whole fetch succeeded, so LastHandedOut never names a sample the caller
  // did not get. A fetch without a data buffer counts as well.
  media->SetLastHandedOut(static_cast<int64_t>(run.firstSample));
  return Fail(noErr);
}

// The 64-bit counterpart of GetMediaSample: it fills a buffer of fixed size instead of growing a
// handle, leaves times uncapped and also reports the display offset.
OSErr GetMediaSample2(Media theMedia, UInt8* dataOut, ByteCount maxDataSize, ByteCount* size,
                      TimeValue64 decodeTime, TimeValue64* sampleDecodeTime,
                      TimeValue64* decodeDurationPerSample, TimeValue64* displayOffset,
                      SampleDescriptionHandle sampleDescriptionH, ItemCount* sampleDescriptionIndex,
                      ItemCount maxNumberOfSamples, ItemCount* numberOfSamples,
                      MediaSampleFlags* sampleFlags) {
  std::shared_ptr<MovieMedia> media = LiveMediaShared(theMedia);
  if (media == nullptr)
    return Fail(invalidMedia);
  qtmovie::SampleRun run;
  // Without a buffer nothing is copied and any size goes; with one, it holds maxDataSize.
  uint64_t maxBytes = dataOut != nullptr ? maxDataSize : 0;
  // This must be caught before FindRun, which takes a limit of 0 as no limit and would return a
  // run far larger than the empty buffer.
  if (dataOut != nullptr && maxDataSize == 0)
    return Fail(maxSizeToGrowTooSmall);
  if (OSErr error = FindRun(*media, decodeTime, maxNumberOfSamples, maxBytes, &run);
      error != noErr) {
    return Fail(error);
  }
  // The run was limited to maxDataSize when it was found, so its bytes fit the buffer.
  if (dataOut != nullptr &&
      !media->File().ReadAt(run.offset, dataOut, static_cast<size_t>(run.bytes))) {
    return Fail(ioErr);
  }
  if (sampleDescriptionH != nullptr) {
    if (OSErr error = CopyDescription(media, run.descriptionIndex,
                                      reinterpret_cast<Handle>(sampleDescriptionH));
        error != noErr) {
      return Fail(error);
    }
  }
  if (size != nullptr)
    *size = static_cast<ByteCount>(run.bytes);
  if (sampleDecodeTime != nullptr)
    *sampleDecodeTime = run.decodeTime;
  if (decodeDurationPerSample != nullptr)
    *decodeDurationPerSample = run.durationPerSample;
  if (displayOffset != nullptr)
    *displayOffset = run.displayOffset;
  if (sampleDescriptionIndex != nullptr)
    *sampleDescriptionIndex = run.descriptionIndex;
  if (numberOfSamples != nullptr)
    *numberOfSamples = static_cast<ItemCount>(run.sampleCount);
  if (sampleFlags != nullptr)
    *sampleFlags = run.sync ? 0 : mediaSampleNotSync;
  media->SetLastHandedOut(static_cast<int64_t>(run.firstSample));
  return Fail(noErr);
}

}  // namespace qts
