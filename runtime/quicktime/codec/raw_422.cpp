/*
 * Converts raw 4:2:2 samples into a 'yuvs' world without a decoder. WriteRaw422 makes its checks
 * before it writes, picks one row function by codec type and runs it over the rows, in bands or on
 * the calling thread. Rows share no state, so bands may run in any order.
 */
#include "raw_422.h"

#include <cstring>

#include "codec_tags.h"

namespace qts::codec {

bool IsRaw422Codec(OSType cType) {
  return cType == FourCC('y', 'u', 'v', 's') || cType == FourCC('2', 'v', 'u', 'y') ||
         cType == FourCC('y', 'u', 'v', '2');
}

void Copy422Row(const uint8_t* src, uint8_t* dst, int pairs) {
  std::memcpy(dst, src, size_t(pairs) * 4);
}

void Swap2vuyRow(const uint8_t* src, uint8_t* dst, int pairs) {
  for (int i = 0; i < pairs * 4; i += 2) {
    dst[i] = src[i + 1];
    dst[i + 1] = src[i];
  }
}

void UnsignYuv2Row(const uint8_t* src, uint8_t* dst, int pairs) {
  // Chroma is two's complement around 0; 'yuvs' wants it around 128.
  for (int i = 0; i < pairs * 4; i += 2) {
    dst[i] = src[i];
    // Flipping the top bit adds 128 modulo 256: 0x00 becomes 0x80, and 0xFF (-1) becomes 0x7F.
    dst[i + 1] = uint8_t(src[i + 1] ^ 0x80);
  }
}

bool WriteRaw422(OSType cType, int width, int height, const uint8_t* data, size_t size,
                 const GraphicsWorld& world, RowBands* bands) {
  if (!IsRaw422Codec(cType) || world.pixelFormat != kYUVSPixelFormat || width <= 0 || height <= 0 ||
      world.width != width || world.height != height || data == nullptr) {
    return false;
  }
  // The sample stores whole pairs: width 5 gives 3 pairs, so 12 bytes a row, while the world's row
  // needs 10.
  const int pairs = (width + 1) / 2;
  const size_t rowBytes = size_t(pairs) * 4;
  // The world's rows hold 2 × width bytes; an odd width leaves the last pair's second pixel out.
  const size_t worldRowBytes = size_t(width) * 2;
  if (world.rowBytes < 0 || size_t(world.rowBytes) < worldRowBytes) {
    return false;
  }
  size_t stride = rowBytes;
  if (size / size_t(height) < rowBytes) {
    return false;
  }
  // With 8-byte rows and height 2, 24 bytes give a stride of 12; 25 do not divide evenly, so the
  // stride stays 8.
  if (size > rowBytes * size_t(height) && size % size_t(height) == 0) {
    stride = size / size_t(height);
  }
  void (*row)(const uint8_t*, uint8_t*, int) = Copy422Row;
  if (cType == FourCC('2', 'v', 'u', 'y')) {
    row = Swap2vuyRow;
  } else if (cType == FourCC('y', 'u', 'v', '2')) {
    row = UnsignYuv2Row;
  }
  const int wholePairs = width / 2;
  auto writeRows = [&](int first, int end, int /*thread*/) {
    uint8_t tail[4];
    for (int y = first; y < end; ++y) {
      const uint8_t* src = data + stride * size_t(y);
      uint8_t* dst = world.baseAddr + size_t(world.rowBytes) * size_t(y);
      row(src, dst, wholePairs);
      // The last pair is converted in tail so that only its first pixel's 2 bytes reach the world;
      // all 4 could run past the row.
      if (width & 1) {
        row(src + size_t(wholePairs) * 4, tail, 1);
        std::memcpy(dst + size_t(wholePairs) * 4, tail, 2);
      }
    }
  };
  if (bands != nullptr) {
    bands->Run(height, 1, worldRowBytes, writeRows);
  } else {
    writeRows(0, height, 0);
  }
  return true;
}

}  // namespace qts::codec
