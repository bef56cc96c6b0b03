// Rows for SSE2. Same bytes as the reference rows, by the same exact arithmetic as the AVX2
// rows on 128-bit registers.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "picture/colour_tables.h"
#include "picture/rows.h"
#include "picture/rows_c.h"

namespace tarvilo {

namespace {

// Handles rows in fixed blocks, sixteen pixels for splitting, interleaving and vertical scaling
// and eight for RGB, then finishes the rest with the scalar functions or through a padded copy of
// one block. For RGB, a loader widens samples into Pairs, Colour turns them into unclamped 16-bit
// channels, and the block type picked by BlockFor clamps, packs and stores them. The 16-bit block
// type holds the running carry, so one block object must see a row's blocks from left to right.
// Horizontal scaling takes four columns at once where no tap needs clamping and single columns
// elsewhere.
#define PICTURE_INLINE inline __attribute__((always_inline))

// The unaligned forms let the loops start at any byte address; aligned loads are used only on
// local alignas buffers.
inline __m128i Load128(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
// Reads just eight bytes and zeroes the upper half, so callers need no more than eight readable
// bytes at p.
inline __m128i Load64(const void* p) {
  return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}
inline void Store128(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Luma is the low byte of each little-endian 16-bit word. After the mask every word is 0 to 255,
// so the saturating pack narrows without changing a value.
void YuvsToLumaRow_SSE2(const uint8_t* src, uint8_t* y, int width) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i a = _mm_and_si128(Load128(src + 2 * x), lowBytes);
    const __m128i b = _mm_and_si128(Load128(src + 2 * x + 16), lowBytes);
    Store128(y + x, _mm_packus_epi16(a, b));
  }
  YuvsToLumaRow_C(src + 2 * x, y + x, width - x);
}

void YuvsToPlanarRow_SSE2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i a = Load128(src + 2 * x);
    const __m128i b = Load128(src + 2 * x + 16);
    Store128(y + x, _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes)));
    // The shift leaves the chroma bytes, packed here as U0 V0 U1 V1 and so on; the next line
    // applies the same mask and shift again to get eight U in the low half and eight V in the high
    // half.
    const __m128i uv = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    const __m128i split = _mm_packus_epi16(_mm_and_si128(uv, lowBytes), _mm_srli_epi16(uv, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), split);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(split, 8));
  }
  // x is a multiple of 16 here, so x / 2 is an exact chroma offset and the scalar code starts on a
  // pair boundary.
  YuvsToPlanarRow_C(src + 2 * x, y + x, u + x / 2, v + x / 2, width - x);
}

void PackYuy2Row_SSE2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                      int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    // Eight U and eight V become U0 V0 U1 V1 and so on; interleaving luma with that gives Y0 U0 Y1
    // V0, sixteen bytes from each half.
    const __m128i uv = _mm_unpacklo_epi8(Load64(u + x / 2), Load64(v + x / 2));
    const __m128i luma = Load128(y + x);
    Store128(dst + 2 * x, _mm_unpacklo_epi8(luma, uv));
    Store128(dst + 2 * x + 16, _mm_unpackhi_epi8(luma, uv));
  }
  PackYuy2Row_C(y + x, u + x / 2, v + x / 2, dst + 2 * x, width - x);
}

// Eight pixels as four pairs: each 32-bit lane holds luma (Y0, Y1) and chroma (U, V).
struct Pairs {
  __m128i luma;
  __m128i chroma;
};

// Luma and chroma have separate sources so that an odd row can borrow the even row's chroma. Both
// reads cover 16 bytes.
PICTURE_INLINE Pairs LoadYuvs(const uint8_t* lumaSrc, const uint8_t* chromaSrc) {
  return {_mm_and_si128(Load128(lumaSrc), _mm_set1_epi16(0x00FF)),
          _mm_srli_epi16(Load128(chromaSrc), 8)};
}

