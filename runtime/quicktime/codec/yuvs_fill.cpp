#include "yuvs_fill.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace qts::codec {
namespace {

// Samples repeated beyond each end of a widened chroma row: the filter's reach.
constexpr int kPad = 1;
// RGB's chroma is kept with 12 fraction bits (an 8 + 12 = 20-bit sample, offset 128 << 12)
// until it is filtered and rounded once.
constexpr int kRgbChromaDepth = 20;

// The row loops are built twice, for AVX2 and the baseline, the one to use chosen by the loader
// (an ifunc). Not under the thread sanitizer, whose runtime is not up yet when the loader runs
// the choice.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
#define VECTOR_ROW __attribute__((target_clones("avx2", "default")))
#else
#define VECTOR_ROW
#endif
#define INLINE_ROW [[gnu::always_inline]] inline

enum class Kind { kNone, kYuv, kRgb, kPalette, kRgbWord };

struct Layout {
  Kind kind = Kind::kNone;
  int depth = 8;  // bits per sample
  bool bigEndian = false;
  int shiftW = 0;  // chroma subsampling, log2
  int shiftH = 0;
  const AVComponentDescriptor* comp = nullptr;  // R, G, B for RGB; Y, Cb, Cr for YCbCr
  // kRgbWord: R, G and B as bit fields of one 16-bit word (low bit, bits).
  int fieldShift[3] = {};
  int fieldDepth[3] = {};
};

// The RGB layouts packed in 16-bit words that decoders give ('raw ' and 'rle ' of 16 bits).
struct WordLayout {
  AVPixelFormat format;
  int shift[3], depth[3];  // R, G, B
};
constexpr WordLayout kWordLayouts[] = {
    {AV_PIX_FMT_RGB555BE, {10, 5, 0}, {5, 5, 5}}, {AV_PIX_FMT_RGB555LE, {10, 5, 0}, {5, 5, 5}},
    {AV_PIX_FMT_RGB565BE, {11, 5, 0}, {5, 6, 5}}, {AV_PIX_FMT_RGB565LE, {11, 5, 0}, {5, 6, 5}},
    {AV_PIX_FMT_BGR555BE, {0, 5, 10}, {5, 5, 5}}, {AV_PIX_FMT_BGR555LE, {0, 5, 10}, {5, 5, 5}},
    {AV_PIX_FMT_BGR565BE, {0, 5, 11}, {5, 6, 5}}, {AV_PIX_FMT_BGR565LE, {0, 5, 11}, {5, 6, 5}},
};

// A component whose samples start on a byte: 8 bits in a byte, or up to 16 in a 16-bit word.
bool ByteAligned(const AVComponentDescriptor& c) {
  if (c.shift != 0 || c.offset < 0) {
    return false;
  }
  return c.depth == 8 ? c.step >= 1 : (c.depth > 8 && c.depth <= 16 && c.step >= 2);
}

Layout Classify(int format) {
  Layout layout;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  if (d == nullptr || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM |
                                   AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER))) {
    return layout;
  }
  layout.comp = d->comp;
  layout.bigEndian = (d->flags & AV_PIX_FMT_FLAG_BE) != 0;
  if (format == AV_PIX_FMT_PAL8) {
    layout.kind = Kind::kPalette;
    return layout;
  }
  for (const WordLayout& w : kWordLayouts) {
    if (w.format == format) {
      layout.kind = Kind::kRgbWord;
      std::copy(w.shift, w.shift + 3, layout.fieldShift);
      std::copy(w.depth, w.depth + 3, layout.fieldDepth);
      return layout;
    }
  }
  if ((d->flags & AV_PIX_FMT_FLAG_PAL) || d->nb_components < 3) {
    return layout;
  }
  const int depth = d->comp[0].depth;
  for (int i = 0; i < 3; ++i) {
    if (!ByteAligned(d->comp[i]) || d->comp[i].depth != depth) {
      return layout;
    }
  }
  layout.depth = depth;
  if (d->flags & AV_PIX_FMT_FLAG_RGB) {
    layout.kind = Kind::kRgb;
    return layout;
  }
  // Planar YCbCr: one plane per component, samples side by side.
  const int step = depth > 8 ? 2 : 1;
  for (int i = 0; i < 3; ++i) {
    if (d->comp[i].plane != i || d->comp[i].step != step || d->comp[i].offset != 0) {
      return layout;
    }
  }
  if (d->log2_chroma_w > 2 || d->log2_chroma_h > 2) {
    return layout;
  }
  layout.kind = Kind::kYuv;
  layout.shiftW = d->log2_chroma_w;
  layout.shiftH = d->log2_chroma_h;
  return layout;
}

