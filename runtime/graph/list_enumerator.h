// An enumerator over a list taken when it was made (a snapshot: later changes to the
// source do not show). `HandOut` turns one element into the reference the caller gets, or
// null when it cannot be made, which ends that Next call early.
#pragma once

#include <algorithm>
#include <new>
#include <vector>

#include "dshow/simple_com_object.h"

namespace tarvilo::graph {

template <typename Interface, const IID& kIid, typename Item, typename Element,
          Item* (*HandOut)(const Element&)>
class ListEnumerator final : public dshow::ComObject<Interface, kIid> {
 public:
  explicit ListEnumerator(std::vector<Element> elements, size_t position = 0)
      : elements_(std::move(elements)), position_(position) {}

  HRESULT Next(ULONG count, Item** items, ULONG* fetched) override {
    if (items == nullptr)
      return E_POINTER;
    if (fetched == nullptr && count > 1)
      return E_INVALIDARG;
    ULONG got = 0;
    while (got < count && position_ < elements_.size()) {
      Item* item = HandOut(elements_[position_]);
      if (item == nullptr)
        break;
      items[got++] = item;
      ++position_;
    }
    if (fetched != nullptr)
      *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    size_t left = elements_.size() - position_;
    position_ += std::min<size_t>(left, count);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(Interface** clone) override {
    if (clone == nullptr)
      return E_POINTER;
    auto* copy = new (std::nothrow) ListEnumerator(elements_, position_);
    *clone = copy;
    if (copy == nullptr)
      return E_OUTOFMEMORY;
    copy->AddRef();
    return S_OK;
  }

 private:
  const std::vector<Element> elements_;
  size_t position_;  // next element Next hands out
};

}  // namespace tarvilo::graph
