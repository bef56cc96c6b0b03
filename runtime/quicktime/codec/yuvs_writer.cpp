#include "yuvs_writer.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace qts::codec {
namespace {

AVPixelFormat WorldPixelFormat(OSType pixelFormat) {
  switch (pixelFormat) {
    case kYUVSPixelFormat:
      return AV_PIX_FMT_YUYV422;
    case k2vuyPixelFormat:
      return AV_PIX_FMT_UYVY422;
    case k32BGRAPixelFormat:
      return AV_PIX_FMT_BGRA;
    case k32ARGBPixelFormat:
      return AV_PIX_FMT_ARGB;
    case k32RGBAPixelFormat:
      return AV_PIX_FMT_RGBA;
    case k24RGBPixelFormat:
      return AV_PIX_FMT_RGB24;
    default:
      return AV_PIX_FMT_NONE;
  }
}

// Formats whose name says full range (the 'J' formats of the JPEG decoders).
bool IsFullRangeFormat(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

// The range goes in before the context is initialised: libswscale picks its direct
// (unscaled) paths only for pictures whose range stays as it is.
SwsContext* MakeScaler(int width, int height, AVPixelFormat format, int fullRange, int targetWidth,
                       int targetHeight, AVPixelFormat target) {
  SwsContext* scaler = sws_alloc_context();
  if (scaler == nullptr) {
    return nullptr;
  }
  const bool unscaled = width == targetWidth && height == targetHeight;
  const bool ok =
      av_opt_set_int(scaler, "srcw", width, 0) >= 0 &&
      av_opt_set_int(scaler, "srch", height, 0) >= 0 &&
      av_opt_set_int(scaler, "src_format", format, 0) >= 0 &&
      av_opt_set_int(scaler, "dstw", targetWidth, 0) >= 0 &&
      av_opt_set_int(scaler, "dsth", targetHeight, 0) >= 0 &&
      av_opt_set_int(scaler, "dst_format", target, 0) >= 0 &&
      av_opt_set_int(scaler, "sws_flags", unscaled ? SWS_FAST_BILINEAR : SWS_BICUBIC, 0) >= 0 &&
      (!fullRange || av_opt_set_int(scaler, "src_range", 1, 0) >= 0) &&
      sws_init_context(scaler, nullptr, nullptr) >= 0;
  if (!ok) {
    sws_freeContext(scaler);
    return nullptr;
  }
  return scaler;
}

}  // namespace

int WorldBytesPerPixel(OSType pixelFormat) {
  const AVPixelFormat format = WorldPixelFormat(pixelFormat);
  if (format == AV_PIX_FMT_NONE) {
    return 0;
  }
  return av_get_bits_per_pixel(av_pix_fmt_desc_get(format)) / 8;
}

YuvsWriter::~YuvsWriter() {
  sws_freeContext(scaler);
}

bool YuvsWriter::Write(const AVFrame& picture, const GraphicsWorld& world) {
  const AVPixelFormat target = WorldPixelFormat(world.pixelFormat);
  if (target == AV_PIX_FMT_NONE || picture.width <= 0 || picture.height <= 0 ||
      world.baseAddr == nullptr) {
    return false;
  }
  const auto format = static_cast<AVPixelFormat>(picture.format);
  // A full-range flag on a plain YUV format changes the arithmetic, so it is part of the key.
  const int fullRange = (picture.color_range == AVCOL_RANGE_JPEG && !IsFullRangeFormat(format) &&
                         !(av_pix_fmt_desc_get(format)->flags & AV_PIX_FMT_FLAG_RGB))
                            ? 1
                            : 0;
  const bool fullRangePicture = fullRange || IsFullRangeFormat(format);
  if (picture.width == world.width && picture.height == world.height &&
      YuvsFill::Serves(format, fullRangePicture, world.pixelFormat)) {
    return fill.Write(picture, fullRangePicture, world, bands);
  }
  if (scaler == nullptr || format != sourceFormat || picture.width != sourceWidth ||
      picture.height != sourceHeight || fullRange != sourceFullRange ||
      world.pixelFormat != targetFormat || world.width != targetWidth ||
      world.height != targetHeight) {
    sws_freeContext(scaler);
    scaler = MakeScaler(picture.width, picture.height, format, fullRange, world.width, world.height,
                        target);
    if (scaler == nullptr) {
      sourceFormat = -1;
      return false;
    }
    sourceFormat = format;
    sourceWidth = picture.width;
    sourceHeight = picture.height;
    sourceFullRange = fullRange;
    targetFormat = world.pixelFormat;
    targetWidth = world.width;
    targetHeight = world.height;
  }
  // Packed 4:2:2 rows of an odd width are written by libswscale as whole pixel pairs: two
  // bytes more than the row holds. Unless the rows have room for that, the picture goes
  // through a buffer with even rows, and each row is copied at its own length.
  const int rowBytes = world.width * WorldBytesPerPixel(world.pixelFormat);
  const bool packed422 = target == AV_PIX_FMT_YUYV422 || target == AV_PIX_FMT_UYVY422;
  if (packed422 && (world.width & 1) && world.rowBytes < rowBytes + 2) {
    const int evenRowBytes = rowBytes + 2;
    oddRows.resize(size_t(evenRowBytes) * size_t(world.height));
    uint8_t* const planes[4] = {oddRows.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {evenRowBytes, 0, 0, 0};
    if (sws_scale(scaler, picture.data, picture.linesize, 0, picture.height, planes, strides) !=
        world.height) {
      return false;
    }
    for (int y = 0; y < world.height; ++y) {
      std::memcpy(world.baseAddr + size_t(world.rowBytes) * size_t(y),
                  oddRows.data() + size_t(evenRowBytes) * size_t(y), size_t(rowBytes));
    }
    return true;
  }
  uint8_t* const planes[4] = {world.baseAddr, nullptr, nullptr, nullptr};
  const int strides[4] = {world.rowBytes, 0, 0, 0};
  return sws_scale(scaler, picture.data, picture.linesize, 0, picture.height, planes, strides) ==
         world.height;
}

}  // namespace qts::codec