inline uint8_t Clamp8(int32_t v) {
  return uint8_t(std::clamp(v, 0, 255));
}

// A sample of `depth` bits rounded to 8 (half up; the top codes saturate).
inline uint8_t Round8(int32_t v, int depth) {
  const int s = depth - 8;
  return s == 0 ? Clamp8(v) : Clamp8((v + (1 << (s - 1))) >> s);
}

template <int Step>
INLINE_ROW void Widen8(const uint8_t* row, int width, int32_t* out) {
  for (int x = 0; x < width; ++x) {
    out[x] = row[x * Step];
  }
}

template <bool BigEndian>
INLINE_ROW void Widen16(const uint8_t* row, int width, int32_t mask, int32_t* out) {
  for (int x = 0; x < width; ++x) {
    uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    if (BigEndian) {
      v = uint16_t((v >> 8) | (v << 8));
    }
    out[x] = int32_t(v) & mask;
  }
}

// One component of row y into out[0, width).
VECTOR_ROW void ReadComponent(const AVFrame& f, const AVComponentDescriptor& c, bool bigEndian,
                              int y, int width, int32_t* out) {
  const uint8_t* row = f.data[c.plane] + ptrdiff_t(y) * f.linesize[c.plane] + c.offset;
  const int32_t mask = (1 << c.depth) - 1;  // decoders leave the bits above the sample zero
  if (c.depth == 8) {
    switch (c.step) {
      case 1:
        return Widen8<1>(row, width, out);
      case 3:
        return Widen8<3>(row, width, out);
      case 4:
        return Widen8<4>(row, width, out);
      default:
        for (int x = 0; x < width; ++x) {
          out[x] = row[ptrdiff_t(x) * c.step];
        }
        return;
    }
  }
  if (c.step == 2) {
    return bigEndian ? Widen16<true>(row, width, mask, out) : Widen16<false>(row, width, mask, out);
  }
  const int hi = bigEndian ? 0 : 1;
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = row + ptrdiff_t(x) * c.step;
    out[x] = ((int32_t(p[hi]) << 8) | p[1 - hi]) & mask;
  }
}

// The colours of row y of a palettised picture: 256 entries of 0xAARRGGBB in native order.
void ReadPalette(const AVFrame& f, int y, int width, int32_t* red, int32_t* green, int32_t* blue) {
  const uint8_t* index = f.data[0] + ptrdiff_t(y) * f.linesize[0];
  uint32_t palette[256];
  std::memcpy(palette, f.data[1], sizeof(palette));
  for (int x = 0; x < width; ++x) {
    const uint32_t p = palette[index[x]];
    red[x] = int32_t((p >> 16) & 0xFF);
    green[x] = int32_t((p >> 8) & 0xFF);
    blue[x] = int32_t(p & 0xFF);
  }
}

// The colours of row y of RGB packed in 16-bit words.
void ReadWords(const AVFrame& f, const Layout& layout, int y, int width, int32_t* red,
               int32_t* green, int32_t* blue) {
  const uint8_t* row = f.data[0] + ptrdiff_t(y) * f.linesize[0];
  int32_t* const out[3] = {red, green, blue};
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = row + 2 * x;
    const int32_t word = layout.bigEndian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0];
    for (int c = 0; c < 3; ++c) {
      out[c][x] = (word >> layout.fieldShift[c]) & ((1 << layout.fieldDepth[c]) - 1);
    }
  }
}

// Samples of `depth` bits rounded to 8.
VECTOR_ROW void RoundRow(const int32_t* in, int n, int depth, uint8_t* out) {
  const int s = depth - 8;
  if (s == 0) {
    for (int i = 0; i < n; ++i) {
      out[i] = Clamp8(in[i]);
    }
    return;
  }
  const int32_t half = 1 << (s - 1);
  for (int i = 0; i < n; ++i) {
    out[i] = uint8_t(std::min((in[i] + half) >> s, 255));
  }
}

// Full-range samples of `depth` bits to video range with 8 fraction bits (a 16-bit sample):
// Y: 16 + v * 219 / max, Cb and Cr: 128 + (v - mid) * 224 / max, each times 256.
struct RangeMap {
  int32_t mul = 0, add = 0;
  RangeMap(bool chroma, int depth) {
    const double max = double((1 << depth) - 1);
    mul = int32_t((chroma ? 224.0 : 219.0) * 65536.0 / max + 0.5);
    add = chroma ? (128 << 16) - (1 << (depth - 1)) * mul + 128 : (16 << 16) + 128;
  }
};
constexpr int kMappedDepth = 16;