PICTURE_INLINE Pairs LoadPlanar(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  const __m128i zero = _mm_setzero_si128();
  // Four chroma samples serve eight pixels, and copying exactly four bytes avoids reading beyond
  // the end of the planes.
  uint32_t u4 = 0, v4 = 0;
  std::memcpy(&u4, u, 4);
  std::memcpy(&v4, v, 4);
  return {_mm_unpacklo_epi8(Load64(y), zero),
          _mm_unpacklo_epi8(
              _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(u4)), _mm_cvtsi32_si128(int(v4))), zero)};
}

struct Channels {
  __m128i b, g, r;  // 16-bit per pixel in memory order, unclamped
};

// The sums are taken eight times over (samples shifted left by 3), so that the high half of
// each 32-bit lane is the sum >> 13.
PICTURE_INLINE __m128i JoinPair(__m128i first, __m128i second) {
  // A logical shift is enough for the first sum: only its high 16 bits are kept, and read as a
  // signed word they are the floored result, negative values included.
  return _mm_or_si128(_mm_srli_epi32(first, 16),
                      _mm_and_si128(second, _mm_set1_epi32(int(0xFFFF0000u))));
}

PICTURE_INLINE Channels Colour(const Pairs& p) {
  // (y - 16) * 8 and (c - 128) * 8 fit 16 bits.
  const __m128i ys = _mm_slli_epi16(_mm_sub_epi16(p.luma, _mm_set1_epi16(16)), 3);
  // Chroma spans -1024 to 1016 after scaling and luma -128 to 1912, so both stay valid signed
  // inputs for madd.
  const __m128i cs = _mm_slli_epi16(_mm_sub_epi16(p.chroma, _mm_set1_epi16(128)), 3);
  // The factor sits in one half of each lane and zero in the other, so madd yields the even
  // pixel's product in t0 and the odd pixel's in t1, each a full 32-bit value.
  const __m128i t0 = _mm_madd_epi16(ys, _mm_set1_epi32(kLumaFactor));
  const __m128i t1 = _mm_madd_epi16(ys, _mm_set1_epi32(kLumaFactor << 16));
  const __m128i cb = _mm_madd_epi16(cs, _mm_set1_epi32(kUToBlueFactor));
  // One madd gives U times its factor plus V times its factor. The U factor must be non-negative
  // and fit the low half, as a negative one would overwrite the V factor's bits in the OR.
  const __m128i cg = _mm_madd_epi16(cs, _mm_set1_epi32(kUToGreenFactor | (kVToGreenFactor << 16)));
  const __m128i cr = _mm_madd_epi16(cs, _mm_set1_epi32(kVToRedFactor << 16));
  // Each chroma term is added to both t0 and t1, which is how one U and V serve two pixels. Green
  // subtracts its term, as in the scalar code.
  return {JoinPair(_mm_add_epi32(t0, cb), _mm_add_epi32(t1, cb)),
          JoinPair(_mm_sub_epi32(t0, cg), _mm_sub_epi32(t1, cg)),
          JoinPair(_mm_add_epi32(t0, cr), _mm_add_epi32(t1, cr))};
}

// B, G, R, 0 bytes: pixels 0-3 in lo, 4-7 in hi.
PICTURE_INLINE void Bgr0(const Channels& c, __m128i* lo, __m128i* hi) {
  // The unsigned packs do the clamping to 0-255. Then br is b0-b7 r0-r7 and gz is g0-g7 and zeros,
  // so bg becomes b0 g0 b1 g1 ..., rz becomes r0 0 r1 0 ..., and joining their words gives b0 g0
  // r0 0.
  const __m128i br = _mm_packus_epi16(c.b, c.r);
  const __m128i gz = _mm_packus_epi16(c.g, _mm_setzero_si128());
  const __m128i bg = _mm_unpacklo_epi8(br, gz);
  const __m128i rz = _mm_unpackhi_epi8(br, gz);
  *lo = _mm_unpacklo_epi16(bg, rz);
  *hi = _mm_unpackhi_epi16(bg, rz);
}

