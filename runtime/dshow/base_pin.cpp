// CBasePin: connection and media-type agreement, pin information, type enumeration.
#include <new>

#include "platform/dshow.h"
#include "position_enumerator.h"
#include "wide_string.h"

using tarvilo::dshow::PositionEnumerator;
using tarvilo::dshow::WideCopyTruncated;
using tarvilo::dshow::WideDuplicate;
using tarvilo::dshow::WideToTaskMemory;

namespace {

// A failure that only says "not this type" is reported as the type being refused.
bool IsRefusal(HRESULT hr) {
  // TryMediaTypes and AgreeMediaType pass over these codes and go on searching; other failures are
  // remembered, so the caller learns more than that no type fitted.
  return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED;
}

// A pin's GetMediaType positions, each handed out as a copy the caller frees.
struct MediaTypeSource {
  static LONG Version(CBasePin* pin) { return pin->GetMediaTypeVersion(); }
  static bool Fetch(CBasePin* pin, int position, AM_MEDIA_TYPE** copy) {
    CMediaType type;
    // Compared with S_OK, not SUCCEEDED, because a pin may mark the end of its list with a success
    // code.
    if (pin->GetMediaType(position, &type) != S_OK)
      return false;
    *copy = CreateMediaType(&type);
    return *copy != nullptr;
  }
  // A pin does not tell how many types it has, so each position is probed. With 3 types, position
  // 1 and count 3, positions 1 and 2 succeed and 3 does not: the result is S_FALSE with position
  // left at 3.
  static HRESULT Skip(CBasePin* pin, int* position, ULONG count) {
    while (count > 0) {
      CMediaType type;
      if (pin->GetMediaType(*position, &type) != S_OK)
        return S_FALSE;
      ++*position;
      --count;
    }
    return S_OK;
  }
};

using MediaTypeEnumerator = PositionEnumerator<IEnumMediaTypes, IID_IEnumMediaTypes, AM_MEDIA_TYPE,
                                               CBasePin, MediaTypeSource>;

}  // namespace

CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   LPCWSTR pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr),
      m_pName(WideDuplicate(pinName)),
      m_dir(direction),
      m_pLock(lock),
      m_pFilter(filter) {
  // *phr is written only on failure, so an error that an earlier constructor step stored there
  // survives.
  if (pinName != nullptr && m_pName == nullptr && phr != nullptr)
    *phr = E_OUTOFMEMORY;
}

// Gives back the peer's reference without calling BreakConnect: the derived part is already
// destroyed, so an override could no longer be reached.
CBasePin::~CBasePin() {
  if (m_Connected != nullptr) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  delete[] m_pName;
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  if (riid == IID_IPin)
    return GetInterface(static_cast<IPin*>(this), object);
  if (riid == IID_IQualityControl) {
    return GetInterface(static_cast<IQualityControl*>(this), object);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// A pin lives as long as its filter: its count is the filter's.
ULONG CBasePin::NonDelegatingAddRef() {
  return m_pFilter->AddRef();
}
// Releasing the last reference can destroy the filter and this pin with it, so no member may be
// touched after this call.
ULONG CBasePin::NonDelegatingRelease() {
  return m_pFilter->Release();
}

BOOL CBasePin::IsStopped() const {
  return m_pFilter->IsStopped();
}

// A null media type leaves the choice open, a partial one narrows the search, and a complete one
// is tried alone. AgreeMediaType tells these cases apart.
HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) {
  if (receivePin == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr)
    return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive)
    return VFW_E_NOT_STOPPED;
  if (mediaType == nullptr)
    return AgreeMediaType(receivePin, nullptr);
  HRESULT hr = S_OK;
  CMediaType partial(*mediaType, &hr);
  if (FAILED(hr))
    return hr;
  return AgreeMediaType(receivePin, &partial);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* partial) {
  if (partial != nullptr && !partial->IsPartiallySpecified()) {
    return AttemptConnection(receivePin, partial);
  }
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  // With m_bTryMyTypesFirst false, round 0 asks the peer (true != false) and round 1 this pin
  // (false != false). With it true, the order is reversed.
  for (int round = 0; round < 2; ++round) {
    IEnumMediaTypes* types = nullptr;
    // Round 0 takes the peer's types unless the pin's own come first.
    bool peerTypes = (round == 0) != m_bTryMyTypesFirst;
    HRESULT hr = peerTypes ? receivePin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
    // A side that cannot list its types is skipped, so the other side's list still gets its
    // chance.
    if (FAILED(hr) || types == nullptr)
      continue;
    hr = TryMediaTypes(receivePin, partial, types);
    types->Release();
    if (SUCCEEDED(hr))
      return NOERROR;
    // Only a telling failure replaces the default. If both rounds have one, the second round's is
    // returned.
    if (!IsRefusal(hr) && hr != VFW_E_NO_ACCEPTABLE_TYPES)
      failure = hr;
  }
  return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial,
                                IEnumMediaTypes* types) {
  HRESULT hr = types->Reset();
  if (FAILED(hr))
    return hr;
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || candidate == nullptr) {
      if (candidate != nullptr)
        DeleteMediaType(candidate);
      break;
    }
    HRESULT copied = S_OK;
    CMediaType type(*candidate, &copied);
    // Freed as soon as it is copied, so none of the exits below has to clean up the candidate.
    DeleteMediaType(candidate);
    if (FAILED(copied))
      return copied;
    if (!type.MatchesPartial(partial))
      continue;
    hr = AttemptConnection(receivePin, &type);
    if (SUCCEEDED(hr))
      return hr;
    if (!IsRefusal(hr))
      failure = hr;
  }
  return failure;
}

