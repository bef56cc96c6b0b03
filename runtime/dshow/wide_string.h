// Small helpers for the UTF-16 strings of the base classes.
#pragma once

#include <cstddef>

#include "platform/dshow.h"

namespace tarvilo::dshow {

inline size_t WideLength(LPCWSTR text) {
  size_t length = 0;
  if (text != nullptr) {
    while (text[length] != 0)
      ++length;
  }
  return length;
}

inline bool WideEqual(LPCWSTR a, LPCWSTR b) {
  if (a == nullptr || b == nullptr)
    return a == b;
  size_t i = 0;
  for (; a[i] != 0 && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

// A copy made with new[]; null for a null text or when out of memory.
WCHAR* WideDuplicate(LPCWSTR text);
// Copies at most capacity - 1 units and a terminating zero.
void WideCopyTruncated(WCHAR* target, size_t capacity, LPCWSTR text);
// A task-memory copy for a caller: E_POINTER, E_OUTOFMEMORY or S_OK.
HRESULT WideToTaskMemory(LPCWSTR text, LPWSTR* copy);

}  // namespace tarvilo::dshow
