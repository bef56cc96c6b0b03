/*
 * Carves the three planes of a 4:2:0 picture out of one owned block, so the plane pointers die
 * with the next Allocate or Release.
 */
#include "picture/planar_picture.h"
#include "byte_block.h"

#include <new>

namespace tarvilo {

bool PlanarPicture::Allocate(int32_t w, int32_t h) {
  // Done before the checks, so either failure return leaves the picture empty.
  Release();
  if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide)
    return false;
  // Rounding up keeps chroma for an odd last column or row: 5 x 3 gives 3 x 2 chroma, 15 + 2 * 6 =
  // 27 bytes.
  const int64_t chromaW = (int64_t{w} + 1) >> 1;
  const int64_t chromaH = (int64_t{h} + 1) >> 1;
  const int64_t lumaSize = int64_t{w} * h;
  const int64_t total = lumaSize + 2 * chromaW * chromaH;
  block = NewZeroedBytes(static_cast<size_t>(total));
  if (!block)
    return false;
  yPlane = block.get();
  uPlane = yPlane + lumaSize;
  vPlane = uPlane + chromaW * chromaH;
  yPitch = w;
  uPitch = static_cast<int32_t>(chromaW);
  vPitch = static_cast<int32_t>(chromaW);
  width = w;
  height = h;
  totalSize = static_cast<int32_t>(total);
  return true;
}

void PlanarPicture::Release() {
  block.reset();
  yPlane = uPlane = vPlane = nullptr;
  yPitch = uPitch = vPitch = width = height = totalSize = 0;
}

}  // namespace tarvilo
