#include "video/video_stream_pin.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "filter/movie_source_filter.h"
#include "picture/pixel_converter.h"
#include "settings/color_space_prefs.h"

namespace {

struct OfferedType {
  const GUID* subtype;
  DWORD compression;
  WORD bitCount;
  bool bottomUpHeight;  // true: biHeight = H; false: biHeight = -H (top-down RGB)
};

// Positions 2 to 5; 0 and 1 are YUY2 and YV12, swapped when the picture is scaled (the
// scaler works in 4:2:0, so YV12 then costs least).
constexpr OfferedType kRgbTypes[] = {
    {&MEDIASUBTYPE_RGB24, BI_RGB, 24, false},
    {&MEDIASUBTYPE_RGB32, BI_RGB, 32, false},
    {&MEDIASUBTYPE_RGB565, BI_RGB, 16, false},
    {&MEDIASUBTYPE_RGB555, BI_RGB, 16, false},
};
constexpr OfferedType kYuy2Type = {&MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, true};
constexpr OfferedType kYv12Type = {&MEDIASUBTYPE_YV12, MAKEFOURCC('Y', 'V', '1', '2'), 12, true};

int64_t RowBytes(int64_t width, int64_t bitCount) {
  return (width * bitCount + 31) / 32 * 4;
}

}  // namespace

void WriteVideoFormatTrailer(BYTE* trailer, CodecType codecType) {
  std::memset(trailer, 0, kVideoFormatTrailerBytes);
  std::memcpy(trailer, "QT Video", 8);
  trailer[8] = 0;
  trailer[9] = 1;
  // Bytes 10 and 11 stay 0; the text's length byte counts "xxxx Video" whatever the codec.
  trailer[12] = 10;
  char* text = reinterpret_cast<char*>(trailer + 13);
  size_t at = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((codecType >> shift) & 0xFF);
    if (c == 0) {
      break;
    }
    text[at++] = c;
  }
  std::memcpy(text + at, " Video", 6);
}

bool OutputFormatCode(REFGUID subtype, LONG biHeight, int32_t* code) {
  int32_t sign = biHeight > 0 ? 1 : -1;
  if (subtype == MEDIASUBTYPE_YUY2) {
    *code = 0;
  } else if (subtype == MEDIASUBTYPE_YV12) {
    *code = 1;
  } else if (subtype == MEDIASUBTYPE_RGB565) {
    *code = 2 * sign;
  } else if (subtype == MEDIASUBTYPE_RGB555) {
    *code = 3 * sign;
  } else if (subtype == MEDIASUBTYPE_RGB24) {
    *code = 4 * sign;
  } else if (subtype == MEDIASUBTYPE_RGB32) {
    *code = 5 * sign;
  } else {
    return false;
  }
  return true;
}

VideoStreamPin::VideoStreamPin(HRESULT* status, MovieSourceFilter* filter, LPCWSTR name,
                               Media media)
    : SeekingSourcePin("Video", status, filter, name) {
  if (filter->quickTimeMajor > 0) {
    reader.SetQuickTimeMajor(filter->quickTimeMajor);
  }
  SetStreamDuration(reader.Open(media, filter->movie.get()));
  if (filter->quickTimeMajor > 0) {
    reader.SetQuickTimeMajor(filter->quickTimeMajor);
  }
}

VideoStreamPin::~VideoStreamPin() = default;

void VideoStreamPin::PositionReader(double fraction) {
  if (EditListInUse()) {
    reader.SeekWindows(EditWindowsAt(fraction));
  } else {
    reader.Seek(fraction);
  }
}

HRESULT VideoStreamPin::OnThreadDestroy() {
  CAutoLock lock(&streamLock);
  reader.WaitForReadAhead();
  return S_OK;
}

HRESULT VideoStreamPin::GetMediaType(int position, CMediaType* mediaType) {
  if (mediaType == nullptr) {
    return E_POINTER;
  }
  CAutoLock lock(m_pFilter->pStateLock());
  if (position < 0) {
    return E_INVALIDARG;
  }
  if (position > 5) {
    return VFW_S_NO_MORE_ITEMS;
  }
  const LONG width = reader.DisplayWidth();
  const LONG height = reader.DisplayHeight();
  const bool scaled = width != reader.DecodedWidth() || height != reader.DecodedHeight();
  const OfferedType* offered = nullptr;
  if (position == 0) {
    offered = scaled ? &kYv12Type : &kYuy2Type;
  } else if (position == 1) {
    offered = scaled ? &kYuy2Type : &kYv12Type;
  } else {
    offered = &kRgbTypes[position - 2];
  }

  BYTE* block = mediaType->AllocFormatBuffer(kVideoFormatBlockBytes);
  if (block == nullptr) {
    return E_OUTOFMEMORY;
  }
  std::memset(block, 0, kVideoFormatBlockBytes);
  VIDEOINFOHEADER info = {};
  info.rcSource = {0, 0, width, height};
  double bitRate = reader.BitRate();
  info.dwBitRate =
      bitRate >= 4294967295.0 ? 0xFFFFFFFFu : (bitRate > 0 ? static_cast<DWORD>(bitRate) : 0u);
  double fps = reader.FramesPerSecond();
  info.AvgTimePerFrame =
      (std::isinf(fps) || !(fps > 0)) ? 0 : static_cast<REFERENCE_TIME>(10000000.0 / fps);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = offered->bottomUpHeight ? height : -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = offered->bitCount;
  info.bmiHeader.biCompression = offered->compression;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(RowBytes(width, offered->bitCount) * height);
  std::memcpy(block, &info, sizeof(info));
  WriteVideoFormatTrailer(block + sizeof(VIDEOINFOHEADER), reader.Codec());

  mediaType->SetType(&MEDIATYPE_Video);
  mediaType->SetSubtype(offered->subtype);
  mediaType->SetFormatType(&FORMAT_VideoInfo);
  mediaType->SetTemporalCompression(FALSE);
  mediaType->SetSampleSize(info.bmiHeader.biSizeImage);
  return S_OK;
}

