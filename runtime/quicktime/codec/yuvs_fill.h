// The 'yuvs' (and '2vuy') world's fill from the decoders' pixel layouts, at the picture's own
// size:
//  - planar YCbCr of 8 to 16 bits per sample, any chroma subsampling up to 4:1:0, with or
//    without alpha (ignored): 8-bit samples of video range are copied, deeper ones rounded to
//    8 bits, full range brought to video range (but for 8-bit 4:2:0 and 4:2:2, whose range
//    libswscale's direct paths convert without loss); chroma rows are
//    repeated where the source has fewer; chroma that must lose horizontal resolution (4:4:4,
//    4:4:0) goes through a low-pass filter sited on the even luma samples; 4:1:1 keeps each stored
//    chroma sample at its place (the even samples of 4:2:2 that fall on it) and interpolates the
//    ones between;
//  - RGB (packed or planar, 8 to 16 bits per sample, in 16-bit words, or palettised), in full
//    range, to BT.601 video-range YCbCr, chroma filtered as above.
// Both filters are the linear (tent) kernel: the low-pass (1 2 1) / 4 and the half-way
// interpolator (1 1) / 2, edges repeated. Neither rings, so saturated edges (graphics,
// palettes) do not overshoot into clipping.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics_world.h"
#include "row_bands.h"

struct AVFrame;

namespace qts::codec {

// One thread's working samples of a row, kept between pictures.
struct FillScratch {
  std::vector<uint8_t> luma;
  std::vector<int32_t> wide;       // one chroma row (or RGB's full-resolution Cb), edge-padded
  std::vector<int32_t> wideOther;  // RGB's full-resolution Cr
  std::vector<uint8_t> cb;
  std::vector<uint8_t> cr;
  std::vector<int32_t> red, green, blue;

  // Room for a row of `width` samples; `rgb`: with the RGB rows too.
  void Size(int width, bool rgb);
};

class YuvsFill {
 public:
  // True when the fill converts this picture format (a libavutil pixel format) into a world
  // of the given format; `fullRange`: the picture says full range.
  static bool Serves(int pictureFormat, bool fullRange, OSType worldFormat);

  // Writes the picture into the world, which must have the picture's size and be served.
  // Full-range YCbCr is brought to video range on the way. The rows are written in bands on
  // `bands` when given, else on the calling thread; the bytes are the same either way.
  [[nodiscard]] bool Write(const AVFrame& picture, bool fullRange, const GraphicsWorld& world,
                           RowBands* bands = nullptr);

 private:
  // The writing thread's only (each band thread uses the entry of its number).
  std::vector<FillScratch> scratch;
};

}  // namespace qts::codec
