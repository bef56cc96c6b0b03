// One track's media as the codecs see it: the sample table in decode order and positional
// reads of the samples' bytes. Shared by the movie and the decompression sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/quicktime.h"

namespace qts {

struct SampleEntry {          // one sample of a media, in decode order
  int64_t offset;             // byte offset in the file
  uint32_t size;              // bytes
  int64_t decodeTime;         // media units
  int64_t duration;           // media units
  int64_t displayOffset;      // media units, may be negative
  bool sync;                  // false when the sync table leaves it out
  uint32_t descriptionIndex;  // 1-based
};

class MediaSource {  // one track's media; shared by the movie and the codecs
 public:
  virtual ~MediaSource() = default;
  virtual OSType HandlerType() const = 0;
  virtual int32_t TimeScale() const = 0;
  virtual int64_t SampleCount() const = 0;
  virtual bool Sample(int64_t index, SampleEntry* out) const = 0;  // 0-based
  // Positional read on the movie's own file handle; thread-safe. Fails when the sample does
  // not fit `capacity` or lies outside the file.
  virtual bool ReadSample(int64_t index, uint8_t* buffer, size_t capacity) const = 0;
  // First sample index that the latest GetMediaSample/GetMediaSample2 handed out; -1 if none.
  virtual int64_t LastHandedOut() const = 0;
};

// The media whose description GetMediaSampleDescription copied into this handle, while the
// handle lives (DisposeHandle forgets it) and the movie lives (else null).
std::shared_ptr<MediaSource> MediaForDescription(Handle description);

}  // namespace qts
