// Task memory and OLE strings.
//
// An OLE string is a block of [byte length: uint32][UTF-16 characters][zero character]; the
// string pointer points at the first character, so it can be read as a zero-terminated text.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com.h"

namespace {

constexpr size_t kPrefixBytes = sizeof(uint32_t);
// The length prefix counts bytes in 32 bits.
constexpr UINT kMostStringChars = (std::numeric_limits<uint32_t>::max() - 16) / sizeof(OLECHAR);

uint32_t* PrefixOf(BSTR text) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(text) - kPrefixBytes);
}

}  // namespace

extern "C" {

TARVILO_API void* CoTaskMemAlloc(SIZE_T bytes) {
  // A request for nothing still gets a block that can be freed.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

TARVILO_API void* CoTaskMemRealloc(void* block, SIZE_T bytes) {
  if (bytes == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, bytes);
}

TARVILO_API void CoTaskMemFree(void* block) {
  std::free(block);
}

TARVILO_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMostStringChars) {
    return nullptr;
  }
  const size_t bytes = size_t{length} * sizeof(OLECHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefixBytes + bytes + sizeof(OLECHAR)));
  if (block == nullptr) {
    return nullptr;
  }
  const uint32_t prefix = static_cast<uint32_t>(bytes);
  std::memcpy(block, &prefix, kPrefixBytes);
  auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefixBytes);
  if (text != nullptr) {
    std::memcpy(chars, text, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  chars[length] = 0;
  return chars;
}

TARVILO_API BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) {
    return nullptr;
  }
  size_t length = 0;
  while (text[length] != 0) {
    ++length;
  }
  if (length > kMostStringChars) {
    return nullptr;
  }
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

TARVILO_API void SysFreeString(BSTR text) {
  if (text != nullptr) {
    std::free(PrefixOf(text));
  }
}

TARVILO_API UINT SysStringLen(BSTR text) {
  if (text == nullptr) {
    return 0;
  }
  uint32_t bytes;
  std::memcpy(&bytes, PrefixOf(text), kPrefixBytes);
  return bytes / sizeof(OLECHAR);
}

}  // extern "C"