HRESULT VideoStreamPin::CheckMediaType(const CMediaType* mediaType) {
  if (mediaType == nullptr) {
    return E_POINTER;
  }
  if (*mediaType->Type() != MEDIATYPE_Video || *mediaType->FormatType() != FORMAT_VideoInfo ||
      !mediaType->IsFixedSize() || mediaType->Format() == nullptr ||
      mediaType->FormatLength() < sizeof(VIDEOINFOHEADER)) {
    return E_INVALIDARG;
  }
  ColorSpaceList enabled;
  ColorSpacePrefs::ReadColorSpaces(enabled);
  bool allowed = false;
  for (const GUID& subtype : enabled) {
    allowed = allowed || subtype == *mediaType->Subtype();
  }
  VIDEOINFOHEADER info;
  std::memcpy(&info, mediaType->Format(), sizeof(info));
  int32_t code = 0;
  if (!allowed || !OutputFormatCode(*mediaType->Subtype(), info.bmiHeader.biHeight, &code)) {
    return E_INVALIDARG;
  }

  // The converter derives its row pitch from the buffer's size and always writes the display
  // size: a type whose buffer cannot hold that picture in its layout is refused, so that no
  // picture is ever written past a sample's end. Other sizes and larger buffers are fine.
  int64_t bytes = info.bmiHeader.biSizeImage;
  if (bytes == 0) {
    int64_t typeWidth = info.bmiHeader.biWidth;
    int64_t typeHeight = info.bmiHeader.biHeight;
    typeHeight = typeHeight < 0 ? -typeHeight : typeHeight;
    if (typeWidth > 0 && typeWidth <= std::numeric_limits<LONG>::max()) {
      bytes = tarvilo::FormatRowBytes(code, typeWidth) * typeHeight;
    }
  }
  if (!tarvilo::FormatBufferHoldsPicture(bytes, code, reader.DisplayWidth(),
                                         reader.DisplayHeight())) {
    return E_INVALIDARG;
  }

  CAutoLock lock(&streamLock);
  reader.SetOutputFormat(code);
  outputCode = code;
  imageBytes = bytes;
  return SetMediaType(mediaType);
}

HRESULT VideoStreamPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (allocator == nullptr || request == nullptr) {
    return E_POINTER;
  }
  CAutoLock lock(m_pFilter->pStateLock());
  int64_t bytes = 0;
  {
    CAutoLock streamGuard(&streamLock);
    bytes = imageBytes;
  }
  if (bytes <= 0 || bytes > std::numeric_limits<LONG>::max()) {
    return E_FAIL;
  }
  request->cBuffers = 1;
  request->cbBuffer = static_cast<LONG>(bytes);
  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) {
    return hr;
  }
  return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT VideoStreamPin::FillBuffer(IMediaSample* sample) {
  if (sample == nullptr) {
    return E_POINTER;
  }
  BYTE* buffer = nullptr;
  if (FAILED(sample->GetPointer(&buffer)) || buffer == nullptr) {
    return E_POINTER;
  }
  LONG size = sample->GetSize();
  if (size <= 0) {
    return S_FALSE;
  }
  CAutoLock lock(&streamLock);
  // The converter takes its pitch from the size it is given: the accepted type's, so that a
  // buffer the allocator made larger still gets the rows the type describes.
  int32_t destinationBytes = static_cast<int32_t>(size);
  if (imageBytes > 0 && imageBytes < destinationBytes) {
    destinationBytes = static_cast<int32_t>(imageBytes);
  }
  if (imageBytes <= 0) {
    return S_FALSE;  // no accepted type: nothing to deliver
  }
  // A buffer that cannot hold the picture (an allocator that ignored our request) would be
  // overrun: the stream ends with an error, as on the audio pin.
  if (!tarvilo::FormatBufferHoldsPicture(destinationBytes, outputCode, reader.DisplayWidth(),
                                         reader.DisplayHeight())) {
    return E_FAIL;
  }
  // Every byte the picture does not cover is zero: row padding, plane gaps and whatever the
  // buffer holds beyond the type's size. When the picture covers its part exactly, clearing
  // that part first would only be written over.
  if (tarvilo::FormatPictureCoversBuffer(destinationBytes, outputCode, reader.DisplayWidth(),
                                         reader.DisplayHeight())) {
    std::memset(buffer + destinationBytes, 0, static_cast<size_t>(size - destinationBytes));
  } else {
    std::memset(buffer, 0, static_cast<size_t>(size));
  }

  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // A stop left at the end lets the stream run to the end of its media: presentation times
  // of reordered streams run past the duration that the sample count gives.
  if (reader.ReadPicture(buffer, &destinationBytes, &start, &stop) == 0 ||
      (StopBeforeEnd() && ReachedStop(start))) {
    return S_FALSE;
  }
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  return S_OK;
}
