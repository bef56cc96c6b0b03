// The "Video" output pin: uncompressed pictures of one video track at the movie's display
// size, in the six colour spaces the user allows, one picture-sized buffer per sample, with
// the seeking shared by the output pins.
//
// Locks: GetMediaType and DecideBufferSize hold the filter's state lock; CheckMediaType
// applies an accepted type under streamLock, which FillBuffer holds while it reads a picture,
// so a type accepted while the stream runs never changes the layout under a picture.
#pragma once

#include <cstdint>

#include "filter/pin_seeking.h"
#include "platform/dshow.h"
#include "platform/quicktime.h"
#include "video/video_track_reader.h"

class MovieSourceFilter;

// Bytes of the format block: the VIDEOINFOHEADER, then the 44-byte trailer that names the
// track's codec.
constexpr ULONG kVideoFormatBlockBytes = 132;
constexpr ULONG kVideoFormatTrailerBytes = 44;

// Writes the trailer that follows the VIDEOINFOHEADER ("QT Video", then "<codec> Video").
void WriteVideoFormatTrailer(BYTE* trailer, CodecType codecType);

// The output format code of a subtype (0 YUY2, 1 YV12, ±2 RGB565, ±3 RGB555, ±4 RGB24,
// ±5 RGB32; positive RGB codes are bottom-up, chosen by a positive biHeight). False for any
// other subtype.
bool OutputFormatCode(REFGUID subtype, LONG biHeight, int32_t* code);

class VideoStreamPin final : public SeekingSourcePin {
 public:
  // The pin joins the filter's pin list. Opening the reader reports nothing: a track the
  // reader cannot decode still gives a pin that connects and ends its stream at once.
  VideoStreamPin(HRESULT* status, MovieSourceFilter* filter, LPCWSTR name, Media media);
  ~VideoStreamPin() override;

  HRESULT CheckMediaType(const CMediaType* mediaType) override;
  using CSourceStream::GetMediaType;
  HRESULT GetMediaType(int position, CMediaType* mediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT FillBuffer(IMediaSample* sample) override;

  // Read-only after construction.
  const tarvilo::VideoTrackReader& Reader() const { return reader; }

 protected:
  void PositionReader(double fraction) override;
  // The streaming thread ends: the reader's read-ahead stops touching the movie, which the
  // filter may dispose of next.
  HRESULT OnThreadDestroy() override;
  HRESULT RateAnswer() const override { return E_NOTIMPL; }

 private:
  tarvilo::VideoTrackReader reader;  // its production runs under streamLock
  // Bytes of the accepted type's picture, at least the display-size picture in its layout;
  // 0 before a type is accepted. Guarded by streamLock.
  int64_t imageBytes = 0;
  int32_t outputCode = 0;  // of the accepted type; guarded by streamLock
};
