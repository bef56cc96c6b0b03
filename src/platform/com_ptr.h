// A COM pointer that holds one reference and releases it.
#pragma once

#include <utility>

#include "platform/com.h"

namespace tarvilo {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Adds a reference of its own; Adopt takes over one the caller already holds.
  explicit ComPtr(T* pointer) : p_(pointer) {
    if (p_ != nullptr)
      p_->AddRef();
  }
  static ComPtr Adopt(T* pointer) {
    ComPtr result;
    result.p_ = pointer;
    return result;
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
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

// The object's `riid` interface, or an empty pointer when it has none.
template <typename T, typename From>
ComPtr<T> QueryAs(From* object, REFIID riid) {
  ComPtr<T> result;
  if (object != nullptr && FAILED(object->QueryInterface(riid, result.OutVoid())))
    result.Reset();
  return result;
}

}  // namespace tarvilo
