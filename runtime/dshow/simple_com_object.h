// Reference counting and QueryInterface for a small object that is one interface: it
// answers IUnknown, `Interface` and the interfaces `Interface` derives from, named in
// `kIids`, and deletes itself when the last reference goes.
#pragma once

#include <atomic>

#include "platform/com.h"

namespace tarvilo::dshow {

template <typename Interface, const IID&... kIids>
class ComObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    if (riid == IID_IUnknown || ((riid == kIids) || ...)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    LONG count = --refs_;
    if (count == 0)
      delete this;
    return static_cast<ULONG>(count);
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<LONG> refs_{0};
};

}  // namespace tarvilo::dshow
