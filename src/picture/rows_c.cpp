// Reference rows: the arithmetic written out plainly, one sample at a time. The fast rows are
// tested against these byte for byte.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "picture/clamp_table.h"
#include "picture/colour_tables.h"
#include "picture/rows.h"
#include "picture/rows_c.h"

namespace tarvilo {

namespace {

// Converts, packs and scales rows one sample at a time, for pictures held as Y U Y V bytes or as
// separate planes. Both single-row RGB families hand a fetch lambda to one core, PackRgb_C, which
// adds table terms, shifts, and then either stores bytes or packs 16-bit words while passing the
// rounding error along the row. The pair form calls the single-row form twice. Both scalers weigh
// four samples and clamp through a shared lookup table. Carries live only inside one call, so rows
// can be converted in any order.
uint8_t ClampByte(int32_t value) {
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

void Store16(uint8_t* dst, uint32_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

void YuvsToLumaRow_C(const uint8_t* src, uint8_t* y, int width) {
  for (int x = 0; x < width; ++x)
    y[x] = src[2 * x];
}

void YuvsToPlanarRow_C(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  YuvsToLumaRow_C(src, y, width);
  // Chroma is taken for whole pairs only: width 5 writes five luma bytes but two U and two V.
  for (int c = 0; c < width / 2; ++c) {
    u[c] = src[4 * c + 1];
    v[c] = src[4 * c + 3];
  }
}

// Writes whole pairs only, four bytes each: width 5 fills eight bytes of dst and does not use
// y[4].
void PackYuy2Row_C(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  for (int j = 0; j < width / 2; ++j) {
    dst[4 * j] = y[2 * j];
    dst[4 * j + 1] = u[j];
    dst[4 * j + 2] = y[2 * j + 1];
    dst[4 * j + 3] = v[j];
  }
}

namespace {

// Packs one row; sample(x, &y, &u, &v) fetches pixel x's luma and its pair's chroma. The
// chroma contributions are looked up once per pair of pixels.
template <RgbLayout kLayout, typename Sample>
void PackRgb_C(uint8_t* dst, int width, Sample sample) {
  const ColourTables& t = BuildColourTables();
  int32_t carryB = 0, carryG = 0, carryR = 0;  // quantisation error of the 16-bit layouts
  int32_t cb = 0, cg = 0, cr = 0;
  for (int x = 0; x < width; ++x) {
    uint8_t ys, us, vs;
    sample(x, &ys, &us, &vs);
    // The chroma terms are refreshed at even x and stay in place for the odd pixel that follows,
    // so both pixels of a pair share one U and V.
    if ((x & 1) == 0) {
      cb = t.uToBlue[us];
      cg = t.vToGreen[vs] + t.uToGreen[us];
      cr = t.vToRed[vs];
    }
    const int32_t lum = t.luma[ys];
    const int32_t b = (lum + cb) >> kColourShift;  // arithmetic: floor division by 8192
    const int32_t g = (lum - cg) >> kColourShift;
    const int32_t r = (lum + cr) >> kColourShift;
    if constexpr (kLayout == kRgb24 || kLayout == kRgb32) {
      constexpr int kBpp = kRgbBytesPerPixel[kLayout];
      dst[kBpp * x] = ClampByte(b);
      dst[kBpp * x + 1] = ClampByte(g);
      dst[kBpp * x + 2] = ClampByte(r);
      if constexpr (kLayout == kRgb32)
        dst[4 * x + 3] = 0;
    } else {
      // The carry is added before clamping and the new carry is cut from the unclamped sum. With
      // blue values 13 and 6, the first stores 13 >> 3 = 1 and carries 5; the second becomes 11,
      // stores 1 and carries 3. A sum of -3 stores 0 and carries 5.
      const int32_t bs = b + carryB, gs = g + carryG, rs = r + carryR;
      // The bits the packing drops go to the next pixel (two's-complement low bits).
      carryB = bs & 7;
      carryR = rs & 7;
      // Green keeps six bits in the 565 layout, so only two are dropped and carried; the 555
      // layout drops three as for blue and red.
      carryG = gs & (kLayout == kRgb565 ? 3 : 7);
      const uint32_t bc = ClampByte(bs), gc = ClampByte(gs), rc = ClampByte(rs);
      if constexpr (kLayout == kRgb565) {
        // Red goes to bits 11-15, green to 5-10, blue to 0-4: r 200, g 100, b 50 give 0xC800 |
        // 0x0320 | 0x0006 = 0xCB26.
        Store16(dst + 2 * x, ((rc & 0xF8) << 8) | ((gc & 0xFC) << 3) | (bc >> 3));
      } else {
        // Five bits each with the top bit clear: the same 200, 100, 50 give 0x6400 | 0x0180 |
        // 0x0006 = 0x6586.
        Store16(dst + 2 * x, ((rc & 0xF8) << 7) | ((gc & 0xF8) << 2) | (bc >> 3));
      }
    }
  }
}

}  // namespace

template <RgbLayout kLayout>
void PackRgbRow_C(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  PackRgb_C<kLayout>(dst, width, [&](int x, uint8_t* ys, uint8_t* us, uint8_t* vs) {
    *ys = y[x];
    *us = u[x / 2];
    *vs = v[x / 2];
  });
}

template <RgbLayout kLayout>
void YuvsToRgbRow_C(const uint8_t* lumaSrc, const uint8_t* chromaSrc, uint8_t* dst, int width) {
  // Luma and chroma may come from different rows. Chroma is read by whole four-byte pairs, so
  // pixels 4 and 5 both use bytes 9 and 11 of chromaSrc, and that pair must be readable even if
  // the width ends at pixel 4.
  PackRgb_C<kLayout>(dst, width, [&](int x, uint8_t* ys, uint8_t* us, uint8_t* vs) {
    *ys = lumaSrc[2 * x];
    *us = chromaSrc[4 * (x / 2) + 1];
    *vs = chromaSrc[4 * (x / 2) + 3];
  });
}

template <RgbLayout kLayout>
void YuvsToRgbRowPair_C(const uint8_t* even, const uint8_t* odd, uint8_t* dstEven, uint8_t* dstOdd,
                        int width) {
  YuvsToRgbRow_C<kLayout>(even, even, dstEven, width);
  // The odd row takes its luma from its own bytes but its chroma from the even row; its own U and
  // V bytes are not used.
  YuvsToRgbRow_C<kLayout>(odd, even, dstOdd, width);
}

void ScaleHorizontalRow_C(const uint8_t* src, uint8_t* dst, const HorizontalPlan& plan) {
  for (int32_t n = 0; n < plan.dstWidth; ++n) {
    // The column number is widened before the multiplication: with a step of 131072 (two source
    // pixels), column 16384 already reaches 2^31.
    dst[n] = ScaleColumn_C(src, plan.srcWidth, int64_t{n} * plan.step, plan.bank);
  }
}

void ScaleVerticalRow_C(const uint8_t* rows, ptrdiff_t pitch, uint8_t* dst, int width,
                        const int16_t* weights) {
  const uint8_t* clamp = EnsureClampTable();
  for (int x = 0; x < width; ++x) {
    int32_t sum = 0;
    for (int k = 0; k < 4; ++k)
      sum += weights[k] * rows[k * pitch + x];
    // Weights sum to 256 with at most a few dozen negative, so sum >> 8 stays in the table.
    dst[x] = clamp[sum >> 8];
  }
}

// position is a source coordinate with 16 fraction bits. For 0x28000 (2.5) m is 2 and phase is 8,
// so bank[8] weighs samples 1, 2, 3 and 4. srcWidth must be at least 1, or the clamp below has an
// empty range.
uint8_t ScaleColumn_C(const uint8_t* src, int32_t srcWidth, int64_t position,
                      const int16_t (*bank)[4]) {
  const int64_t m = position >> 16;
  const int phase = static_cast<int>((position >> 12) & 15);  // four bits below the point
  int32_t sum = 0;
  for (int k = 0; k < 4; ++k) {
    // Taps beyond either end repeat the edge sample: at m = 0 the first tap, index -1, reads
    // sample 0.
    const int64_t index = std::clamp<int64_t>(m - 1 + k, 0, srcWidth - 1);
    sum += bank[phase][k] * src[index];
  }
  return EnsureClampTable()[sum >> 8];
}

// The template bodies are visible only in this file, so each layout used elsewhere has to be
// instantiated here.
template void PackRgbRow_C<kRgb565>(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int);
template void PackRgbRow_C<kRgb555>(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int);
template void PackRgbRow_C<kRgb24>(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int);
template void PackRgbRow_C<kRgb32>(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int);
template void YuvsToRgbRow_C<kRgb565>(const uint8_t*, const uint8_t*, uint8_t*, int);
template void YuvsToRgbRow_C<kRgb555>(const uint8_t*, const uint8_t*, uint8_t*, int);
template void YuvsToRgbRow_C<kRgb24>(const uint8_t*, const uint8_t*, uint8_t*, int);
template void YuvsToRgbRow_C<kRgb32>(const uint8_t*, const uint8_t*, uint8_t*, int);
template void YuvsToRgbRowPair_C<kRgb565>(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, int);
template void YuvsToRgbRowPair_C<kRgb555>(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, int);
template void YuvsToRgbRowPair_C<kRgb24>(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, int);
template void YuvsToRgbRowPair_C<kRgb32>(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, int);

void CopyBlock_C(uint8_t* dst, const uint8_t* src, size_t bytes) {
  std::memcpy(dst, src, bytes);
}

// Filled by position: the entries must follow the member order of PictureRows, and the three RGB
// groups list the layouts in the same order.
const PictureRows kReferenceRows = {
    YuvsToLumaRow_C,
    YuvsToPlanarRow_C,
    PackYuy2Row_C,
    {PackRgbRow_C<kRgb565>, PackRgbRow_C<kRgb555>, PackRgbRow_C<kRgb24>, PackRgbRow_C<kRgb32>},
    {YuvsToRgbRow_C<kRgb565>, YuvsToRgbRow_C<kRgb555>, YuvsToRgbRow_C<kRgb24>,
     YuvsToRgbRow_C<kRgb32>},
    {YuvsToRgbRowPair_C<kRgb565>, YuvsToRgbRowPair_C<kRgb555>, YuvsToRgbRowPair_C<kRgb24>,
     YuvsToRgbRowPair_C<kRgb32>},
    ScaleHorizontalRow_C,
    ScaleVerticalRow_C,
    CopyBlock_C,
    "reference",
};

}  // namespace tarvilo
