// CBaseOutputPin: the allocator of a connection and delivery downstream.
#include "platform/dshow.h"

// Holds the two interfaces that carry samples over a connection: the peer's IMemInputPin and the
// allocator agreed with it. CheckConnect fetches the first, CompleteConnect negotiates the second
// through DecideAllocator, and BreakConnect gives both back. Active and Inactive commit and
// decommit the allocator around streaming. Samples travel through m_pInputPin, while end of
// stream, flushes and segments go to the peer's IPin in m_Connected.
CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                               HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator != nullptr)
    m_pAllocator->Release();
  if (m_pInputPin != nullptr)
    m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr))
    return hr;
  // An earlier attempt may have left an interface behind; it is released before the query
  // overwrites the pointer.
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr) || m_pInputPin == nullptr) {
    m_pInputPin = nullptr;
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    // Decommitting first makes a thread waiting in GetBuffer return with an error.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return NOERROR;
}

// Needs the interface CheckConnect stored, hence E_UNEXPECTED without it. If no allocator is
// agreed on, DecideAllocator leaves m_pAllocator null.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  if (m_pInputPin == nullptr)
    return E_UNEXPECTED;
  if (m_pAllocator != nullptr) {
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

// Tries the downstream pin's allocator, then one of its own. An allocator wins when sizing it and
// announcing it to the peer both succeed; its reference then passes to the caller. One that fails
// a step is released before the next is tried.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (pin == nullptr || allocator == nullptr)
    return E_POINTER;
  *allocator = nullptr;
  // The peer may have no requirements and fail the call below; the zeroed request then stands for
  // no wishes.
  ALLOCATOR_PROPERTIES request{};
  pin->GetAllocatorRequirements(&request);
  // An alignment of 0 is meaningless to an allocator; 1 means any address.
  if (request.cbAlign == 0)
    request.cbAlign = 1;

  // First the downstream pin's own allocator.
  HRESULT hr = pin->GetAllocator(allocator);
  if (SUCCEEDED(hr) && *allocator != nullptr) {
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr))
        return NOERROR;
    }
  }
  if (*allocator != nullptr) {
    (*allocator)->Release();
    *allocator = nullptr;
  }

  // Then one of our own.
  hr = InitAllocator(allocator);
  if (SUCCEEDED(hr) && *allocator != nullptr) {
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr))
        return NOERROR;
    }
  }
  if (*allocator != nullptr) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  // E_FAIL covers a call that reported success but gave no allocator.
  return FAILED(hr) ? hr : E_FAIL;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(allocator));
}

// Waits for a free buffer unless the flags forbid it. The sample comes with a reference the caller
// must release.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* stop, DWORD flags) {
  if (sample == nullptr)
    return E_POINTER;
  *sample = nullptr;
  if (m_pAllocator == nullptr)
    return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (m_pInputPin == nullptr)
    return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  IPin* peer = m_Connected;
  if (peer == nullptr)
    return VFW_E_NOT_CONNECTED;
  return peer->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  IPin* peer = m_Connected;
  if (peer == nullptr)
    return VFW_E_NOT_CONNECTED;
  return peer->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  IPin* peer = m_Connected;
  if (peer == nullptr)
    return VFW_E_NOT_CONNECTED;
  return peer->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  IPin* peer = m_Connected;
  if (peer == nullptr)
    return VFW_E_NOT_CONNECTED;
  return peer->NewSegment(start, stop, rate);
}

// Buffers can be had only from a committed allocator, so this must precede GetDeliveryBuffer.
HRESULT CBaseOutputPin::Active() {
  if (m_pAllocator == nullptr)
    return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  // Cleared before the allocator check, so an unconnected pin loses its error state too.
  m_bRunTimeError = false;
  if (m_pAllocator == nullptr)
    return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}
