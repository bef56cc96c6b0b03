// CMediaType and the task-memory media-type helpers.
#include <cstdlib>
#include <cstring>

#include "platform/dshow.h"

namespace {

// Copies a type's fields and a fresh copy of its format block; a format length without a
// block counts as no format. E_OUTOFMEMORY leaves the target without a format.
HRESULT CopyInto(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  *target = *source;
  // The struct copy above brought the source's block pointer along. Clearing it first keeps two
  // types from owning, and later freeing, one block.
  target->cbFormat = 0;
  target->pbFormat = nullptr;
  if (source->cbFormat != 0 && source->pbFormat != nullptr) {
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (block == nullptr) {
      // The target has not added a reference to pUnk yet, so the pointer is dropped lest a later
      // FreeMediaType release one it never took.
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(block, source->pbFormat, source->cbFormat);
    target->pbFormat = block;
    target->cbFormat = source->cbFormat;
  }
  if (target->pUnk != nullptr)
    target->pUnk->AddRef();
  return S_OK;
}

}  // namespace

// Frees what the struct owns but not the struct itself. The cleared fields make a second call do
// nothing.
void FreeMediaType(AM_MEDIA_TYPE& mediaType) {
  if (mediaType.pbFormat != nullptr)
    CoTaskMemFree(mediaType.pbFormat);
  mediaType.cbFormat = 0;
  mediaType.pbFormat = nullptr;
  if (mediaType.pUnk != nullptr) {
    mediaType.pUnk->Release();
    mediaType.pUnk = nullptr;
  }
}

// For a struct that itself lives in task memory, as CreateMediaType returns it; one on the stack
// or inside an object goes to FreeMediaType.
void DeleteMediaType(AM_MEDIA_TYPE* mediaType) {
  if (mediaType == nullptr)
    return;
  FreeMediaType(*mediaType);
  CoTaskMemFree(mediaType);
}

// The target's old contents are overwritten without being freed, so it must own no format block or
// pUnk reference on entry.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (target == nullptr || source == nullptr)
    return E_POINTER;
  return CopyInto(target, source);
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  if (source == nullptr)
    return nullptr;
  auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (copy == nullptr)
    return nullptr;
  if (FAILED(CopyInto(copy, source))) {
    CoTaskMemFree(copy);
    return nullptr;
  }
  return copy;
}

DWORD GetBitmapSize(const BITMAPINFOHEADER* header) {
  if (header == nullptr || header->biWidth < 0)
    return 0;
  const uint64_t rowBits = static_cast<uint64_t>(header->biWidth) * header->biBitCount;
  // Rows are padded to whole 32-bit units. A width of 3 at 24 bits gives 72 bits, rounded up to
  // 96, so 12 bytes.
  const uint64_t rowBytes = ((rowBits + 31) & ~uint64_t{31}) / 8;
  // A negative height marks a top-down bitmap and takes as many rows: -2 with 12-byte rows gives
  // 24 bytes.
  const uint64_t rows = static_cast<uint64_t>(std::llabs(static_cast<long long>(header->biHeight)));
  const uint64_t bytes = rowBytes * rows;
  // The 64-bit product is tested before it is narrowed: 65536 by 65536 at 8 bits is 4294967296,
  // which would narrow to a misleading size, so 0 comes back.
  return bytes > 0xFFFFFFFFu ? 0 : static_cast<DWORD>(bytes);
}

CMediaType::CMediaType() : AM_MEDIA_TYPE{} {
  InitMediaType();
}

CMediaType::CMediaType(const GUID* majorType) : CMediaType() {
  if (majorType != nullptr)
    majortype = *majorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& source, HRESULT* phr) : CMediaType() {
  HRESULT hr = Set(source);
  // Success is not written, so the caller sets its HRESULT before constructing.
  if (FAILED(hr) && phr != nullptr)
    *phr = hr;
}

CMediaType::CMediaType(const CMediaType& source, HRESULT* phr) : CMediaType() {
  HRESULT hr = Set(source);
  if (FAILED(hr) && phr != nullptr)
    *phr = hr;
}

CMediaType::~CMediaType() {
  FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const CMediaType& source) {
  Set(source);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& source) {
  Set(source);
  return *this;
}

// Sample size, the fixed-size and compression flags and pUnk take no part in the comparison.
bool CMediaType::operator==(const CMediaType& other) const {
  return majortype == other.majortype && subtype == other.subtype &&
         formattype == other.formattype && cbFormat == other.cbFormat &&
         (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& source) {
  return Set(static_cast<const AM_MEDIA_TYPE&>(source));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& source) {
  // Setting a type to itself would free the very block that is about to be copied.
  if (&source == static_cast<const AM_MEDIA_TYPE*>(this))
    return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyInto(this, &source);
  // After a failed copy the type already owns nothing, so it can go back to the defaults without a
  // leak.
  if (FAILED(hr))
    InitMediaType();
  return hr;
}

void CMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
  }
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
  if (length == 0 || format == nullptr) {
    ResetFormatBuffer();
    return TRUE;
  }
  BYTE* block = AllocFormatBuffer(length);
  if (block == nullptr)
    return FALSE;
  std::memcpy(block, format, length);
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat != nullptr)
    CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

// A block of the same length is reused with its old bytes; a new one is zeroed. The old block is
// released after the new one is allocated, so a failure leaves the format as it was. Length 0
// returns null and also changes nothing.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0)
    return nullptr;
  if (pbFormat != nullptr && cbFormat == length)
    return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr)
    return nullptr;
  std::memset(block, 0, length);
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0)
    return nullptr;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr)
    return nullptr;
  std::memset(block, 0, length);
  // The common part is kept: growing from 4 to 6 bytes copies 4 and leaves 2 zero, and shrinking
  // to 3 keeps the first 3.
  if (pbFormat != nullptr)
    std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return block;
}

// Overwrites the pointers without freeing them, so it may run only when the type owns nothing.
void CMediaType::InitMediaType() {
  majortype = GUID_NULL;
  subtype = GUID_NULL;
  formattype = GUID_NULL;
  bFixedSizeSamples = TRUE;
  bTemporalCompression = FALSE;
  lSampleSize = 1;
  pUnk = nullptr;
  cbFormat = 0;
  pbFormat = nullptr;
}

// GUID_NULL in the partial type matches anything. The format block is compared only when a format
// type is given, and then length and bytes must both agree.
BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
  if (partial == nullptr)
    return TRUE;
  if (partial->majortype != GUID_NULL && partial->majortype != majortype)
    return FALSE;
  if (partial->subtype != GUID_NULL && partial->subtype != subtype)
    return FALSE;
  if (partial->formattype != GUID_NULL) {
    if (partial->formattype != formattype || partial->cbFormat != cbFormat)
      return FALSE;
    if (cbFormat != 0 && std::memcmp(partial->pbFormat, pbFormat, cbFormat) != 0)
      return FALSE;
  }
  return TRUE;
}

// A null subtype alone does not make the type partial.
BOOL CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || formattype == GUID_NULL;
}
