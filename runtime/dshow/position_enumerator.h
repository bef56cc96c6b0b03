// An enumerator over an object's numbered positions (a filter's pins, a pin's media types)
// that goes out of sync once the object's list changed. `Source` says how:
//   static LONG Version(Owner*);                       // changes with the list
//   static bool Fetch(Owner*, int position, Item**);   // the caller's copy or reference
//   static HRESULT Skip(Owner*, int* position, ULONG count);
#pragma once

#include <new>

#include "platform/dshow.h"
#include "simple_com_object.h"

namespace tarvilo::dshow {

template <typename Interface, const IID& kIid, typename Item, typename Owner, typename Source>
class PositionEnumerator final : public ComObject<Interface, kIid> {
 public:
  PositionEnumerator(Owner* owner, int position)
      : owner_(owner), position_(position), version_(Source::Version(owner)) {
    owner_->AddRef();
  }
  ~PositionEnumerator() override { owner_->Release(); }

  HRESULT Next(ULONG count, Item** items, ULONG* fetched) override {
    if (items == nullptr)
      return E_POINTER;
    if (fetched == nullptr && count > 1)
      return E_INVALIDARG;
    if (fetched != nullptr)
      *fetched = 0;
    if (Source::Version(owner_) != version_)
      return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < count) {
      Item* item = nullptr;
      if (!Source::Fetch(owner_, position_, &item))
        break;
      ++position_;
      items[got++] = item;
    }
    if (fetched != nullptr)
      *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    if (Source::Version(owner_) != version_)
      return VFW_E_ENUM_OUT_OF_SYNC;
    return Source::Skip(owner_, &position_, count);
  }
  HRESULT Reset() override {
    version_ = Source::Version(owner_);
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(Interface** clone) override {
    if (clone == nullptr)
      return E_POINTER;
    if (Source::Version(owner_) != version_)
      return VFW_E_ENUM_OUT_OF_SYNC;
    *clone = new (std::nothrow) PositionEnumerator(owner_, position_);
    if (*clone == nullptr)
      return E_OUTOFMEMORY;
    (*clone)->AddRef();
    return S_OK;
  }

 private:
  Owner* owner_;  // holds a reference
  int position_;  // next position Next hands out
  LONG version_;  // the owner's list version this enumerator walks
};

}  // namespace tarvilo::dshow
