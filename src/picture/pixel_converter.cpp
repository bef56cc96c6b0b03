#include "picture/pixel_converter.h"

#include <algorithm>
#include <cstring>

namespace tarvilo {

namespace {

void PackYuy2(const PictureRows& rows, const PlanarPicture& p, uint8_t* dst, int64_t pitch) {
  for (int32_t y = 0; y < p.height; ++y) {
    rows.packYuy2(p.yPlane + int64_t{y} * p.yPitch, p.uPlane + int64_t{y / 2} * p.uPitch,
                  p.vPlane + int64_t{y / 2} * p.vPitch, dst + y * pitch, p.width);
  }
}

void PackYv12(const PlanarPicture& p, uint8_t* dst, int32_t size) {
  const int64_t h = p.height;
  const int64_t f = (size / h) / 3;
  uint8_t* vPlane = dst + 2 * f * h;  // the layout order is Y, V, U
  uint8_t* uPlane = dst + 2 * f * h + (f * h) / 2;
  for (int64_t y = 0; y < h; ++y)
    std::memcpy(dst + y * 2 * f, p.yPlane + y * p.yPitch, p.width);
  for (int64_t cy = 0; cy < h / 2; ++cy) {
    std::memcpy(uPlane + cy * f, p.uPlane + cy * p.uPitch, p.width / 2);
    std::memcpy(vPlane + cy * f, p.vPlane + cy * p.vPitch, p.width / 2);
  }
}

void PackRgb(const PictureRows& rows, RgbLayout layout, const PlanarPicture& p, uint8_t* dst,
             int64_t pitch, bool bottomUp) {
  for (int32_t y = 0; y < p.height; ++y) {
    const int64_t row = bottomUp ? p.height - 1 - y : y;
    rows.packRgb[layout](p.yPlane + int64_t{y} * p.yPitch, p.uPlane + int64_t{y / 2} * p.uPitch,
                         p.vPlane + int64_t{y / 2} * p.vPitch, dst + row * pitch, p.width);
  }
}

// Unpacking and packing row by row straight from the frame, with the same bytes as the two
// steps: the rows of a pair take their chroma from the even row.
void FusedRgb(const PictureRows& rows, RgbLayout layout, const uint8_t* frame, int32_t w, int32_t h,
              uint8_t* dst, int64_t pitch, bool bottomUp) {
  const int64_t srcPitch = 2 * int64_t{w};
  for (int32_t y = 0; y + 1 < h; y += 2) {  // h is even here
    const int64_t even = bottomUp ? h - 1 - y : y;
    const int64_t odd = bottomUp ? even - 1 : even + 1;
    rows.yuvsToRgbPair[layout](frame + y * srcPitch, frame + (y + 1) * srcPitch, dst + even * pitch,
                               dst + odd * pitch, w);
  }
}

void FusedYv12(const PictureRows& rows, const uint8_t* frame, int32_t w, int32_t h, uint8_t* dst,
               int32_t size) {
  const int64_t f = (size / int64_t{h}) / 3;
  uint8_t* vPlane = dst + 2 * f * h;
  uint8_t* uPlane = dst + 2 * f * h + (f * h) / 2;
  const int64_t srcPitch = 2 * int64_t{w};
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = frame + y * srcPitch;
    if ((y & 1) == 0 && y / 2 < h / 2) {
      rows.yuvsToPlanar(src, dst + y * 2 * f, uPlane + (y / 2) * f, vPlane + (y / 2) * f, w);
    } else {
      rows.yuvsToLuma(src, dst + y * 2 * f, w);
    }
  }
}

}  // namespace