struct Rgb32Block {
  PICTURE_INLINE void Run(const Pairs& p, uint8_t* dst) {
    __m128i lo, hi;
    Bgr0(Colour(p), &lo, &hi);
    Store128(dst, lo);
    Store128(dst + 16, hi);
  }
};

struct Rgb24Block {
  // Four B, G, R, 0 pixels to twelve bytes: within each 64-bit half, the second pixel moves
  // down by one byte; then the halves are joined.
  static PICTURE_INLINE void Store12(uint8_t* dst, __m128i bgr0) {
    // Each half of t now has six colour bytes, B0 G0 R0 B1 G1 R1 in the lower one, with its top
    // two bytes clear for the join below.
    const __m128i t =
        _mm_or_si128(_mm_and_si128(bgr0, _mm_set1_epi64x(0xFFFFFF)),
                     _mm_and_si128(_mm_srli_epi64(bgr0, 8), _mm_set1_epi64x(0xFFFFFF000000)));
    const __m128i high = _mm_srli_si128(t, 8);
    // The first eight bytes are the six from the lower half plus B2 G2, moved into the two free
    // places.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_or_si128(t, _mm_slli_epi64(high, 48)));
    // Dropping B2 G2 leaves R2 B3 G3 R3. Storing them as four bytes ends the write at exactly byte
    // 12, so nothing after the pixels is touched.
    const uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm_srli_epi64(high, 16)));
    std::memcpy(dst + 8, &last, 4);
  }
  PICTURE_INLINE void Run(const Pairs& p, uint8_t* dst) {
    __m128i lo, hi;
    Bgr0(Colour(p), &lo, &hi);
    Store12(dst, lo);
    Store12(dst + 12, hi);
  }
};

// Carries as byte-wise prefix sums of each channel, as in the AVX2 rows.
template <RgbLayout kLayout>
struct Rgb16Block {
  // Zero at the start of a row; afterwards the last pixel's running sums, copied to all four
  // lanes. Only their low bits matter, so wrapping at 256, a multiple of 8, does no harm.
  __m128i carry = _mm_setzero_si128();

  // Running sums over four pixels in two steps: lanes a, b, c, d become a, a+b, b+c, c+d, and then
  // a, a+b, a+b+c, a+b+c+d.
  static PICTURE_INLINE __m128i Prefix(__m128i x) {
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    return _mm_add_epi8(x, _mm_slli_si128(x, 8));
  }

