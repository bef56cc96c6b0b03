// Heap byte blocks that report a failed allocation as null rather than throwing, for the
// buffers whose size comes from a movie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace tarvilo {

// A zero-filled block of `count` bytes, or null.
inline std::unique_ptr<uint8_t[]> NewZeroedBytes(size_t count) noexcept {
  try {
    return std::make_unique<uint8_t[]>(count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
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
