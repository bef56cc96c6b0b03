// What the base classes add to DirectShow's own declarations on every platform: the subtype
// forms of four-character codes and wave-format tags, the reference-time units and the
// media-type functions (runtime/dshow). Included by dshow.h only, once GUID, AM_MEDIA_TYPE
// and BITMAPINFOHEADER are declared and before the identifiers that are built from these.
#pragma once

// The subtype form of a four-character code ({XXXXXXXX-0000-0010-8000-00AA00389B71}, the code
// in Data1 with its first character in the low byte) and of a wave-format tag.
constexpr GUID FourCCSubtype(DWORD fourcc) {
  return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr GUID WaveFormatSubtype(WORD formatTag) {
  return FourCCSubtype(formatTag);
}

// Reference time units.
constexpr REFERENCE_TIME UNITS = 10000000;  // 100-ns units a second
constexpr REFERENCE_TIME MILLISECONDS = 10000;
constexpr REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFF;

// ---- Media-type helpers (runtime/dshow) ------------------------------------------------

// Task-memory copies of a media type, and their release.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
void FreeMediaType(AM_MEDIA_TYPE& mediaType);    // the format block and pUnk, not the struct
void DeleteMediaType(AM_MEDIA_TYPE* mediaType);  // FreeMediaType, then the struct itself
// Bytes of a picture: rows padded to 32 bits times |biHeight|; 0 for sizes that do not fit.
DWORD GetBitmapSize(const BITMAPINFOHEADER* header);
