#include "filter/pin_seeking.h"

SeekingSourcePin::SeekingSourcePin(const char* objectName, HRESULT* status, CSource* filter,
                                   LPCWSTR pinName)
    : CSourceStream(objectName, status, filter, pinName),
      CSourceSeeking(objectName, static_cast<IPin*>(this), status, &streamLock) {}

SeekingSourcePin::~SeekingSourcePin() = default;

HRESULT SeekingSourcePin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr) {
    return E_POINTER;
  }
  if (riid == IID_IMediaSeeking) {
    return CSourceSeeking::NonDelegatingQueryInterface(riid, object);
  }
  return CSourceStream::NonDelegatingQueryInterface(riid, object);
}

HRESULT SeekingSourcePin::SetRate(double) {
  return RateAnswer();
}

void SeekingSourcePin::SetStreamDuration(REFERENCE_TIME duration) {
  CAutoLock lock(&streamLock);
  m_rtDuration = duration;
  m_rtStop = duration;
}

double SeekingSourcePin::SeekFraction() const {
  // Relative to the duration, not to the stop: an earlier stop must not move the start.
  if (m_rtDuration <= 0) {
    return 0.0;
  }
  double fraction = static_cast<double>(m_rtStart) / static_cast<double>(m_rtDuration);
  double limit = SeekFractionLimit();
  if (!(fraction > 0.0)) {
    return 0.0;
  }
  return fraction > limit ? limit : fraction;
}

REFERENCE_TIME SeekingSourcePin::StopInStreamTime() const {
  // Positions may be anything a caller set.
  const REFERENCE_TIME start = m_rtStart > 0 ? m_rtStart : 0;
  return m_rtStop > start ? m_rtStop - start : 0;
}

void SeekingSourcePin::UseEditList(const EditList& list) {
  if (!list.Applied()) {
    return;
  }
  editList = list;
  SetStreamDuration(list.Duration());
}

std::vector<EditWindow> SeekingSourcePin::EditWindowsAt(double fraction) const {
  if (!editList.Applied()) {
    return {};
  }
  return editList.WindowsFrom(
      static_cast<REFERENCE_TIME>(fraction * static_cast<double>(editList.Duration())));
}

bool SeekingSourcePin::ReachedStop(REFERENCE_TIME sampleStart) const {
  const REFERENCE_TIME stop = StopInStreamTime();
  // A stop at or before the start is reached before anything plays, also by a sample that
  // starts before stream time 0.
  if (stop <= 0) {
    return true;
  }
  return sampleStart >= stop;
}

HRESULT SeekingSourcePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial,
                                        IEnumMediaTypes* types) {
  HRESULT hr = types->Reset();
  if (FAILED(hr)) {
    return hr;
  }
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || candidate == nullptr) {
      if (candidate != nullptr) {
        DeleteMediaType(candidate);
      }
      break;
    }
    HRESULT copied = S_OK;
    CMediaType type(*candidate, &copied);
    DeleteMediaType(candidate);
    if (FAILED(copied)) {
      return copied;
    }
    if (!type.MatchesPartial(partial)) {
      continue;
    }
    hr = AttemptConnection(receivePin, &type);
    if (SUCCEEDED(hr)) {
      return hr;
    }
    // A refusal of this type says nothing about the next; anything else is kept to report.
    if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) {
      failure = hr;
    }
  }
  return failure;
}

bool SeekingSourcePin::StopBeforeEnd() const {
  return m_rtStop < m_rtDuration;
}

HRESULT SeekingSourcePin::OnThreadCreate() {
  CAutoLock lock(&streamLock);
  PositionReader(0.0);
  return S_OK;
}

HRESULT SeekingSourcePin::OnThreadStartPlay() {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  double rate;
  {
    // The positions and the reader are shared with the seeking interface's callers.
    CAutoLock lock(&streamLock);
    PositionReader(SeekFraction());
    start = m_rtStart;
    stop = m_rtStop;
    rate = m_dRateSeeking;
  }
  return DeliverNewSegment(start, stop, rate);
}

HRESULT SeekingSourcePin::Restart() {
  // Under the filter's lock, as state changes are: a Stop of the filter must not find its
  // worker started again between the Stop and the Exit it sends, nor a restart a worker that
  // is being closed. The worker itself never takes this lock.
  CAutoLock lock(m_pFilter->pStateLock());
  if (!ThreadExists()) {
    return S_OK;
  }
  DeliverBeginFlush();
  Stop();
  DeliverEndFlush();
  Run();
  return S_OK;
}
