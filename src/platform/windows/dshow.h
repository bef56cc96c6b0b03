// DirectShow on Windows: the interfaces, structures, identifiers and codes come from the
// toolchain's SDK headers (strmif.h, amvideo.h, uuids.h, control.h, strmiids); what is
// declared here is what those headers leave to the base classes: the registration records,
// the reference-time units, the subtype helpers and the media-type functions.
#pragma once

#include "platform/com.h"
#include "platform/win32.h"

#include <strmif.h>
// After strmif.h, which declares what these use.
#include <amvideo.h>
#include <control.h>
#include <evcode.h>
#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>

// The subtype form of a four-character code ({XXXXXXXX-0000-0010-8000-00AA00389B71}, the code
// in Data1 with its first character in the low byte) and of a wave-format tag.
constexpr GUID FourCCSubtype(DWORD fourcc) {
  return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr GUID WaveFormatSubtype(WORD formatTag) {
  return FourCCSubtype(formatTag);
}

// Registration records: what a filter declares about itself and its pins. The pin record has
// the layout of REGFILTERPINS with a constant name, so that tables can be constant data.
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
struct AMOVIESETUP_PIN {
  const WCHAR* strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const AMOVIESETUP_MEDIATYPE* lpMediaType;
};
static_assert(sizeof(AMOVIESETUP_PIN) == sizeof(REGFILTERPINS));
static_assert(offsetof(AMOVIESETUP_PIN, lpMediaType) == offsetof(REGFILTERPINS, lpMediaType));
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};
using LPAMOVIESETUP_FILTER = const AMOVIESETUP_FILTER*;

// The pin records as IFilterMapper2::RegisterFilter takes them.
inline const REGFILTERPINS* MapperPins(const AMOVIESETUP_PIN* pins) {
  return reinterpret_cast<const REGFILTERPINS*>(pins);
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

#include "platform/dshow_base.h"