  PICTURE_INLINE void Run(const Pairs& p, uint8_t* dst) {
    const Channels c = Colour(p);
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    // Only the low byte of each channel is needed for the carries, so the three channels fit one
    // 32-bit lane per pixel; the full values in c are used again below.
    const __m128i bg = _mm_or_si128(_mm_and_si128(c.b, lowByte), _mm_slli_epi16(c.g, 8));
    const __m128i rz = _mm_and_si128(c.r, lowByte);
    const __m128i p0 = _mm_unpacklo_epi16(bg, rz);  // pixels 0-3
    const __m128i p1 = _mm_unpackhi_epi16(bg, rz);  // pixels 4-7
    const __m128i s0 = _mm_add_epi8(Prefix(p0), carry);
    // The second four pixels continue from the total of pixel 3, and pixel 7's total then becomes
    // the carry for the next block.
    const __m128i s1 = _mm_add_epi8(Prefix(p1), _mm_shuffle_epi32(s0, 0xFF));
    carry = _mm_shuffle_epi32(s1, 0xFF);
    // Three bits for blue and red; green has two in the 565 layout and three in the 555 one.
    const __m128i mask = _mm_set1_epi32(kLayout == kRgb565 ? 0x070307 : 0x070707);
    // Subtracting the pixel itself leaves the sum of everything before it, whose low bits are the
    // carry into that pixel. Blue 13, 6, 9 gives running sums 13, 19, 28, then 0, 13, 19, and
    // masked 0, 5, 3, the same carries the scalar loop finds one by one.
    const __m128i e0 = _mm_and_si128(_mm_sub_epi8(s0, p0), mask);
    const __m128i e1 = _mm_and_si128(_mm_sub_epi8(s1, p1), mask);
    // The carries fit in 15 bits, so the signed packs keep them.
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    const __m128i bgCarry = _mm_packs_epi32(_mm_and_si128(e0, low16), _mm_and_si128(e1, low16));
    const __m128i rCarry = _mm_packs_epi32(_mm_srli_epi32(e0, 16), _mm_srli_epi32(e1, 16));
    const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(255);
    // Clamping comes after the carry is added, since a carry can push a channel past 255 and the
    // shifts below would spill it into its neighbour.
    auto clamp = [&](__m128i v) { return _mm_min_epi16(_mm_max_epi16(v, zero), max); };
    const __m128i b = clamp(_mm_add_epi16(c.b, _mm_and_si128(bgCarry, lowByte)));
    const __m128i g = clamp(_mm_add_epi16(c.g, _mm_srli_epi16(bgCarry, 8)));
    const __m128i r = clamp(_mm_add_epi16(c.r, rCarry));
    __m128i word;
    if constexpr (kLayout == kRgb565) {
      word = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(r, _mm_set1_epi16(0xF8)), 8),
                          _mm_or_si128(_mm_slli_epi16(_mm_and_si128(g, _mm_set1_epi16(0xFC)), 3),
                                       _mm_srli_epi16(b, 3)));
    } else {
      word = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(r, _mm_set1_epi16(0xF8)), 7),
                          _mm_or_si128(_mm_slli_epi16(_mm_and_si128(g, _mm_set1_epi16(0xF8)), 2),
                                       _mm_srli_epi16(b, 3)));
    }
    Store128(dst, word);
  }
};

// The general case serves the two 16-bit layouts; the byte layouts are specialised below to types
// with no carry.
template <RgbLayout kLayout>
struct BlockFor {
  using Type = Rgb16Block<kLayout>;
};
template <>
struct BlockFor<kRgb24> {
  using Type = Rgb24Block;
};
template <>
struct BlockFor<kRgb32> {
  using Type = Rgb32Block;
};

constexpr int kBlockPixels = 8;

template <RgbLayout kLayout>
void PackRgbRow_SSE2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                     int width) {
  // One object for the whole row, made anew in each call: the 16-bit layouts start with a zero
  // carry and keep it through to the tail.
  typename BlockFor<kLayout>::Type block;
  constexpr int kBpp = kRgbBytesPerPixel[kLayout];
  int x = 0;
  for (; x + kBlockPixels <= width; x += kBlockPixels) {
    block.Run(LoadPlanar(y + x, u + x / 2, v + x / 2), dst + kBpp * x);
  }
  if (x < width) {
    const int rest = width - x;
    // The loaders and Run work on full blocks, so the tail goes through zeroed buffers and only
    // its own pixels are copied out. The padding lies to the right, and carries move only
    // rightwards, so it cannot alter real pixels.
    alignas(16) uint8_t ty[kBlockPixels] = {}, tu[kBlockPixels] = {}, tv[kBlockPixels] = {};
    alignas(16) uint8_t out[kBpp * kBlockPixels];
    std::memcpy(ty, y + x, rest);
    // An odd tail still needs the chroma of its last, half-used pair: five pixels take three U and
    // three V.
    std::memcpy(tu, u + x / 2, (rest + 1) / 2);
    std::memcpy(tv, v + x / 2, (rest + 1) / 2);
    block.Run(LoadPlanar(ty, tu, tv), out);
    std::memcpy(dst + kBpp * x, out, size_t(kBpp) * rest);
  }
}

