// DirectShow on Windows: the interfaces, structures, identifiers and codes come from the
// toolchain's SDK headers (strmif.h, amvideo.h, uuids.h, control.h, strmiids); what is
// declared here is what those headers leave to the base classes: the registration records,
// and (dshow_helpers.h, as on the other platforms) the subtype forms, the reference-time
// units and the media-type functions.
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

#include "platform/dshow_helpers.h"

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

#include "platform/dshow_base.h"
