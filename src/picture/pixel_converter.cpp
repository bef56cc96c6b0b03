#include "picture/pixel_converter.h"

#include <algorithm>
#include <cstring>

namespace tarvilo {

namespace {

void CopyBytes(uint8_t* dst, const uint8_t* src, size_t bytes) {
  std::memcpy(dst, src, bytes);
}

// Rows first ... end - 1 of a band; first is even.
struct RowRange {
  int32_t first;
  int32_t end;
};

void PackYuy2(const PictureRows& rows, const PlanarPicture& p, uint8_t* dst, int64_t pitch,
              RowRange r) {
  for (int32_t y = r.first; y < r.end; ++y) {
    rows.packYuy2(p.yPlane + int64_t{y} * p.yPitch, p.uPlane + int64_t{y / 2} * p.uPitch,
                  p.vPlane + int64_t{y / 2} * p.vPitch, dst + y * pitch, p.width);
  }
}

void PackYv12(const PlanarPicture& p, uint8_t* dst, int32_t size, RowRange r) {
  const int64_t h = p.height;
  const int64_t f = (size / h) / 3;
  uint8_t* vPlane = dst + 2 * f * h;  // the layout order is Y, V, U
  uint8_t* uPlane = dst + 2 * f * h + (f * h) / 2;
  for (int64_t y = r.first; y < r.end; ++y)
    std::memcpy(dst + y * 2 * f, p.yPlane + y * p.yPitch, p.width);
  const int64_t chromaEnd = r.end / 2;
  for (int64_t cy = r.first / 2; cy < chromaEnd; ++cy) {
    std::memcpy(uPlane + cy * f, p.uPlane + cy * p.uPitch, p.width / 2);
    std::memcpy(vPlane + cy * f, p.vPlane + cy * p.vPitch, p.width / 2);
  }
}

void PackRgb(const PictureRows& rows, RgbLayout layout, const PlanarPicture& p, uint8_t* dst,
             int64_t pitch, bool bottomUp, RowRange r) {
  for (int32_t y = r.first; y < r.end; ++y) {
    const int64_t row = bottomUp ? p.height - 1 - y : y;
    rows.packRgb[layout](p.yPlane + int64_t{y} * p.yPitch, p.uPlane + int64_t{y / 2} * p.uPitch,
                         p.vPlane + int64_t{y / 2} * p.vPitch, dst + row * pitch, p.width);
  }
}

// Unpacking and packing row by row straight from the frame, with the same bytes as the two
// steps: the rows of a pair take their chroma from the even row. With `scratch` (room for two
// rows) the rows are made there and streamed out.
void FusedRgb(const PictureRows& rows, RgbLayout layout, const uint8_t* frame, int32_t w, int32_t h,
              uint8_t* dst, int64_t pitch, bool bottomUp, RowRange r, uint8_t* scratch) {
  const int64_t srcPitch = 2 * int64_t{w};
  const size_t rowBytes = size_t(w) * size_t(kRgbBytesPerPixel[layout]);
  for (int32_t y = r.first; y + 1 < r.end; y += 2) {  // h is even here
    const int64_t even = bottomUp ? h - 1 - y : y;
    const int64_t odd = bottomUp ? even - 1 : even + 1;
    const uint8_t* evenSrc = frame + y * srcPitch;
    uint8_t* evenDst = dst + even * pitch;
    uint8_t* oddDst = dst + odd * pitch;
    rows.yuvsToRgbPair[layout](evenSrc, evenSrc + srcPitch, scratch ? scratch : evenDst,
                               scratch ? scratch + rowBytes : oddDst, w);
    if (scratch != nullptr) {
      rows.copyBlock(evenDst, scratch, rowBytes);
      rows.copyBlock(oddDst, scratch + rowBytes, rowBytes);
    }
  }
}

// With `scratch` (room for a row and a half), as FusedRgb.
void FusedYv12(const PictureRows& rows, const uint8_t* frame, int32_t w, int32_t h, uint8_t* dst,
               int32_t size, RowRange r, uint8_t* scratch) {
  const int64_t f = (size / int64_t{h}) / 3;
  uint8_t* vPlane = dst + 2 * f * h;
  uint8_t* uPlane = dst + 2 * f * h + (f * h) / 2;
  const int64_t srcPitch = 2 * int64_t{w};
  const size_t half = size_t(w) / 2;
  for (int32_t y = r.first; y < r.end; ++y) {
    const uint8_t* src = frame + y * srcPitch;
    uint8_t* luma = dst + y * 2 * f;
    uint8_t* u = uPlane + (y / 2) * f;
    uint8_t* v = vPlane + (y / 2) * f;
    const bool chroma = (y & 1) == 0 && y / 2 < h / 2;
    uint8_t* lumaOut = scratch ? scratch : luma;
    if (chroma) {
      rows.yuvsToPlanar(src, lumaOut, scratch ? scratch + w : u, scratch ? scratch + w + half : v,
                        w);
    } else {
      rows.yuvsToLuma(src, lumaOut, w);
    }
    if (scratch != nullptr) {
      rows.copyBlock(luma, scratch, size_t(w));
      if (chroma) {
        rows.copyBlock(u, scratch + w, half);
        rows.copyBlock(v, scratch + w + half, half);
      }
    }
  }
}

// Source rows first ... end - 1 of the frame into the working picture.
void UnpackRows(const PictureRows& rows, const DecodedFrame& frame, int32_t sourceHeight,
                PlanarPicture& picture, RowRange r) {
  const int64_t w = (frame.size / sourceHeight) / 2;
  // A frame of another size than the configuration is read only as far as both reach.
  const int32_t columns = static_cast<int32_t>(std::min<int64_t>(w, picture.width));
  const int32_t end = std::min({r.end, sourceHeight, picture.height});
  for (int32_t y = r.first; y < end; ++y) {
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

// A picture of `height` rows in bands of an even number of rows: a few bands per thread, so
// that a thread the machine holds back delays only a small part, and no band under
// config.minBandRows rows.
struct BandSplit {
  int32_t rows;
  int32_t count;
  RowRange Band(int32_t band, int32_t height) const {
    return {band * rows, std::min(height, (band + 1) * rows)};
  }
};

BandSplit SplitRows(const ConversionConfig& config, int32_t height) {
  const int32_t threads = config.pool ? config.pool->Threads() : 1;
  if (threads <= 1 || height <= 0) {
    return {std::max(height, 1), 1};
  }
  int64_t rows = (int64_t{height} + kBandsPerThread * threads - 1) / (kBandsPerThread * threads);
  rows = std::max<int64_t>(rows, std::max(config.minBandRows, 2));
  rows = (rows + 1) & ~int64_t{1};
  const int32_t count = static_cast<int32_t>((height + rows - 1) / rows);
  return {static_cast<int32_t>(rows), count};
}

// Runs band(range, thread) over the bands of a picture of `height` rows, on the pool when
// there is one.
template <typename Band>
void ForEachBand(const ConversionConfig& config, int32_t height, const Band& band) {
  const BandSplit split = SplitRows(config, height);
  if (split.count == 1 || !config.pool) {
    band(RowRange{0, height}, 0);
    return;
  }
  config.pool->Run(split.count,
                   [&](int32_t index, int32_t thread) { band(split.Band(index, height), thread); });
}

}  // namespace

uint8_t* ConversionConfig::ScratchFor(int32_t thread) const {
  return rowScratch ? rowScratch.get() + scratchOffset + size_t(thread) * scratchStride : nullptr;
}

void PixelConverter::Unpack(const PictureRows& rows, const DecodedFrame& frame,
                            int32_t sourceHeight, PlanarPicture& picture) {
  if (sourceHeight < 1 || frame.size < 0 || !picture.IsAllocated())
    return;
  UnpackRows(rows, frame, sourceHeight, picture, RowRange{0, sourceHeight});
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
  const int32_t th = config.targetHeight;

  if (code == kFormatYuy2 && !config.scaler) {
    // The plain copy: rows of R bytes to rows of P bytes.
    const int64_t r = frame.size / th;
    const int64_t p = destinationSize / th;
    if (p < r || p < 2 * int64_t{config.sourcePicture.width}) {
      return ConvertResult::kDestinationTooSmall;
    }
    auto* const copy = destinationSize >= config.streamingBytes ? rows.copyBlock : CopyBytes;
    ForEachBand(config, th, [&](RowRange band, int32_t) {
      if (p == r) {  // the rows are contiguous
        copy(destination + band.first * r, frame.bytes.get() + band.first * r,
             static_cast<size_t>(r * (band.end - band.first)));
      } else {
        for (int64_t i = band.first; i < band.end; ++i) {
          copy(destination + i * p, frame.bytes.get() + i * r, size_t(r));
        }
      }
    });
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
    // The scratch rows were sized for this width.
    const bool stream =
        destinationSize >= config.streamingBytes && config.scratchStride >= 8 * size_t(w);
    const auto scratch = [&](int32_t thread) {
      return stream ? config.ScratchFor(thread) : nullptr;
    };
    if (code == kFormatYv12) {
      ForEachBand(config, h, [&](RowRange band, int32_t thread) {
        FusedYv12(rows, frame.bytes.get(), w, h, destination, destinationSize, band,
                  scratch(thread));
      });
      return ConvertResult::kWritten;
    }
    if (code != kFormatYuy2 && (w & 1) == 0 && (h & 1) == 0) {
      ForEachBand(config, h, [&](RowRange band, int32_t thread) {
        FusedRgb(rows, layout, frame.bytes.get(), w, h, destination, pitch, bottomUp, band,
                 scratch(thread));
      });
      return ConvertResult::kWritten;
    }
  }

  // Every band's rows depend on its own rows alone, except the scaler's vertical taps, which
  // read the source rows around a band: the source is unpacked whole before any band scales.
  const auto pack = [&](RowRange band) {
    if (code == kFormatYuy2) {
      PackYuy2(rows, working, destination, pitch, band);
    } else if (code == kFormatYv12) {
      PackYv12(working, destination, destinationSize, band);
    } else {
      PackRgb(rows, layout, working, destination, pitch, bottomUp, band);
    }
  };
  const int32_t sourceHeight = config.sourceHeight;
  if (sourceHeight < 1)
    return ConvertResult::kNotConfigured;
  if (!config.scaler) {
    ForEachBand(config, h, [&](RowRange band, int32_t) {
      UnpackRows(rows, frame, sourceHeight, config.sourcePicture, band);
      pack(band);
    });
    return ConvertResult::kWritten;
  }
  if (config.targetPicture.width != config.scaler->targetWidth() ||
      config.targetPicture.height != config.scaler->targetHeight() ||
      config.sourcePicture.width != config.scaler->sourceWidth() ||
      config.sourcePicture.height != config.scaler->sourceHeight()) {
    return ConvertResult::kNotConfigured;
  }
  ForEachBand(config, config.sourcePicture.height, [&](RowRange band, int32_t) {
    UnpackRows(rows, frame, sourceHeight, config.sourcePicture, band);
  });
  if (config.scaler->ringCount() < (config.pool ? config.pool->Threads() : 1)) {
    // A scaler made for fewer threads than the pool has scales on one thread.
    (void)config.scaler->Scale(config.targetPicture, config.sourcePicture);
    pack(RowRange{0, h});
    return ConvertResult::kWritten;
  }
  ForEachBand(config, h, [&](RowRange band, int32_t thread) {
    // The sizes were checked above: every band scales.
    (void)config.scaler->ScaleRows(config.targetPicture, config.sourcePicture, band.first, band.end,
                                   thread);
    pack(band);
  });
  return ConvertResult::kWritten;
}

}  // namespace tarvilo