template <RgbLayout kLayout>
void YuvsToRgbRow_SSE2(const uint8_t* lumaSrc, const uint8_t* chromaSrc, uint8_t* dst, int width) {
  typename BlockFor<kLayout>::Type block;
  constexpr int kBpp = kRgbBytesPerPixel[kLayout];
  // Works on whole pairs, the four-byte unit holding one U and one V, so the width is rounded down
  // to even first.
  width &= ~1;
  int x = 0;
  for (; x + kBlockPixels <= width; x += kBlockPixels) {
    block.Run(LoadYuvs(lumaSrc + 2 * x, chromaSrc + 2 * x), dst + kBpp * x);
  }
  // After rounding, the tail is 2, 4 or 6 pixels. Luma and chroma are copied separately because
  // they may come from different rows.
  if (x < width) {
    const int rest = width - x;
    alignas(16) uint8_t tl[2 * kBlockPixels] = {}, tc[2 * kBlockPixels] = {};
    alignas(16) uint8_t out[kBpp * kBlockPixels];
    std::memcpy(tl, lumaSrc + 2 * x, 2 * size_t(rest));
    std::memcpy(tc, chromaSrc + 2 * x, 2 * size_t(rest));
    block.Run(LoadYuvs(tl, tc), out);
    std::memcpy(dst + kBpp * x, out, size_t(kBpp) * rest);
  }
}

template <RgbLayout kLayout>
void YuvsToRgbRowPair_SSE2(const uint8_t* even, const uint8_t* odd, uint8_t* dstEven,
                           uint8_t* dstOdd, int width) {
  // The two calls share chroma but not carries: each builds its own block object, so the error of
  // the even row does not run into the odd one.
  YuvsToRgbRow_SSE2<kLayout>(even, even, dstEven, width);
  YuvsToRgbRow_SSE2<kLayout>(odd, even, dstOdd, width);
}

void ScaleVerticalRow_SSE2(const uint8_t* rows, ptrdiff_t pitch, uint8_t* dst, int width,
                           const int16_t* weights) {
  // Two weights share each 32-bit lane. The casts to uint16_t stop a negative first weight from
  // extending its sign over the second.
  const __m128i w01 =
      _mm_set1_epi32(int(uint16_t(weights[0]) | (uint32_t(uint16_t(weights[1])) << 16)));
  const __m128i w23 =
      _mm_set1_epi32(int(uint16_t(weights[2]) | (uint32_t(uint16_t(weights[3])) << 16)));
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i r0 = Load128(rows + x), r1 = Load128(rows + pitch + x);
    const __m128i r2 = Load128(rows + 2 * pitch + x), r3 = Load128(rows + 3 * pitch + x);
    // Interleaving the rows puts the samples of rows 0 and 1 for the same column side by side, and
    // likewise rows 2 and 3, which is the order madd needs to pair them with w01 and w23.
    const __m128i a = _mm_unpacklo_epi8(r0, r1), b = _mm_unpackhi_epi8(r0, r1);
    const __m128i c = _mm_unpacklo_epi8(r2, r3), d = _mm_unpackhi_epi8(r2, r3);
    // The sum is kept in 32 bits, and the arithmetic shift floors negative sums just as sum >> 8
    // does in the scalar code.
    auto sum = [&](__m128i top, __m128i bottom) {
      return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(top, w01), _mm_madd_epi16(bottom, w23)),
                            8);
    };
    const __m128i s0 = sum(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i s1 = sum(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(c, zero));
    const __m128i s2 = sum(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(d, zero));
    const __m128i s3 = sum(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(d, zero));
    // The signed pack keeps negative values, and the unsigned one then clamps to 0-255, taking the
    // place of the scalar clamp table. s0 to s3 hold columns 0-3, 4-7, 8-11 and 12-15, so the
    // order is already right.
    Store128(dst + x, _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3)));
  }
  ScaleVerticalRow_C(rows + x, pitch, dst + x, width - x, weights);
}

