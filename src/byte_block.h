// Heap byte blocks that report a failed allocation as null rather than throwing, for the
// buffers whose size comes from a movie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace tarvilo {

struct FreeBytes {
  void operator()(uint8_t* bytes) const noexcept { std::free(bytes); }
};
using ZeroedBytes = std::unique_ptr<uint8_t[], FreeBytes>;

// A zero-filled block of `count` bytes, or null. From calloc: a large block comes straight
// from the system already zero, so its pages are only touched (and made resident) where it
// is used.
inline ZeroedBytes NewZeroedBytes(size_t count) noexcept {
  return ZeroedBytes(static_cast<uint8_t*>(std::calloc(count == 0 ? 1 : count, 1)));
}

// A block of `count` bytes left as it comes, for data written in full before it is read;
// null when there is no memory.
inline std::unique_ptr<uint8_t[]> NewBytes(size_t count) noexcept {
  try {
    return std::make_unique_for_overwrite<uint8_t[]>(count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace tarvilo
