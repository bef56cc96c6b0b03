// CBaseFilter: state changes over the pins, the clock, graph membership and pin enumeration.
#include <new>

#include "platform/dshow.h"
#include "position_enumerator.h"
#include "wide_string.h"

using tarvilo::dshow::PositionEnumerator;
using tarvilo::dshow::WideCopyTruncated;
using tarvilo::dshow::WideDuplicate;
using tarvilo::dshow::WideEqual;

namespace tarvilo::dshow {

// Returns a new[] copy that the caller frees with delete[]. Null comes back both for a null text
// and for a failed allocation, so a caller that must tell them apart checks its own argument, as
// JoinFilterGraph does.
WCHAR* WideDuplicate(LPCWSTR text) {
  if (text == nullptr)
    return nullptr;
  size_t length = WideLength(text);
  auto* copy = new (std::nothrow) WCHAR[length + 1];
  if (copy == nullptr)
    return nullptr;
  // The bound is inclusive so that the terminator at text[length] is copied too.
  for (size_t i = 0; i <= length; ++i)
    copy[i] = text[i];
  return copy;
}

// The result is zero-terminated whenever capacity is not 0, and a null text gives an empty string.
// With capacity 4, "abcdef" is cut to "abc": the loop stops at i = 3, which leaves the last slot
// for the terminator.
void WideCopyTruncated(WCHAR* target, size_t capacity, LPCWSTR text) {
  if (capacity == 0)
    return;
  size_t i = 0;
  if (text != nullptr) {
    for (; i + 1 < capacity && text[i] != 0; ++i)
      target[i] = text[i];
  }
  target[i] = 0;
}

// The copy comes from CoTaskMemAlloc because it crosses a COM interface; the receiver frees it
// with CoTaskMemFree, not delete[].
HRESULT WideToTaskMemory(LPCWSTR text, LPWSTR* copy) {
  if (copy == nullptr)
    return E_POINTER;
  size_t length = WideLength(text);
  auto* block = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
  *copy = block;
  if (block == nullptr)
    return E_OUTOFMEMORY;
  for (size_t i = 0; i < length; ++i)
    block[i] = text[i];
  // Written rather than copied from text, so with length 0 neither the loop nor this line reads
  // text.
  block[length] = 0;
  return S_OK;
}

}  // namespace tarvilo::dshow

namespace {

// A filter's pins, in the filter's order.
struct PinSource {
  static LONG Version(CBaseFilter* filter) { return filter->GetPinVersion(); }
  static bool Fetch(CBaseFilter* filter, int position, IPin** pin) {
    CBasePin* found = filter->GetPin(position);
    if (found == nullptr)
      return false;
    // GetPin lends its pointer without a reference, so the one handed to the caller is added here.
    found->AddRef();
    *pin = found;
    return true;
  }
  // Moves at most to the end of the pins. With 3 pins, position 1 and count 5, left is 2, so
  // position becomes 3 and the result is S_FALSE.
  static HRESULT Skip(CBaseFilter* filter, int* position, ULONG count) {
    int left = filter->GetPinCount() - *position;
    // Compared as LONGLONG because left is signed and count is not; in a plain comparison a
    // negative left would turn into a huge unsigned number.
    if (static_cast<LONGLONG>(count) > left) {
      *position += left;
      return S_FALSE;
    }
    *position += static_cast<int>(count);
    return S_OK;
  }
};

using PinEnumerator = PositionEnumerator<IEnumPins, IID_IEnumPins, IPin, CBaseFilter, PinSource>;

}  // namespace

// The lock is borrowed, not owned: the destructor leaves it alone, so it must outlive the filter.
CBaseFilter::CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer), m_clsid(clsid), m_pLock(lock) {}

CBaseFilter::CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid,
                         HRESULT*)
    : CBaseFilter(name, outer, lock, clsid) {}

// Only the name and the clock are owned. The graph and its event sink are held without references,
// so they must not be released here.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock != nullptr)
    m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves all
  // three.
  if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
    return GetInterface(static_cast<IBaseFilter*>(this), object);
  }
  if (riid == IID_IAMovieSetup)
    return GetInterface(static_cast<IAMovieSetup*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// Stream time is clock time minus the start time given to Run: a clock at 1500 with a start of
// 1000 gives 500. It is negative until the clock reaches the start time.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& streamTime) {
  CAutoLock lock(m_pLock);
  if (m_pClock == nullptr)
    return VFW_E_NO_CLOCK;
  HRESULT hr = m_pClock->GetTime(&streamTime);
  if (FAILED(hr))
    return hr;
  streamTime -= m_tStart;
  return S_OK;
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
  if (clsid == nullptr)
    return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

// A failing pin does not end the loop: each connected pin still gets Inactive, the first failure
// is the one reported, and the filter counts as stopped either way.
HRESULT CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT result = NOERROR;
  if (m_State != State_Stopped) {
    for (int i = 0, count = GetPinCount(); i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected())
        continue;
      HRESULT hr = pin->Inactive();
      if (FAILED(hr) && SUCCEEDED(result))
        result = hr;
    }
  }
  m_State = State_Stopped;
  return result;
}