// Four columns at a time between the edges: each column's four taps and weights are gathered
// one by one (SSE2 has no byte shuffle), the sums done by madd.
void ScaleHorizontalRow_SSE2(const uint8_t* src, uint8_t* dst, const HorizontalPlan& plan) {
  auto edge = [&](int32_t n) {
    dst[n] = ScaleColumn_C(src, plan.srcWidth, int64_t{n} * plan.step, plan.bank);
  };
  // Columns before middleStart use the scalar path, which clamps tap positions; the extra test
  // stops at a row shorter than that.
  for (int32_t n = 0; n < plan.middleStart && n < plan.dstWidth; ++n)
    edge(n);
  const __m128i zero = _mm_setzero_si128();
  int32_t n = plan.middleStart;
  // The plan must keep all four taps of the columns from middleStart up to middleEnd inside the
  // source row, as nothing here clamps them.
  for (; n + 4 <= plan.middleEnd; n += 4) {
    alignas(16) uint8_t taps[16];
    alignas(16) int16_t weights[16];
    for (int c = 0; c < 4; ++c) {
      const int64_t position = int64_t{n + c} * plan.step;
      std::memcpy(taps + 4 * c, src + (position >> 16) - 1, 4);  // inside the row here
      // Eight bytes are the four 16-bit weights of the phase, chosen by the top four fraction bits
      // as in ScaleColumn_C.
      std::memcpy(weights + 4 * c, plan.bank[(position >> 12) & 15], 8);
    }
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(taps));
    const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(x, zero),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(weights)));
    const __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(x, zero),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(weights + 8)));
    // a = c0 taps 0-1, c0 taps 2-3, c1 ..., b likewise for c2, c3.
    const __m128i lo = _mm_unpacklo_epi32(a, b), hi = _mm_unpackhi_epi32(a, b);
    // Adding the two halves of each column gives the order c0, c2, c1, c3; the shuffle 0xD8 swaps
    // the middle two back.
    const __m128i sums = _mm_shuffle_epi32(
        _mm_add_epi32(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi)), 0xD8);
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(sums, 8), zero);
    const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, zero)));
    std::memcpy(dst + n, &bytes, 4);
  }
  // Covers both the up to three middle columns that did not fill a group of four and the columns
  // at the right edge.
  for (; n < plan.dstWidth; ++n)
    edge(n);
}

}  // namespace

void CopyBlock_SSE2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  // Streaming stores want a 16-byte aligned target; the loads may be unaligned.
  const size_t head = std::min(bytes, (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15);
  // With dst 5 bytes past a boundary, the head is 11 bytes. The minimum keeps a very short copy
  // from running past its end, and an aligned dst gives a head of 0.
  std::memcpy(dst, src, head);
  size_t at = head;
  // For 200 bytes with a head of 11, two rounds reach byte 139, and the last 61 bytes are left to
  // the final memcpy.
  for (; at + 64 <= bytes; at += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + at), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + at + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + at + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + at + 48), d);
  }
  // Streaming stores are not ordered with later ones: the fence makes the block whole before
  // the caller hands it to another thread.
  _mm_sfence();
  std::memcpy(dst + at, src + at, bytes - at);
}

// Filled by position like kReferenceRows, with the layouts in the same order, so a new member
// needs an entry at the same place in both tables.
const PictureRows kSse2Rows = {
    YuvsToLumaRow_SSE2,
    YuvsToPlanarRow_SSE2,
    PackYuy2Row_SSE2,
    {PackRgbRow_SSE2<kRgb565>, PackRgbRow_SSE2<kRgb555>, PackRgbRow_SSE2<kRgb24>,
     PackRgbRow_SSE2<kRgb32>},
    {YuvsToRgbRow_SSE2<kRgb565>, YuvsToRgbRow_SSE2<kRgb555>, YuvsToRgbRow_SSE2<kRgb24>,
     YuvsToRgbRow_SSE2<kRgb32>},
    {YuvsToRgbRowPair_SSE2<kRgb565>, YuvsToRgbRowPair_SSE2<kRgb555>, YuvsToRgbRowPair_SSE2<kRgb24>,
     YuvsToRgbRowPair_SSE2<kRgb32>},
    ScaleHorizontalRow_SSE2,
    ScaleVerticalRow_SSE2,
    CopyBlock_SSE2,
    "sse2",
};

}  // namespace tarvilo
