// A stand-in output pin for tracks whose real pin is not built: it offers no media type, so
// it never connects, and ends its stream at once. It lets the filter's track walk run and be
// checked on its own.
#pragma once

#include "platform/dshow.h"

class PlaceholderPin final : public CSourceStream {
 public:
  PlaceholderPin(HRESULT* status, CSource* filter, LPCWSTR name)
      : CSourceStream(nullptr, status, filter, name) {}

  using CSourceStream::GetMediaType;
  HRESULT GetMediaType(int, CMediaType*) override { return VFW_S_NO_MORE_ITEMS; }
  HRESULT CheckMediaType(const CMediaType*) override { return E_FAIL; }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return E_FAIL; }
  HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }
};
