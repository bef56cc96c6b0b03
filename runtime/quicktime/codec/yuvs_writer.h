// Writes decoded pictures into a graphics world, at the world's size. A 4:2 world of the
// picture's size is filled by YuvsFill, in bands of rows, from every layout it serves (all but
// full-range 8-bit 4:2:0 and 4:2:2, which libswscale's direct paths convert exactly). Everything
// else goes through libswscale, whose scaler is kept while the picture's format and size stay
// the same:
// unscaled conversions take its direct paths (fast bilinear flags, which are exact there); a
// picture that must be resized goes through the bicubic filter.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics_world.h"
#include "yuvs_fill.h"

struct AVFrame;
struct SwsContext;

namespace qts::codec {

class YuvsWriter {
 public:
  // `rowBands`, when given, writes the fill's rows on its threads; it must outlive the writer.
  explicit YuvsWriter(RowBands* rowBands = nullptr) : bands(rowBands) {}
  YuvsWriter(const YuvsWriter&) = delete;
  YuvsWriter& operator=(const YuvsWriter&) = delete;
  ~YuvsWriter();

  // False when no conversion exists from the picture's format to the world's.
  [[nodiscard]] bool Write(const AVFrame& picture, const GraphicsWorld& world);

 private:
  RowBands* const bands;  // set once in the constructor
  // Streaming thread only (the sequence that owns the writer).
  YuvsFill fill;
  SwsContext* scaler = nullptr;
  int sourceFormat = -1;
  int sourceWidth = 0;
  int sourceHeight = 0;
  int sourceFullRange = 0;
  OSType targetFormat = 0;
  int targetWidth = 0;
  int targetHeight = 0;
  std::vector<uint8_t> oddRows;  // pictures of an odd width, before their rows are copied
};

}  // namespace qts::codec
