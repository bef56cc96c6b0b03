// CBaseObject's live-object count and CUnknown's delegation and reference counting.
#include <atomic>

#include "platform/dshow.h"

namespace {
// Objects are counted here from CBaseObject's constructor to its destructor, and
// AMovieDllCanUnloadNow answers S_FALSE while the count is not zero. CUnknown keeps two views of
// an object: m_pUnknown is the outer object or its own m_Inner, while the NonDelegating methods
// work on the object itself.
std::atomic<LONG> liveObjects{0};
}

CBaseObject::CBaseObject(const char* name) : m_pName(name) {
  ++liveObjects;
}

CBaseObject::~CBaseObject() {
  --liveObjects;
}

LONG CBaseObject::ObjectsActive() {
  return liveObjects.load();
}

CUnknown::CUnknown(const char* name, LPUNKNOWN outer)
    : CBaseObject(name), m_pUnknown(outer != nullptr ? outer : &m_Inner) {}

CUnknown::CUnknown(const char* name, LPUNKNOWN outer, HRESULT*) : CUnknown(name, outer) {}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  if (riid == IID_IUnknown) {
    return GetInterface(NonDelegatingUnknown(), object);
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
  return static_cast<ULONG>(++m_cRef);
}

ULONG CUnknown::NonDelegatingRelease() {
  LONG count = --m_cRef;
  if (count == 0) {
    // A count of 1 keeps a destructor that adds and releases a reference from deleting twice.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count < 1 ? 1 : count);
}

HRESULT GetInterface(LPUNKNOWN unknown, void** object) {
  if (object == nullptr)
    return E_POINTER;
  *object = unknown;
  // The reference is added through the pointer handed out, so an interface that delegates counts
  // on its owner.
  unknown->AddRef();
  return NOERROR;
}
