// The "Audio" output pin of one sound track: one media type describing what its reader
// produces (16-bit PCM, raw AAC or AMR), one block of the reader per buffer, converted in
// place to 16-bit little-endian PCM where the stored format needs it. Seeking is the shared
// pin seeking; this pin answers SetRate with S_OK and leaves the rate at 1.0.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_media_type.h"
#include "audio/audio_track_reader.h"
#include "filter/pin_seeking.h"
#include "platform/dshow.h"
#include "platform/quicktime.h"

namespace tarvilo {

class AudioStreamPin : public SeekingSourcePin {
 public:
  // Opens the reader on the track's media and decides `supported`. Never throws.
  AudioStreamPin(HRESULT* status, CSource* filter, LPCWSTR name, Media media);
  ~AudioStreamPin() override;

  // Set once by the constructor: the pin can deliver its track. The filter discards a pin
  // whose flag is clear.
  bool Supported() const { return supported; }

  // Connection. GetMediaType holds the filter's state lock; CheckMediaType and
  // DecideBufferSize hold none.
  using SeekingSourcePin::GetMediaType;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // Streaming thread, under streamLock.
  HRESULT FillBuffer(IMediaSample* sample) override;

  // Largest block after widening: what every buffer must hold.
  static constexpr LONG kBufferBytes = 2 * AudioTrackReader::kBlockBytes;
  static constexpr LONG kBufferCount = 4;

 protected:
  // The reader also cuts its last block at the stop position (and, with an edit list in
  // use, at the end of each window).
  void PositionReader(double fraction) override;
  HRESULT RateAnswer() const override { return S_OK; }

 private:
  AudioTrackReader reader;  // figures set once by the constructor; the rest under streamLock
  AudioFormatPlan plan;     // set once by the constructor
  bool supported = false;   // set once by the constructor
  bool widen = false;       // 8-bit PCM: each block is widened to 16 bits
  std::unique_ptr<uint8_t[]> wideningBuffer;  // kBlockBytes, only for 8-bit data; streamLock

  // The next block into `buffer`; false when nothing is left. With an edit list in use the
  // block comes from the window being played (the reader starts and ends it there) and is
  // stamped in movie time.
  bool ReadTimedBlock(uint8_t* buffer, int32_t* length, REFERENCE_TIME* start,
                      REFERENCE_TIME* stop);
  void StartWindow();
  // With an edit list in use: the windows to play since the latest seek. streamLock.
  std::vector<EditWindow> windows;
  size_t windowIndex = 0;
};

}  // namespace tarvilo
