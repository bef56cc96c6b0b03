// An 8-bit planar 4:2:0 working picture: Y, then U, then V in one zero-filled heap block.
#pragma once

#include <cstdint>
#include <memory>

#include "byte_block.h"

namespace tarvilo {

// Largest picture side the pipeline accepts; keeps every size product inside 32 bits.
inline constexpr int32_t kMaxPictureSide = 16384;

// Owned by one FrameQueue (or a test); not shared between threads.
struct PlanarPicture {
  uint8_t* yPlane = nullptr;
  uint8_t* uPlane = nullptr;
  uint8_t* vPlane = nullptr;
  int32_t yPitch = 0;
  int32_t uPitch = 0;  // (width + 1) >> 1
  int32_t vPitch = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t totalSize = 0;  // width * height + 2 * ceil(width / 2) * ceil(height / 2)

  PlanarPicture() = default;
  PlanarPicture(const PlanarPicture&) = delete;
  PlanarPicture& operator=(const PlanarPicture&) = delete;

  // Allocates a zero-filled picture of w x h (each side 1 ... kMaxPictureSide). Returns false,
  // leaving the picture released, when the size is refused or memory runs out.
  [[nodiscard]] bool Allocate(int32_t w, int32_t h);
  void Release();
  bool IsAllocated() const { return block != nullptr; }

 private:
  ZeroedBytes block;
};

}  // namespace tarvilo