void PixelConverter::Unpack(const PictureRows& rows, const DecodedFrame& frame,
                            int32_t sourceHeight, PlanarPicture& picture) {
  if (sourceHeight < 1 || frame.size < 0 || !picture.IsAllocated())
    return;
  const int64_t w = (frame.size / sourceHeight) / 2;
  // A frame of another size than the configuration is read only as far as both reach.
  const int32_t columns = static_cast<int32_t>(std::min<int64_t>(w, picture.width));
  const int32_t height = std::min(sourceHeight, picture.height);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = frame.bytes.get() + y * 2 * w;
    uint8_t* luma = picture.yPlane + int64_t{y} * picture.yPitch;
    // Only the even rows give chroma; the odd rows' chroma is dropped, not averaged.
    if ((y & 1) == 0 && y / 2 < sourceHeight / 2) {
      rows.yuvsToPlanar(src, luma, picture.uPlane + int64_t{y / 2} * picture.uPitch,
                        picture.vPlane + int64_t{y / 2} * picture.vPitch, columns);
    } else {
      rows.yuvsToLuma(src, luma, columns);
    }
  }
}

ConvertResult PixelConverter::Convert(ConversionConfig& config, const DecodedFrame& frame,
                                      uint8_t* destination, int32_t destinationSize) {
  if (!config.configured || !config.sourcePicture.IsAllocated() || config.targetHeight < 1) {
    return ConvertResult::kNotConfigured;
  }
  const int32_t code = config.outputFormat;
  if (!IsOutputFormat(code))
    return ConvertResult::kNoPacker;
  if (destination == nullptr || destinationSize <= 0 || frame.size < 0 || !frame.bytes) {
    return ConvertResult::kDestinationTooSmall;
  }
  const PictureRows& rows = *config.rows;
  const int64_t th = config.targetHeight;

  if (code == kFormatYuy2 && !config.scaler) {
    // The plain copy: rows of R bytes to rows of P bytes.
    const int64_t r = frame.size / th;
    const int64_t p = destinationSize / th;
    if (p < r || p < 2 * int64_t{config.sourcePicture.width}) {
      return ConvertResult::kDestinationTooSmall;
    }
    if (p == r) {
      std::memcpy(destination, frame.bytes.get(), r * th);  // the rows are contiguous
    } else {
      for (int64_t i = 0; i < th; ++i) {
        std::memcpy(destination + i * p, frame.bytes.get() + i * r, r);
      }
    }
    return ConvertResult::kWritten;
  }

  PlanarPicture& working = config.scaler ? config.targetPicture : config.sourcePicture;
  if (!working.IsAllocated())
    return ConvertResult::kNotConfigured;
  if (!FormatBufferHoldsPicture(destinationSize, code, working.width, working.height))
    return ConvertResult::kDestinationTooSmall;
  const int64_t pitch = destinationSize / int64_t{working.height};
  const bool bottomUp = code > 0;
  const RgbLayout layout =
      code >= 2 || code <= -2 ? static_cast<RgbLayout>(std::abs(code) - 2) : kRgb565;

  // Without a scaler the fast rows go straight from the frame to the destination.
  const int32_t w = working.width, h = working.height;
  const bool wholeFrame = frame.size / h / 2 == w && int64_t{frame.size} >= 2 * int64_t{w} * h;
  if (!config.scaler && &rows != &kReferenceRows && wholeFrame && h == config.sourceHeight) {
    if (code == kFormatYv12) {
      FusedYv12(rows, frame.bytes.get(), w, h, destination, destinationSize);
      return ConvertResult::kWritten;
    }
    if (code != kFormatYuy2 && (w & 1) == 0 && (h & 1) == 0) {
      FusedRgb(rows, layout, frame.bytes.get(), w, h, destination, pitch, bottomUp);
      return ConvertResult::kWritten;
    }
  }

  Unpack(rows, frame, config.sourceHeight, config.sourcePicture);
  if (config.scaler && !config.scaler->Scale(config.targetPicture, config.sourcePicture)) {
    return ConvertResult::kNotConfigured;
  }
  if (code == kFormatYuy2) {
    PackYuy2(rows, working, destination, pitch);
  } else if (code == kFormatYv12) {
    PackYv12(working, destination, destinationSize);
  } else {
    PackRgb(rows, layout, working, destination, pitch, bottomUp);
  }
  return ConvertResult::kWritten;
}

}  // namespace tarvilo