VECTOR_ROW void MapRange(const RangeMap map, int32_t* samples, int n) {
  for (int i = 0; i < n; ++i) {
    samples[i] = (samples[i] * map.mul + map.add) >> 8;
  }
}

// Repeats the first and last of n samples into the kPad places before and after them.
void PadEdges(int32_t* samples, int n) {
  for (int i = 1; i <= kPad; ++i) {
    samples[-i] = samples[0];
    samples[n - 1 + i] = samples[n - 1];
  }
}

// One row of 4:2:2 chroma (`pairs` samples) from a padded row of `depth`-bit chroma with
// 2^-shiftW of the luma's horizontal resolution.
VECTOR_ROW void ChromaRow(const int32_t* w, int shiftW, int depth, int pairs, uint8_t* out) {
  const int s = depth - 8;
  switch (shiftW) {
    case 0: {
      // Low-pass on the even samples: (1 2 1) / 4.
      const int shift = 2 + s;
      const int32_t half = 1 << (shift - 1);
      for (int j = 0; j < pairs; ++j) {
        const int32_t* c = w + 2 * j;
        const int32_t acc = 2 * c[0] + c[-1] + c[1];
        out[j] = Clamp8((acc + half) >> shift);
      }
      break;
    }
    case 1:
      RoundRow(w, pairs, depth, out);
      break;
    default: {
      // 4:1:1: the even 4:2:2 samples are the stored ones; the odd ones lie half-way between
      // two stored samples: (1 1) / 2.
      const int shift = 1 + s;
      const int32_t half = 1 << (shift - 1);
      const int32_t roundHalf = s == 0 ? 0 : 1 << (s - 1);
      const int whole = pairs / 2;
      for (int k = 0; k < whole; ++k) {
        const int32_t* c = w + k;
        out[2 * k] = uint8_t(std::clamp((c[0] + roundHalf) >> s, 0, 255));
        const int32_t acc = c[0] + c[1];
        out[2 * k + 1] = Clamp8((acc + half) >> shift);
      }
      if (pairs & 1) {
        out[pairs - 1] = Round8(w[whole], depth);
      }
      break;
    }
  }
}

// Y0 Cb Y1 Cr ('yuvs') or Cb Y0 Cr Y1 ('2vuy'), 2 × width bytes.
template <bool Yuvs>
INLINE_ROW void PackRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width,
                        uint8_t* dst) {
  constexpr int yAt = Yuvs ? 0 : 1;
  constexpr int cAt = 1 - yAt;
  const int whole = width / 2;
  for (int j = 0; j < whole; ++j) {
    uint8_t* p = dst + 4 * j;
    p[yAt] = y[2 * j];
    p[cAt] = cb[j];
    p[yAt + 2] = y[2 * j + 1];
    p[cAt + 2] = cr[j];
  }
  if (width & 1) {
    uint8_t* p = dst + 4 * whole;
    p[yAt] = y[2 * whole];
    p[cAt] = cb[whole];
  }
}

// BT.601 video range from full-range R'G'B' of the given bits per channel, with 22 fraction
// bits: Y = 16 + 65.481 R + 128.553 G + 24.966 B, Cb = 128 - 37.797 R - 74.203 G + 112 B,
// Cr = 128 + 112 R - 93.786 G - 18.214 B, each channel over its largest value. With equal
// depths, the blue (or green) weight of each chroma row is what makes the row sum to zero, so
// grey stays exactly at 128.
struct RgbWeights {
  int32_t yr, yg, yb, ur, ug, ub, vr, vg, vb;
  explicit RgbWeights(int depth) : RgbWeights(depth, depth, depth) {}
  RgbWeights(int depthR, int depthG, int depthB) {
    auto w = [](double k, int depth) {
      const double v = k * double(1 << 22) / double((1 << depth) - 1);
      return int32_t(v + (v < 0 ? -0.5 : 0.5));
    };
    yr = w(65.481, depthR);
    yg = w(128.553, depthG);
    yb = w(24.966, depthB);
    ur = w(-37.797, depthR);
    ug = w(-74.203, depthG);
    vr = w(112.0, depthR);
    vb = w(-18.214, depthB);
    const bool equal = depthR == depthG && depthG == depthB;
    ub = equal ? -(ur + ug) : w(112.0, depthB);
    vg = equal ? -(vr + vb) : w(-93.786, depthG);
  }
};