// Leaves the pin either fully connected or with m_Connected null, so TryMediaTypes can go straight
// on to the next type. Connect already holds the lock taken here, which therefore has to be
// re-entrant.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* mediaType) {
  CAutoLock lock(m_pLock);
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(mediaType);
  if (hr == S_OK) {
    // Set before SetMediaType, ReceiveConnection and CompleteConnect, so overrides and calls back
    // from the peer already see the connection.
    m_Connected = receivePin;
    m_Connected->AddRef();
    hr = SetMediaType(mediaType);
    if (SUCCEEDED(hr)) {
      hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), mediaType);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(receivePin);
        if (SUCCEEDED(hr))
          return hr;
        // The peer accepted in ReceiveConnection and holds its own side of the connection, so it
        // must be told to drop it.
        receivePin->Disconnect();
      }
    }
  } else if (SUCCEEDED(hr) || IsRefusal(hr)) {
    // A CheckMediaType result such as S_FALSE means no, but would pass SUCCEEDED in the callers
    // and look like a connection, so it becomes a failure code.
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  BreakConnect();
  if (m_Connected != nullptr) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  return hr;
}

// The accepting half of a connection, called by the peer's AttemptConnection. It makes the same
// checks in the same order but calls nothing that would connect the peer.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) {
  if (connector == nullptr || mediaType == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr)
    return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive)
    return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType type(*mediaType, &hr);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(&type);
  if (hr != S_OK) {
    BreakConnect();
    // S_FALSE is a refusal too and must not reach the connecting pin as success.
    return SUCCEEDED(hr) || IsRefusal(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  m_Connected = connector;
  m_Connected->AddRef();
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(connector);
    if (SUCCEEDED(hr))
      return S_OK;
  }
  // Released before BreakConnect here, while AttemptConnection does it afterwards, so an override
  // of BreakConnect cannot count on m_Connected being set.
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

HRESULT CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped())
    return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Does the work of Disconnect without requiring a stopped filter. Only this side is undone; the
// peer keeps its reference until it is disconnected itself.
HRESULT CBasePin::DisconnectInternal() {
  CAutoLock lock(m_pLock);
  if (m_Connected == nullptr)
    return S_FALSE;
  HRESULT hr = BreakConnect();
  // A BreakConnect that fails vetoes the disconnection: m_Connected stays as it was.
  if (FAILED(hr))
    return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (pin == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pLock);
  *pin = m_Connected;
  if (m_Connected == nullptr)
    return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mediaType) {
  if (mediaType == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pLock);
  // m_mt keeps its last type after a disconnection, so m_Connected decides whether it is valid.
  // The result is zeroed so that a caller freeing it anyway finds no format block.
  if (m_Connected == nullptr) {
    *mediaType = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(mediaType, &m_mt);
}

// The reference added to pFilter belongs to the caller, who must release it.
HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr)
    return E_POINTER;
  info->pFilter = m_pFilter;
  if (m_pFilter != nullptr)
    m_pFilter->AddRef();
  info->dir = m_dir;
  WideCopyTruncated(info->achName, MAX_PIN_NAME, m_pName);
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr)
    return E_POINTER;
  *direction = m_dir;
  return S_OK;
}

// The id is the pin's name, copied to task memory that the caller frees.
HRESULT CBasePin::QueryId(LPWSTR* id) {
  return WideToTaskMemory(m_pName, id);
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* mediaType) {
  if (mediaType == nullptr)
    return E_POINTER;
  HRESULT hr = S_OK;
  CMediaType type(*mediaType, &hr);
  if (FAILED(hr))
    return hr;
  hr = CheckMediaType(&type);
  // Failures of CheckMediaType become S_FALSE, a plain no. An error code from this method means
  // that the type could not be copied.
  return FAILED(hr) ? S_FALSE : hr;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr)
    return E_POINTER;
  *types = new (std::nothrow) MediaTypeEnumerator(this, 0);
  if (*types == nullptr)
    return E_OUTOFMEMORY;
  (*types)->AddRef();
  return S_OK;
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) {
  return E_NOTIMPL;
}

HRESULT CBasePin::EndOfStream() {
  return S_OK;
}

// Only records the segment; nothing is passed on to other pins.
HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_tStart = start;
  m_tStop = stop;
  m_dRate = rate;
  return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter*, Quality) {
  return E_NOTIMPL;
}

// No reference is taken, so the sink must stay alive until it is replaced or cleared with null.
HRESULT CBasePin::SetSink(IQualityControl* sink) {
  CAutoLock lock(m_pLock);
  m_pQSink = sink;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* mediaType) {
  if (mediaType == nullptr)
    return E_POINTER;
  return m_mt.Set(*mediaType);
}

// A connection needs opposite directions: an output pin offered another output is refused.
// Overrides that add checks should keep this one.
HRESULT CBasePin::CheckConnect(IPin* pin) {
  if (pin == nullptr)
    return E_POINTER;
  PIN_DIRECTION direction;
  HRESULT hr = pin->QueryDirection(&direction);
  if (FAILED(hr))
    return hr;
  return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Also runs after attempts that failed early, even in CheckConnect, so an override must cope with
// having nothing to undo.
HRESULT CBasePin::BreakConnect() {
  return NOERROR;
}

// The last step on both sides; a failure returned by an override undoes the connection.
HRESULT CBasePin::CompleteConnect(IPin*) {
  return NOERROR;
}

// A pin that does not override this offers no types, since anything but S_OK ends the enumeration.
HRESULT CBasePin::GetMediaType(int, CMediaType*) {
  return E_UNEXPECTED;
}

HRESULT CBasePin::Inactive() {
  // Cleared on stopping, so an error from one run does not carry over into the next.
  m_bRunTimeError = false;
  return NOERROR;
}

HRESULT CBasePin::Run(REFERENCE_TIME) {
  return NOERROR;
}
