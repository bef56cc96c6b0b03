// CSourceSeeking: a source pin's IMediaSeeking in media time.
#include "platform/dshow.h"

namespace {

// Positions come from callers: a relative move past the ends of the range stops at them.
REFERENCE_TIME Moved(REFERENCE_TIME base, REFERENCE_TIME delta) {
  REFERENCE_TIME result;
  // A sum overflows only when both terms have the same sign, so the sign of delta tells which end
  // was passed: MAX_TIME plus 5 stays at MAX_TIME.
  if (__builtin_add_overflow(base, delta, &result)) {
    return delta > 0 ? MAX_TIME : -MAX_TIME - 1;
  }
  return result;
}

}  // namespace

// Stores the start, stop, duration and rate of a seekable stream under m_pLock, and reports
// changes through ChangeStart, ChangeStop and ChangeRate. The owner is kept without a reference of
// its own, since this object's AddRef and Release count on that same owner.
CSourceSeeking::CSourceSeeking(const char*, LPUNKNOWN owner, HRESULT*, CCritSec* lock)
    : m_pSeekingOwner(owner), m_pLock(lock) {}

CSourceSeeking::~CSourceSeeking() = default;

// IUnknown is refused here along with everything else but IMediaSeeking, as the object's identity
// belongs to the owner.
HRESULT CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  if (riid == IID_IMediaSeeking)
    return GetInterface(static_cast<IMediaSeeking*>(this), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

// Delegation lets a client move between this interface and the owner's others as if they were one
// object.
HRESULT CSourceSeeking::QueryInterface(REFIID riid, void** object) {
  return m_pSeekingOwner->QueryInterface(riid, object);
}
ULONG CSourceSeeking::AddRef() {
  return m_pSeekingOwner->AddRef();
}
ULONG CSourceSeeking::Release() {
  return m_pSeekingOwner->Release();
}

HRESULT CSourceSeeking::GetCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr)
    return E_POINTER;
  *capabilities = m_dwSeekingCaps;
  return S_OK;
}

HRESULT CSourceSeeking::CheckCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr)
    return E_POINTER;
  // Remembered before the mask is applied, to tell full support from partial. Asking for 0x3 when
  // only 0x1 is available leaves 0x1 and returns S_FALSE; nothing in common gives E_FAIL.
  DWORD asked = *capabilities;
  *capabilities &= m_dwSeekingCaps;
  if (*capabilities == asked)
    return S_OK;
  return *capabilities != 0 ? S_FALSE : E_FAIL;
}

HRESULT CSourceSeeking::IsFormatSupported(const GUID* format) {
  if (format == nullptr)
    return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::QueryPreferredFormat(GUID* format) {
  if (format == nullptr)
    return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT CSourceSeeking::GetTimeFormat(GUID* format) {
  return QueryPreferredFormat(format);
}

HRESULT CSourceSeeking::IsUsingTimeFormat(const GUID* format) {
  if (format == nullptr)
    return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

// Media time is accepted and changes nothing, since no other format can be selected.
HRESULT CSourceSeeking::SetTimeFormat(const GUID* format) {
  if (format == nullptr)
    return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CSourceSeeking::GetDuration(LONGLONG* duration) {
  if (duration == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pLock);
  *duration = m_rtDuration;
  return S_OK;
}

HRESULT CSourceSeeking::GetStopPosition(LONGLONG* stop) {
  if (stop == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pLock);
  *stop = m_rtStop;
  return S_OK;
}

// The current position is not tracked here; GetPositions reports the start position instead.
HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG*) {
  return E_NOTIMPL;
}

HRESULT CSourceSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                          LONGLONG source, const GUID* sourceFormat) {
  if (target == nullptr)
    return E_POINTER;
  // Only media time exists; a null format means the current one.
  bool targetOk = targetFormat == nullptr || *targetFormat == TIME_FORMAT_MEDIA_TIME;
  bool sourceOk = sourceFormat == nullptr || *sourceFormat == TIME_FORMAT_MEDIA_TIME;
  if (!targetOk || !sourceOk)
    return E_INVALIDARG;
  *target = source;
  return S_OK;
}

// Checks flags and pointers before touching a field, so a rejected call changes nothing. Flags of
// 0 leave that position alone, and its pointer may then be null.
HRESULT CSourceSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                     DWORD stopFlags) {
  const DWORD stopBits = stopFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD startBits = currentFlags & AM_SEEKING_PositioningBitsMask;
  // The stop flags may hold positioning bits and nothing else.
  if (stopFlags != 0 && stopBits != stopFlags)
    return E_INVALIDARG;
  // The start may carry further flags, but its positioning must be absolute or relative;
  // incremental has a meaning only for the stop.
  if (currentFlags != 0 && startBits != AM_SEEKING_AbsolutePositioning &&
      startBits != AM_SEEKING_RelativePositioning) {
    return E_INVALIDARG;
  }
  if ((startBits != 0 && current == nullptr) || (stopBits != 0 && stop == nullptr)) {
    return E_POINTER;
  }
  {
    CAutoLock lock(m_pLock);
    if (startBits == AM_SEEKING_AbsolutePositioning) {
      m_rtStart = *current;
    } else if (startBits == AM_SEEKING_RelativePositioning) {
      m_rtStart = Moved(m_rtStart, *current);
    }
    if (stopBits == AM_SEEKING_AbsolutePositioning) {
      m_rtStop = *stop;
    } else if (stopBits == AM_SEEKING_IncrementalPositioning) {
      // Incremental counts from the start as just updated above, relative from the old stop. With
      // a start of 100 and a stop of 400, a value of 50 gives 150 here and 450 in the relative
      // case.
      m_rtStop = Moved(m_rtStart, *stop);
    } else if (stopBits == AM_SEEKING_RelativePositioning) {
      m_rtStop = Moved(m_rtStop, *stop);
    }
  }
  // The notifications run after the lock is released, so a handler that waits for another thread
  // needing the lock does not deadlock.
  HRESULT hr = S_OK;
  if (stopBits != 0)
    hr = ChangeStop();
  if (startBits != 0)
    hr = ChangeStart();
  return hr;
}

// Both values are read under one lock, so they belong to the same seek. Either pointer may be
// null.
HRESULT CSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
  CAutoLock lock(m_pLock);
  if (current != nullptr)
    *current = m_rtStart;
  if (stop != nullptr)
    *stop = m_rtStop;
  return S_OK;
}

// The whole stream counts as available, from 0 to the duration.
HRESULT CSourceSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  CAutoLock lock(m_pLock);
  if (earliest != nullptr)
    *earliest = 0;
  if (latest != nullptr)
    *latest = m_rtDuration;
  return S_OK;
}

HRESULT CSourceSeeking::SetRate(double rate) {
  {
    CAutoLock lock(m_pLock);
    m_dRateSeeking = rate;
  }
  // Called outside the lock for the same reason as the notifications in SetPositions; the new rate
  // is already stored.
  return ChangeRate();
}

HRESULT CSourceSeeking::GetRate(double* rate) {
  if (rate == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pLock);
  *rate = m_dRateSeeking;
  return S_OK;
}

// No data before the start position is announced, so the preroll is 0.
HRESULT CSourceSeeking::GetPreroll(LONGLONG* preroll) {
  if (preroll == nullptr)
    return E_POINTER;
  *preroll = 0;
  return S_OK;
}
