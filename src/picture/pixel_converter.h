// Converts one decoded 'yuvs' picture into the negotiated output layout, through the 4:2:0
// working pictures and the optional scaler.
#pragma once

#include <cstdint>
#include <memory>

#include "picture/band_pool.h"
#include "picture/decoded_frame.h"
#include "picture/picture_scaler.h"
#include "picture/planar_picture.h"
#include "picture/rows.h"

namespace tarvilo {

// Output format codes: 0 YUY2, 1 YV12, +-2 RGB565, +-3 RGB555, +-4 RGB24, +-5 RGB32; a
// positive RGB code writes the picture bottom-up. Any other code writes nothing.
inline constexpr int32_t kFormatYuy2 = 0;
inline constexpr int32_t kFormatYv12 = 1;
inline constexpr int32_t kFormatRgb565 = 2;
inline constexpr int32_t kFormatRgb555 = 3;
inline constexpr int32_t kFormatRgb24 = 4;
inline constexpr int32_t kFormatRgb32 = 5;

// What each code's layout needs, indexed by |code|: the bits a pixel takes in the media
// type's terms (YV12 counts its quarter-size chroma planes as 4 bits a pixel).
struct OutputFormatLayout {
  int32_t bitsPerPixel;
  bool planar;  // YV12: luma pitch 2f, chroma pitch f, f = (bytes / height) / 3
};
inline constexpr OutputFormatLayout kOutputFormats[] = {
    {16, false}, {12, true}, {16, false}, {16, false}, {24, false}, {32, false},
};

// Whether the converter writes anything for `code` (-1 is no layout).
constexpr bool IsOutputFormat(int32_t code) {
  return code >= -kFormatRgb32 && code <= kFormatRgb32 && code != -kFormatYv12;
}

// Bits per pixel of a code's layout; 0 for a code without one.
constexpr int32_t FormatBitsPerPixel(int32_t code) {
  return IsOutputFormat(code) ? kOutputFormats[code < 0 ? -code : code].bitsPerPixel : 0;
}

// Rows of whole 32-bit words, as the media types describe them.
constexpr int64_t FormatRowBytes(int32_t code, int64_t width) {
  return (width * FormatBitsPerPixel(code) + 31) / 32 * 4;
}

// The bytes a width x height picture takes in the layout, as the reader sizes its pictures:
// word-aligned rows, or for YV12 the luma plane and the two quarter-size chroma planes.
// 0 for a code without a layout.
constexpr int64_t FormatPictureBytes(int32_t code, int64_t width, int64_t height) {
  if (!IsOutputFormat(code)) {
    return 0;
  }
  if (code == kFormatYv12) {
    return width * height + 2 * ((width / 2) * (height / 2));
  }
  return FormatRowBytes(code, width) * height;
}

// Whether a buffer of `bytes` holds a width x height picture in the layout of `code`, with
// the row pitch that the converter derives from the buffer's size (bytes / height).
constexpr bool FormatBufferHoldsPicture(int64_t bytes, int32_t code, int64_t width,
                                        int64_t height) {
  if (!IsOutputFormat(code) || height <= 0 || width <= 0 || bytes <= 0) {
    return false;
  }
  const int64_t pitch = bytes / height;
  if (code == kFormatYv12) {
    const int64_t f = pitch / 3;
    return 2 * f >= width && f >= (width + 1) / 2;
  }
  return pitch >= width * (FormatBitsPerPixel(code) / 8);
}

// Whether the converter writes every byte of a buffer of `bytes`: rows exactly as long as
// the pitch, and (for YV12) planes that meet without gaps.
constexpr bool FormatPictureCoversBuffer(int64_t bytes, int32_t code, int64_t width,
                                         int64_t height) {
  if (!IsOutputFormat(code) || height <= 0 || height % 2 != 0) {
    return false;
  }
  const int64_t pitch = bytes / height;
  if (code == kFormatYv12) {
    const int64_t f = pitch / 3;
    return 2 * f == width && 3 * f * height == bytes;
  }
  return pitch == width * (FormatBitsPerPixel(code) / 8) && pitch * height == bytes;
}

// A picture is converted in bands of rows, a few per thread of the pool, each of at least
// minBandRows rows (an even number of rows, so that a band holds whole chroma rows).
inline constexpr int32_t kBandsPerThread = 4;
inline constexpr int32_t kMinBandRows = 16;
// A destination of this many bytes or more is larger than the caches can keep beside the
// decoder's pictures: its rows are written around the caches (see ConversionConfig).
inline constexpr int64_t kStreamingOutputBytes = int64_t{12} << 20;

// The conversion state a FrameQueue owns between pictures (streaming thread only, rebuilt by
// SetupConversion; the pool's threads work on it only inside a Convert).
struct ConversionConfig {
  bool configured = false;   // false until a SetupConversion succeeds
  int32_t sourceHeight = 0;  // height of the decoded pictures
  int32_t targetHeight = 0;  // output height; equals sourceHeight without a scaler
  int32_t outputFormat = 0;
  std::unique_ptr<PictureScaler> scaler;  // only when source and target sizes differ
  PlanarPicture sourcePicture;
  PlanarPicture targetPicture;  // only together with the scaler
  const PictureRows* rows = &kReferenceRows;
  // Runs the bands; none: one thread. The scaler holds a row ring per thread of the pool.
  std::unique_ptr<BandPool> pool;
  int32_t minBandRows = kMinBandRows;
  // Rows converted straight from the frame into a destination of streamingBytes or more are
  // made in a small scratch row pair of their thread, which stays in the cache, and leave it
  // with the rows' streaming copy: the destination is then never read in before it is
  // written. One part of scratchStride bytes per thread of the pool, 64-byte aligned; set up
  // by SetupConversion for pictures that large (null: rows are written straight).
  int64_t streamingBytes = kStreamingOutputBytes;
  std::unique_ptr<uint8_t[]> rowScratch;
  size_t scratchOffset = 0;  // to the first part's cache line
  size_t scratchStride = 0;
  // Thread `thread`'s part of rowScratch, or null.
  uint8_t* ScratchFor(int32_t thread) const;
};

enum class ConvertResult {
  kWritten,
  kNoPacker,             // a code without a layout: nothing written
  kDestinationTooSmall,  // smaller than the layout needs for the target size: nothing written
  kNotConfigured,        // no working pictures (never configured, or setup failed)
};

class PixelConverter {
 public:
  // Writes frame into destination (destinationSize bytes). The row pitch is destinationSize /
  // target height (for YV12: f = (destinationSize / height) / 3, luma pitch 2f, chroma pitch f,
  // planes Y, V, U); a larger buffer simply gets a larger pitch. Never writes outside
  // destination and never reads outside the frame.
  static ConvertResult Convert(ConversionConfig& config, const DecodedFrame& frame,
                               uint8_t* destination, int32_t destinationSize);

  // The steps on their own, for the converter and its tests.
  static void Unpack(const PictureRows& rows, const DecodedFrame& frame, int32_t sourceHeight,
                     PlanarPicture& picture);
};

}  // namespace tarvilo