VECTOR_ROW void PackYuvsRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width,
                            uint8_t* dst) {
  PackRow<true>(y, cb, cr, width, dst);
}

VECTOR_ROW void Pack2vuyRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width,
                            uint8_t* dst) {
  PackRow<false>(y, cb, cr, width, dst);
}

// Luma rounded to 8 bits, and chroma at full resolution with 12 fraction bits (offset 128 << 12).
VECTOR_ROW void RgbRow(const RgbWeights weights, const int32_t* red, const int32_t* green,
                       const int32_t* blue, int width, uint8_t* __restrict luma,
                       int32_t* __restrict cb, int32_t* __restrict cr) {
  const RgbWeights k = weights;  // a copy that the stores cannot alias
  constexpr int32_t kHalf = 1 << 21;
  constexpr int32_t kChromaHalf = 1 << 9;
  for (int x = 0; x < width; ++x) {
    const int32_t r = red[x], g = green[x], b = blue[x];
    luma[x] = Clamp8(16 + ((k.yr * r + k.yg * g + k.yb * b + kHalf) >> 22));
    cb[x] = (128 << 12) + ((k.ur * r + k.ug * g + k.ub * b + kChromaHalf) >> 10);
    cr[x] = (128 << 12) + ((k.vr * r + k.vg * g + k.vb * b + kChromaHalf) >> 10);
  }
}

void WriteYuvRows(const AVFrame& picture, const Layout& layout, bool fullRange,
                  const GraphicsWorld& world, int first, int end, FillScratch& rows) {
  auto* const pack = world.pixelFormat == kYUVSPixelFormat ? PackYuvsRow : Pack2vuyRow;
  const int width = picture.width;
  const AVComponentDescriptor* comp = layout.comp;
  uint8_t* const out = world.baseAddr;
  const ptrdiff_t outStride = world.rowBytes;
  // 8-bit 4:2:2 and 4:2:0 of video range: every sample is copied as it is.
  if (layout.depth == 8 && layout.shiftW == 1 && !fullRange) {
    for (int y = first; y < end; ++y) {
      const int chromaY = y >> layout.shiftH;
      pack(picture.data[0] + ptrdiff_t(y) * picture.linesize[0],
           picture.data[1] + ptrdiff_t(chromaY) * picture.linesize[1],
           picture.data[2] + ptrdiff_t(chromaY) * picture.linesize[2], width,
           out + ptrdiff_t(y) * outStride);
    }
    return;
  }
  const int pairs = (width + 1) / 2;
  int32_t* const chroma = rows.wide.data() + kPad;
  const int chromaWidth = (width + (1 << layout.shiftW) - 1) >> layout.shiftW;
  const RangeMap lumaRange(false, layout.depth), chromaRange(true, layout.depth);
  const int depth = fullRange ? kMappedDepth : layout.depth;
  int chromaRowDone = -1;
  for (int y = first; y < end; ++y) {
    const uint8_t* lumaRow = picture.data[0] + ptrdiff_t(y) * picture.linesize[0];
    if (depth > 8) {
      ReadComponent(picture, comp[0], layout.bigEndian, y, width, chroma);
      if (fullRange) {
        MapRange(lumaRange, chroma, width);
      }
      RoundRow(chroma, width, depth, rows.luma.data());
      lumaRow = rows.luma.data();
    }
    // Rows of subsampled chroma serve each of their luma rows unchanged.
    const int chromaY = y >> layout.shiftH;
    if (chromaY != chromaRowDone) {
      for (int c = 1; c <= 2; ++c) {
        ReadComponent(picture, comp[c], layout.bigEndian, chromaY, chromaWidth, chroma);
        if (fullRange) {
          MapRange(chromaRange, chroma, chromaWidth);
        }
        PadEdges(chroma, chromaWidth);
        ChromaRow(chroma, layout.shiftW, depth, pairs, c == 1 ? rows.cb.data() : rows.cr.data());
      }
      chromaRowDone = chromaY;
    }
    pack(lumaRow, rows.cb.data(), rows.cr.data(), width, out + ptrdiff_t(y) * outStride);
  }
}

