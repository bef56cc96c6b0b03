// A COM pointer that adds and releases references.
#pragma once

#include <utility>

#include "platform/dshow.h"

namespace tarvilo::graph {

// Holds one counted reference to a COM object and gives it back in the destructor. Construction
// from a raw pointer adds a reference unless addRef is false, which adopts one the caller already
// holds; copies add their own, and moves take over the source's. QueryAs receives its result
// through OutVoid, which first drops whatever was held.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* pointer, bool addRef = true) : p_(pointer) {
    if (p_ != nullptr && addRef)
      p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // Taking the argument by value makes the new reference before the old one goes: after the swap,
  // the parameter's destructor releases the previous object, so self-assignment works too.
  ComPtr& operator=(ComPtr other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() {
    if (p_ != nullptr)
      std::exchange(p_, nullptr)->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For calls that hand out a reference.
  T** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* Detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

template <typename T, typename From>
ComPtr<T> QueryAs(From* object, REFIID riid) {
  ComPtr<T> result;
  if (object != nullptr && FAILED(object->QueryInterface(riid, result.OutVoid())))
    result.Reset();
  return result;
}

}  // namespace tarvilo::graph