// Pins are activated only when coming from stopped. Going from running to paused changes m_State
// alone and makes no call on the pins.
HRESULT CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    for (int i = 0, count = GetPinCount(); i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected())
        continue;
      HRESULT hr = pin->Active();
      if (FAILED(hr)) {
        // Leave no pin running behind a filter that stays stopped.
        for (int j = 0; j < i; ++j) {
          CBasePin* started = GetPin(j);
          if (started != nullptr && started->IsConnected())
            started->Inactive();
        }
        // m_State is still State_Stopped here. If pin 2 fails, pins 0 and 1 have been sent
        // Inactive, but pin 2 itself has not.
        return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(m_pLock);
  // Stored before any pin runs, so StreamTime already uses the new start. On a filter that is
  // already running, this is the only effect of the call.
  m_tStart = start;
  if (m_State == State_Stopped) {
    // A stopped filter passes through Pause so that its pins are activated before they are run.
    // Pause takes m_pLock again on the same thread, so the lock has to be re-entrant.
    HRESULT hr = Pause();
    if (FAILED(hr))
      return hr;
  }
  if (m_State != State_Running) {
    for (int i = 0, count = GetPinCount(); i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected())
        continue;
      HRESULT hr = pin->Run(start);
      if (FAILED(hr))
        return hr;
    }
  }
  m_State = State_Running;
  return S_OK;
}

// The time-out is ignored: the state changes above finish before they return, so there is no
// transition to wait for.
HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr)
    return E_POINTER;
  *state = m_State;
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  CAutoLock lock(m_pLock);
  // The new clock is referenced before the old one is released. If both are the same object and
  // the filter holds its last reference, the other order would destroy it.
  if (clock != nullptr)
    clock->AddRef();
  if (m_pClock != nullptr)
    m_pClock->Release();
  m_pClock = clock;
  return S_OK;
}

// Having no clock is not an error: the result is S_OK with a null pointer. Otherwise the caller
// owns the added reference.
HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pLock);
  *clock = m_pClock;
  if (m_pClock != nullptr)
    m_pClock->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
  if (pins == nullptr)
    return E_POINTER;
  *pins = new (std::nothrow) PinEnumerator(this, 0);
  if (*pins == nullptr)
    return E_OUTOFMEMORY;
  (*pins)->AddRef();
  return S_OK;
}

// Pins are identified by name. If two share one, the first in GetPin order is found, and on
// failure *pin is null once it has passed the pointer check.
HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (pin == nullptr)
    return E_POINTER;
  *pin = nullptr;
  if (id == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pLock);
  for (int i = 0, count = GetPinCount(); i < count; ++i) {
    CBasePin* candidate = GetPin(i);
    if (candidate != nullptr && WideEqual(candidate->Name(), id)) {
      *pin = candidate;
      candidate->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// The caller must release info->pGraph when it is not null.
HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pLock);
  WideCopyTruncated(info->achName, MAX_FILTER_NAME, m_pName);
  info->pGraph = m_pGraph;
  if (m_pGraph != nullptr)
    m_pGraph->AddRef();
  return S_OK;
}

// A null graph means the filter is leaving its graph, which also clears the sink so that
// NotifyEvent stops using it.
HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock lock(m_pLock);
  m_pGraph = graph;
  m_pSink = nullptr;
  if (graph != nullptr) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) &&
        sink != nullptr) {
      // The graph owns the filter: holding a reference to it would make a cycle.
      m_pSink = sink;
      sink->Release();
    }
  }
  delete[] m_pName;
  m_pName = WideDuplicate(name);
  // WideDuplicate also returns null for a null name, so only a null copy of a real name means that
  // memory ran out.
  if (name != nullptr && m_pName == nullptr)
    return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR*) {
  return E_NOTIMPL;
}

// A filter without setup data has nothing to register, which is reported as S_FALSE rather than as
// a failure.
HRESULT CBaseFilter::Register() {
  LPAMOVIESETUP_FILTER setup = GetSetupData();
  if (setup == nullptr)
    return S_FALSE;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper));
  if (FAILED(hr))
    return hr;
  REGFILTER2 data{};
  // Version 1 is the REGFILTER2 layout that describes the pins through cPins and rgPins.
  data.dwVersion = 1;
  data.dwMerit = setup->dwMerit;
  data.cPins = setup->nPins;
  data.rgPins = MapperPins(setup->lpPin);
  hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory,
                              nullptr, &data);
  mapper->Release();
  return hr;
}

HRESULT CBaseFilter::Unregister() {
  LPAMOVIESETUP_FILTER setup = GetSetupData();
  if (setup == nullptr)
    return S_FALSE;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper));
  if (FAILED(hr))
    return hr;
  // The category and class id must be the ones Register used, or the mapper will not find the
  // entry.
  hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
  mapper->Release();
  return hr;
}

// Paused counts as active, just like running.
BOOL CBaseFilter::IsActive() {
  return m_State != State_Stopped;
}

BOOL CBaseFilter::IsStopped() {
  return m_State == State_Stopped;
}

HRESULT CBaseFilter::NotifyEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = m_pSink;
  // Reached when the filter is in no graph, or in one that offers no IMediaEventSink.
  if (sink == nullptr)
    return E_NOTIMPL;
  return sink->Notify(eventCode, param1, param2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* mediaType) {
  if (m_pGraph == nullptr)
    return E_NOINTERFACE;
  IFilterGraph2* graph = nullptr;
  HRESULT hr = m_pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph));
  if (SUCCEEDED(hr)) {
    hr = graph->ReconnectEx(pin, mediaType);
    graph->Release();
    return hr;
  }
  // Fallback for a graph without IFilterGraph2. Reconnect takes no media type, so the requested
  // one is dropped here.
  return m_pGraph->Reconnect(pin);
}