void WriteRgbRows(const AVFrame& picture, const Layout& layout, const GraphicsWorld& world,
                  int first, int end, FillScratch& rows) {
  auto* const pack = world.pixelFormat == kYUVSPixelFormat ? PackYuvsRow : Pack2vuyRow;
  const int width = picture.width;
  const int pairs = (width + 1) / 2;
  int32_t* const chroma = rows.wide.data() + kPad;
  int32_t* const otherChroma = rows.wideOther.data() + kPad;
  const RgbWeights k =
      layout.kind == Kind::kRgbWord
          ? RgbWeights(layout.fieldDepth[0], layout.fieldDepth[1], layout.fieldDepth[2])
          : RgbWeights(layout.depth);
  for (int y = first; y < end; ++y) {
    if (layout.kind == Kind::kPalette) {
      ReadPalette(picture, y, width, rows.red.data(), rows.green.data(), rows.blue.data());
    } else if (layout.kind == Kind::kRgbWord) {
      ReadWords(picture, layout, y, width, rows.red.data(), rows.green.data(), rows.blue.data());
    } else {
      ReadComponent(picture, layout.comp[0], layout.bigEndian, y, width, rows.red.data());
      ReadComponent(picture, layout.comp[1], layout.bigEndian, y, width, rows.green.data());
      ReadComponent(picture, layout.comp[2], layout.bigEndian, y, width, rows.blue.data());
    }
    RgbRow(k, rows.red.data(), rows.green.data(), rows.blue.data(), width, rows.luma.data(), chroma,
           otherChroma);
    PadEdges(chroma, width);
    PadEdges(otherChroma, width);
    ChromaRow(chroma, 0, kRgbChromaDepth, pairs, rows.cb.data());
    ChromaRow(otherChroma, 0, kRgbChromaDepth, pairs, rows.cr.data());
    pack(rows.luma.data(), rows.cb.data(), rows.cr.data(), width,
         world.baseAddr + ptrdiff_t(y) * world.rowBytes);
  }
}

}  // namespace

bool YuvsFill::Serves(int pictureFormat, bool fullRange, OSType worldFormat) {
  if (worldFormat != kYUVSPixelFormat && worldFormat != k2vuyPixelFormat) {
    return false;
  }
  const Layout layout = Classify(pictureFormat);
  // Full-range 8-bit 4:2:0 and 4:2:2 (JPEG's) keep libswscale's range conversion, which loses
  // nothing there; the other full-range layouts need the filters.
  const bool swscaleRange = fullRange && layout.depth == 8 && layout.shiftW == 1;
  return layout.kind == Kind::kRgb || layout.kind == Kind::kPalette ||
         layout.kind == Kind::kRgbWord || (layout.kind == Kind::kYuv && !swscaleRange);
}

bool YuvsFill::Write(const AVFrame& picture, bool fullRange, const GraphicsWorld& world,
                     RowBands* bands) {
  const Layout layout = Classify(picture.format);
  const int width = picture.width;
  const int height = picture.height;
  if (layout.kind == Kind::kNone || width <= 0 || height <= 0 || world.width != width ||
      world.height != height || world.baseAddr == nullptr || world.rowBytes < 2 * width) {
    return false;
  }
  if (layout.kind == Kind::kPalette && picture.data[1] == nullptr) {
    return false;
  }
  // Each thread's rows are sized here, so that no band allocates.
  const int threads = bands != nullptr ? bands->Threads() : 1;
  if (scratch.size() < size_t(threads)) {
    scratch.resize(size_t(threads));
  }
  for (FillScratch& rows : scratch) {
    rows.Size(width, layout.kind != Kind::kYuv);
  }
  // A band starts on a chroma row of its own, so that no chroma row is made twice.
  const int align = layout.kind == Kind::kYuv ? 1 << layout.shiftH : 1;
  auto writeRows = [&](int first, int end, int thread) {
    FillScratch& rows = scratch[size_t(thread)];
    if (layout.kind == Kind::kYuv) {
      WriteYuvRows(picture, layout, fullRange, world, first, end, rows);
    } else {
      WriteRgbRows(picture, layout, world, first, end, rows);
    }
  };
  if (bands != nullptr) {
    bands->Run(height, align, size_t(world.rowBytes), writeRows);
  } else {
    writeRows(0, height, 0);
  }
  return true;
}

void FillScratch::Size(int width, bool rgb) {
  const size_t pairs = size_t(width + 1) / 2;
  luma.resize(size_t(width));
  cb.resize(pairs);
  cr.resize(pairs);
  wide.resize(size_t(width) + 2 * kPad);
  if (rgb) {
    wideOther.resize(wide.size());
    red.resize(size_t(width));
    green.resize(size_t(width));
    blue.resize(size_t(width));
  }
}

}  // namespace qts::codec
