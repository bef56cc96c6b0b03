// Converts one decoded 'yuvs' picture into the negotiated output layout, through the 4:2:0
// working pictures and the optional scaler.
#pragma once

#include <cstdint>
#include <memory>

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

// The conversion state a FrameQueue owns between pictures (streaming thread only, rebuilt by
// SetupConversion).
struct ConversionConfig {
  bool configured = false;   // false until a SetupConversion succeeds
  int32_t sourceHeight = 0;  // height of the decoded pictures
  int32_t targetHeight = 0;  // output height; equals sourceHeight without a scaler
  int32_t outputFormat = 0;
  std::unique_ptr<PictureScaler> scaler;  // only when source and target sizes differ
  PlanarPicture sourcePicture;
  PlanarPicture targetPicture;  // only together with the scaler
  const PictureRows* rows = &kReferenceRows;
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
