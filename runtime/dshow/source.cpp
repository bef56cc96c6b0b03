// CSource: the pin list in creation order, pins found by their 1-based index.
#include <new>

#include "platform/dshow.h"

// Keeps the source's pins in an array that AddPin replaces and RemovePin closes up, guarded by
// m_cStateLock. Each change raises the pin version, which tells running enumerators that they are
// out of date. GetPin and FindPinNumber count from 0, while the text identifiers FindPin reads
// count from 1.
CSource::CSource(const char* name, LPUNKNOWN outer, CLSID clsid)
    : CBaseFilter(name, outer, &m_cStateLock, clsid) {}

CSource::CSource(const char* name, LPUNKNOWN outer, CLSID clsid, HRESULT*)
    : CSource(name, outer, clsid) {}

CSource::~CSource() {
  // Each pin leaves the list in its destructor.
  while (m_iPins != 0) {
    int before = m_iPins;
    delete m_paStreams[m_iPins - 1];
    if (m_iPins == before)
      --m_iPins;  // a pin that did not leave: never loop on it
  }
  delete[] m_paStreams;
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return m_iPins;
}

// The pin comes back without an added reference; an index out of range gives null.
CBasePin* CSource::GetPin(int index) {
  CAutoLock lock(&m_cStateLock);
  if (index < 0 || index >= m_iPins)
    return nullptr;
  return m_paStreams[index];
}

HRESULT CSource::AddPin(CSourceStream* pin) {
  CAutoLock lock(&m_cStateLock);
  // Allocated before anything changes, so running out of memory leaves the list intact.
  auto* streams = new (std::nothrow) CSourceStream*[m_iPins + 1];
  if (streams == nullptr)
    return E_OUTOFMEMORY;
  for (int i = 0; i < m_iPins; ++i)
    streams[i] = m_paStreams[i];
  streams[m_iPins] = pin;
  delete[] m_paStreams;
  m_paStreams = streams;
  ++m_iPins;
  IncrementPinVersion();
  return S_OK;
}

// Takes the pin off the list without deleting it. Later pins move down: removing the second of
// three turns identifier 3 into 2.
HRESULT CSource::RemovePin(CSourceStream* pin) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; ++i) {
    if (m_paStreams[i] != pin)
      continue;
    for (int j = i + 1; j < m_iPins; ++j)
      m_paStreams[j - 1] = m_paStreams[j];
    --m_iPins;
    if (m_iPins == 0) {
      delete[] m_paStreams;
      m_paStreams = nullptr;
    }
    IncrementPinVersion();
    return S_OK;
  }
  return S_FALSE;
}

int CSource::FindPinNumber(IPin* pin) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; ++i) {
    // The cast matters because the IPin part may lie at another address than the stream object.
    if (static_cast<IPin*>(m_paStreams[i]) == pin)
      return i;
  }
  return -1;
}

HRESULT CSource::FindPin(LPCWSTR id, IPin** pin) {
  if (pin == nullptr)
    return E_POINTER;
  *pin = nullptr;
  if (id == nullptr)
    return E_POINTER;
  // Decimal digits only, no sign; more than nine digits cannot name a pin.
  LONGLONG number = 0;
  int digits = 0;
  for (; id[digits] != 0; ++digits) {
    if (id[digits] < u'0' || id[digits] > u'9' || digits >= 9)
      return VFW_E_NOT_FOUND;
    number = number * 10 + (id[digits] - u'0');
  }
  if (digits == 0)
    return VFW_E_NOT_FOUND;
  // Held until the reference is added, so the pin cannot leave the list in between. GetPin takes
  // the same lock again, which therefore has to be recursive.
  CAutoLock lock(&m_cStateLock);
  // "12" looks up index 11, and "0" becomes -1, which GetPin rejects.
  CBasePin* found = GetPin(static_cast<int>(number) - 1);
  if (found == nullptr)
    return VFW_E_NOT_FOUND;
  *pin = found;
  found->AddRef();
  return S_OK;
}
