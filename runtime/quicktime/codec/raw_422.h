// The raw 4:2:2 codecs, decoded byte for byte into a 'yuvs' world of the picture's size:
// 'yuvs' (Y0 Cb Y1 Cr) is copied, '2vuy' (Cb Y0 Cr Y1) has each byte pair swapped, 'yuv2'
// (Y0 Cb Y1 Cr with signed chroma) has its chroma bytes moved to offset binary.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics_world.h"
#include "row_bands.h"

namespace qts::codec {

// True for the codecs above.
bool IsRaw422Codec(OSType cType);

// Writes the picture when the world is 'yuvs' and of the picture's size. Rows in the sample
// are 2 × width bytes (width rounded up to even), or, when the sample is larger, the sample's
// size over the height if that divides evenly (padded rows). False when the sample is too
// small for the picture or the world does not fit; the world is then left as it was. The rows
// are written in bands on `bands` when given.
[[nodiscard]] bool WriteRaw422(OSType cType, int width, int height, const uint8_t* data,
                               size_t size, const GraphicsWorld& world, RowBands* bands = nullptr);

// One row each, for pairs of pixels (4 bytes per pair).
void Copy422Row(const uint8_t* src, uint8_t* dst, int pairs);
void Swap2vuyRow(const uint8_t* src, uint8_t* dst, int pairs);
void UnsignYuv2Row(const uint8_t* src, uint8_t* dst, int pairs);

}  // namespace qts::codec
