// Rows for AVX2. Same bytes as the reference rows: the colour arithmetic is done exactly in
// 32-bit lanes (madd of 16-bit samples and factors), the scaler's sums likewise, and the
// 16-bit layouts' carries are prefix sums of each channel modulo 8 (green of RGB565: 4).
#include <immintrin.h>

#include <cstring>

#include "picture/colour_tables.h"
#include "picture/rows.h"
#include "picture/rows_c.h"

namespace tarvilo {

namespace {

// The pixel blocks are small; inlining them keeps the carries in registers.
#define PICTURE_INLINE inline __attribute__((always_inline))

inline __m256i Load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
inline void Store256(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
inline __m128i Load128(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline __m128i Load64(const void* p) {
  return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}
inline void Store128(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

void YuvsToLumaRow_AVX2(const uint8_t* src, uint8_t* y, int width) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i a = _mm256_and_si256(Load256(src + 2 * x), lowBytes);
    const __m256i b = _mm256_and_si256(Load256(src + 2 * x + 32), lowBytes);
    Store256(y + x, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
  YuvsToLumaRow_C(src + 2 * x, y + x, width - x);
}

void YuvsToPlanarRow_AVX2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i a = Load256(src + 2 * x);
    const __m256i b = Load256(src + 2 * x + 32);
    const __m256i luma =
        _mm256_packus_epi16(_mm256_and_si256(a, lowBytes), _mm256_and_si256(b, lowBytes));
    Store256(y + x, _mm256_permute4x64_epi64(luma, 0xD8));
    // U V U V ... for 16 pairs, then U in one half and V in the other.
    const __m256i uv = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8)), 0xD8);
    const __m256i split = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_and_si256(uv, lowBytes), _mm256_srli_epi16(uv, 8)), 0xD8);
    Store128(u + x / 2, _mm256_castsi256_si128(split));
    Store128(v + x / 2, _mm256_extracti128_si256(split, 1));
  }
  YuvsToPlanarRow_C(src + 2 * x, y + x, u + x / 2, v + x / 2, width - x);
}

void PackYuy2Row_AVX2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                      int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m128i uu = Load128(u + x / 2), vv = Load128(v + x / 2);
    const __m256i uv = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(uu, vv)),
                                               _mm_unpackhi_epi8(uu, vv), 1);
    const __m256i luma = Load256(y + x);
    const __m256i lo = _mm256_unpacklo_epi8(luma, uv);  // pixels 0-7 | 16-23
    const __m256i hi = _mm256_unpackhi_epi8(luma, uv);  // pixels 8-15 | 24-31
    Store256(dst + 2 * x, _mm256_permute2x128_si256(lo, hi, 0x20));
    Store256(dst + 2 * x + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  PackYuy2Row_C(y + x, u + x / 2, v + x / 2, dst + 2 * x, width - x);
}

// Sixteen pixels as 16-bit lanes: each 32-bit lane holds one pair, luma (Y0, Y1) and chroma
// (U, V), in load order (lane 0: pixels 0-7, lane 1: pixels 8-15).
struct Pairs {
  __m256i luma;
  __m256i chroma;
};

PICTURE_INLINE Pairs PairsOf(__m256i luma, __m256i chroma) {
  return {_mm256_and_si256(luma, _mm256_set1_epi16(0x00FF)), _mm256_srli_epi16(chroma, 8)};
}

PICTURE_INLINE Pairs LoadYuvs(const uint8_t* lumaSrc, const uint8_t* chromaSrc) {
  return PairsOf(Load256(lumaSrc), Load256(chromaSrc));
}

// An even row: luma and chroma from the same bytes, loaded and arranged once.
PICTURE_INLINE Pairs LoadYuvs(const uint8_t* src) {
  const __m256i l = Load256(src);
  return {_mm256_and_si256(l, _mm256_set1_epi16(0x00FF)), _mm256_srli_epi16(l, 8)};
}

PICTURE_INLINE Pairs LoadPlanar(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  const __m128i luma = Load128(y);
  const __m128i chroma = _mm_unpacklo_epi8(Load64(u), Load64(v));
  return {_mm256_cvtepu8_epi16(luma), _mm256_cvtepu8_epi16(chroma)};
}

struct Channels {
  __m256i b, g, r;  // 16-bit per pixel, unclamped
};

// The sums are taken eight times over (samples shifted left by 3), so that the high half of
// each 32-bit lane is the sum >> 13: both pixels of a lane back to 16 bits with one shift.
PICTURE_INLINE __m256i JoinPair(__m256i first, __m256i second) {
  return _mm256_blend_epi16(_mm256_srli_epi32(first, 16), second, 0xAA);
}

// The chroma contributions of eight pairs, shared by both rows of a pair of rows.
struct ChromaTerms {
  __m256i cb, cg, cr;
};

// cs: (U - 128) * 8 and (V - 128) * 8 per pair, at most 1024 in size.
PICTURE_INLINE ChromaTerms ScaledChroma(__m256i cs) {
  // madd: low factor times the low 16 bits plus high factor times the high 16 bits.
  return {_mm256_madd_epi16(cs, _mm256_set1_epi32(kUToBlueFactor)),
          _mm256_madd_epi16(cs, _mm256_set1_epi32(kUToGreenFactor | (kVToGreenFactor << 16))),
          _mm256_madd_epi16(cs, _mm256_set1_epi32(kVToRedFactor << 16))};
}

PICTURE_INLINE ChromaTerms Chroma(__m256i chroma) {
  return ScaledChroma(_mm256_slli_epi16(_mm256_sub_epi16(chroma, _mm256_set1_epi16(128)), 3));
}

// ys: (Y - 16) * 8 per pixel, at most 1912.
PICTURE_INLINE Channels ScaledLuma(__m256i ys, const ChromaTerms& c) {
  const __m256i t0 = _mm256_madd_epi16(ys, _mm256_set1_epi32(kLumaFactor));
  const __m256i t1 = _mm256_madd_epi16(ys, _mm256_set1_epi32(kLumaFactor << 16));
  return {JoinPair(_mm256_add_epi32(t0, c.cb), _mm256_add_epi32(t1, c.cb)),
          JoinPair(_mm256_sub_epi32(t0, c.cg), _mm256_sub_epi32(t1, c.cg)),
          JoinPair(_mm256_add_epi32(t0, c.cr), _mm256_add_epi32(t1, c.cr))};
}

PICTURE_INLINE Channels Luma(__m256i luma, const ChromaTerms& c) {
  return ScaledLuma(_mm256_slli_epi16(_mm256_sub_epi16(luma, _mm256_set1_epi16(16)), 3), c);
}

PICTURE_INLINE Channels Colour(const Pairs& p) {
  return Luma(p.luma, Chroma(p.chroma));
}

// B, G, R, 0 bytes of 16 pixels: each lane's first four pixels in lo, its last four in hi.
PICTURE_INLINE void Bgr0(const Channels& c, __m256i* lo, __m256i* hi) {
  const __m256i br = _mm256_packus_epi16(c.b, c.r);
  const __m256i gz = _mm256_packus_epi16(c.g, _mm256_setzero_si256());
  const __m256i bg = _mm256_unpacklo_epi8(br, gz);
  const __m256i rz = _mm256_unpackhi_epi8(br, gz);
  *lo = _mm256_unpacklo_epi16(bg, rz);
  *hi = _mm256_unpackhi_epi16(bg, rz);
}

// The pixels stay in load order (lane 0: pixels 0-7, lane 1: 8-15) and the result's lanes are
// put in memory order on the way out: two lane permutes cost less than the lane-crossing
// permute of the input, which competes with the packs and shifts for the same shuffle units.
struct Rgb32Block {
  static constexpr bool kTwoPass = false;
  PICTURE_INLINE void Run(const Pairs& p, uint8_t* dst) { Emit(Colour(p), dst); }
  PICTURE_INLINE void Emit(const Channels& c, uint8_t* dst) {
    __m256i lo, hi;  // lo: pixels 0-3 | 8-11, hi: pixels 4-7 | 12-15
    Bgr0(c, &lo, &hi);
    Store256(dst, _mm256_permute2x128_si256(lo, hi, 0x20));
    Store256(dst + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  template <typename Load>
  PICTURE_INLINE void RunRow(Load load, uint8_t* dst, int blocks) {
    for (int i = 0; i < blocks; ++i)
      Run(load(i), dst + 64 * i);
  }
};

// Like RGB32: load order, the lanes put in memory order before the bytes are packed.
struct Rgb24Block {
  static PICTURE_INLINE void Store24(uint8_t* dst, __m256i bgr0) {
    const __m256i drop = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bgr0, drop),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    Store128(dst, _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_extracti128_si256(packed, 1));
  }
  static constexpr bool kTwoPass = false;
  PICTURE_INLINE void Run(const Pairs& p, uint8_t* dst) { Emit(Colour(p), dst); }
  PICTURE_INLINE void Emit(const Channels& c, uint8_t* dst) {
    __m256i lo, hi;
    Bgr0(c, &lo, &hi);
    Store24(dst, _mm256_permute2x128_si256(lo, hi, 0x20));
    Store24(dst + 24, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  template <typename Load>
  PICTURE_INLINE void RunRow(Load load, uint8_t* dst, int blocks) {
    for (int i = 0; i < blocks; ++i)
      Run(load(i), dst + 48 * i);
  }
};

// The 16-bit layouts. Pixel n stores clamp(C[n] + carry[n - 1]), and the carry after pixel n
// is (C[0] + ... + C[n]) mod 8 (green of RGB565: mod 4), so the carries are a prefix sum of
// each channel's bytes modulo 256, masked.
template <RgbLayout kLayout>
struct Rgb16Block {
  // Running sums of the previous blocks, byte-wise: B and G in the low and high byte of each
  // 16-bit lane, R in the low byte of its own.
  __m256i carryBg = _mm256_setzero_si256();
  __m256i carryR = _mm256_setzero_si256();

  // Inclusive prefix sum of the eight 16-bit elements of each lane, byte by byte.
  static PICTURE_INLINE __m256i LanePrefix(__m256i x) {
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 2));
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 4));
    return _mm256_add_epi8(x, _mm256_slli_si256(x, 8));
  }
  static PICTURE_INLINE __m256i LaneTotal(__m256i prefix) {
    const __m256i last =
        _mm256_setr_epi8(14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14,
                         15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15);
    return _mm256_shuffle_epi8(prefix, last);
  }

  // The part of a block that does not depend on the previous blocks' carry.
  struct Prepared {
    Channels c;
    __m256i beforeBg, beforeR;  // sums of the block's pixels before each pixel
    __m256i blockBg, blockR;    // sums of the whole block, in every element
  };

  // The sums before each pixel within the block, and the block's total.
  static PICTURE_INLINE void BlockSums(__m256i x, __m256i* before, __m256i* block) {
    const __m256i inLane = LanePrefix(x);
    const __m256i laneTotal = LaneTotal(inLane);
    const __m256i inclusive =
        _mm256_add_epi8(inLane, _mm256_permute2x128_si256(laneTotal, laneTotal, 0x08));
    *before = _mm256_sub_epi8(inclusive, x);
    *block = _mm256_add_epi8(laneTotal, _mm256_permute2x128_si256(laneTotal, laneTotal, 0x01));
  }

  static PICTURE_INLINE Prepared Prepare(const Channels& c) {
    Prepared q;
    q.c = c;
    const __m256i bg = _mm256_or_si256(_mm256_and_si256(c.b, _mm256_set1_epi16(0x00FF)),
                                       _mm256_slli_epi16(c.g, 8));
    BlockSums(bg, &q.beforeBg, &q.blockBg);
    BlockSums(c.r, &q.beforeR, &q.blockR);  // only the low bytes are used
    return q;
  }

  PICTURE_INLINE void Finish(const Prepared& q, uint8_t* dst) {
    // The carry into each pixel: the sum before it, masked.
    const __m256i carryIn = _mm256_and_si256(_mm256_add_epi8(q.beforeBg, carryBg), BgMask());
    const __m256i carryInR =
        _mm256_and_si256(_mm256_add_epi8(q.beforeR, carryR), _mm256_set1_epi16(0x0007));
    carryBg = _mm256_add_epi8(carryBg, q.blockBg);
    carryR = _mm256_add_epi8(carryR, q.blockR);
    Store(q.c, carryIn, carryInR, dst);
  }

  static PICTURE_INLINE __m256i BgMask() {
    return _mm256_set1_epi16(kLayout == kRgb565 ? 0x0307 : 0x0707);
  }

  // Adds the carries (B in the low byte of carryIn, G in its high byte, R in carryInR) and
  // stores the 16-bit pixels.
  static PICTURE_INLINE void Store(const Channels& c, __m256i carryIn, __m256i carryInR,
                                   uint8_t* dst) {
    const __m256i b = _mm256_add_epi16(c.b, _mm256_and_si256(carryIn, _mm256_set1_epi16(0x00FF)));
    const __m256i g = _mm256_add_epi16(c.g, _mm256_srli_epi16(carryIn, 8));
    const __m256i r = _mm256_add_epi16(c.r, carryInR);
    // Blue and red clamped to bytes by the saturating pack, then side by side in 16 bits: blue's
    // top five bits go to the bottom of the word, red's stay at the top.
    const __m256i packed = _mm256_packus_epi16(b, r);
    const __m256i br = _mm256_unpacklo_epi8(packed, _mm256_srli_si256(packed, 8));
    const __m256i gc =
        _mm256_min_epi16(_mm256_max_epi16(g, _mm256_setzero_si256()), _mm256_set1_epi16(255));
    const __m256i blue = _mm256_and_si256(_mm256_srli_epi16(br, 3), _mm256_set1_epi16(0x001F));
    const __m256i red = _mm256_and_si256(br, _mm256_set1_epi16(int16_t(0xF800)));
    __m256i word;
    if constexpr (kLayout == kRgb565) {
      word = _mm256_or_si256(_mm256_or_si256(blue, red),
                             _mm256_slli_epi16(_mm256_and_si256(gc, _mm256_set1_epi16(0xFC)), 3));
    } else {
      word = _mm256_or_si256(_mm256_or_si256(blue, _mm256_srli_epi16(red, 1)),
                             _mm256_slli_epi16(_mm256_and_si256(gc, _mm256_set1_epi16(0xF8)), 2));
    }
    Store256(dst, word);
  }

  // Both rows of a pair, a channel per register: in each 128-bit lane the even row's eight
  // pixels fill the low half and the odd row's the high half, as the saturating pack of the
  // two rows' 16-bit channels leaves them. The carries need only each channel's low three bits,
  // and the stored fields only the top bits of the clamped sum: for a carry k of 0 ... 7,
  // clamp(C + k) and the saturating byte sum clamp(C) + k agree in bits 3 ... 7 (below zero
  // both stay under 8, above 255 both are 255), so the pixels are finished as bytes.
  __m256i pairSums[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};

  struct PreparedPair {
    __m256i clamped[3];  // B, G, R clamped to bytes
    __m256i before[3];   // low bits summed over the pixels before each pixel of its row
    __m256i block[3];    // low bits summed over the block, per row
  };

  // x: values 0 ... 7, eight pixels of one row in each 64-bit quarter.
  static PICTURE_INLINE void PairSums(__m256i x, __m256i* before, __m256i* block) {
    // Times 0x01010101, each byte of a dword becomes the sum of the dword's bytes up to it
    // (at most 28, so no byte carries into the next); then the low dword's sum is added to the
    // high dword of each quarter.
    // The factor is hidden from the compiler, which would otherwise turn the multiply into
    // shifts and adds on the shift units this code is short of.
    __m256i ones = _mm256_set1_epi32(0x01010101);
    __asm__("" : "+x"(ones));
    __m256i inQuarter = _mm256_mullo_epi32(x, ones);
    const __m256i lowDwordSum =
        _mm256_setr_epi8(-1, -1, -1, -1, 3, 3, 3, 3, -1, -1, -1, -1, 11, 11, 11, 11, -1, -1, -1, -1,
                         3, 3, 3, 3, -1, -1, -1, -1, 11, 11, 11, 11);
    inQuarter = _mm256_add_epi8(inQuarter, _mm256_shuffle_epi8(inQuarter, lowDwordSum));
    const __m256i quarterSum = _mm256_shuffle_epi8(
        inQuarter, _mm256_setr_epi8(7, 7, 7, 7, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15, 15, 7, 7, 7,
                                    7, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15, 15));
    // Pixels 8-15 of each row (lane 1) follow pixels 0-7 (lane 0).
    const __m256i inclusive =
        _mm256_add_epi8(inQuarter, _mm256_permute2x128_si256(quarterSum, quarterSum, 0x08));
    *before = _mm256_sub_epi8(inclusive, x);
    *block = _mm256_add_epi8(quarterSum, _mm256_permute2x128_si256(quarterSum, quarterSum, 0x01));
  }

  static PICTURE_INLINE PreparedPair PreparePair(const Channels& e, const Channels& o) {
    PreparedPair q;
    const __m256i low3 = _mm256_set1_epi16(0x0007);
    const __m256i even[3] = {e.b, e.g, e.r}, odd[3] = {o.b, o.g, o.r};
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
      q.clamped[c] = _mm256_packus_epi16(even[c], odd[c]);
      const __m256i low =
          _mm256_packus_epi16(_mm256_and_si256(even[c], low3), _mm256_and_si256(odd[c], low3));
      PairSums(low, &q.before[c], &q.block[c]);
    }
    return q;
  }

  // even keeps the pair's running sums; odd is not used.
  static PICTURE_INLINE void FinishPair(Rgb16Block& even, Rgb16Block& /*odd*/,
                                        const PreparedPair& q, uint8_t* dstEven, uint8_t* dstOdd) {
    const __m256i carryMask[3] = {_mm256_set1_epi8(7), _mm256_set1_epi8(kLayout == kRgb565 ? 3 : 7),
                                  _mm256_set1_epi8(7)};
    __m256i sum[3];
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
      const __m256i carryIn =
          _mm256_and_si256(_mm256_add_epi8(q.before[c], even.pairSums[c]), carryMask[c]);
      even.pairSums[c] = _mm256_add_epi8(even.pairSums[c], q.block[c]);
      sum[c] = _mm256_adds_epu8(q.clamped[c], carryIn);
    }
    // Each field's bits moved within its byte to where the word wants them.
    const __m256i blue = _mm256_and_si256(_mm256_srli_epi16(sum[0], 3), _mm256_set1_epi8(0x1F));
    __m256i green, red;
    int greenShift;
    if constexpr (kLayout == kRgb565) {
      green = _mm256_and_si256(sum[1], _mm256_set1_epi8(int8_t(0xFC)));
      red = _mm256_and_si256(sum[2], _mm256_set1_epi8(int8_t(0xF8)));
      greenShift = 3;
    } else {
      green = _mm256_and_si256(sum[1], _mm256_set1_epi8(int8_t(0xF8)));
      red = _mm256_and_si256(_mm256_srli_epi16(sum[2], 1), _mm256_set1_epi8(0x7C));
      greenShift = 2;
    }
    const __m256i zero = _mm256_setzero_si256();
    Store256(dstEven,
             _mm256_or_si256(_mm256_unpacklo_epi8(blue, red),
                             _mm256_slli_epi16(_mm256_unpacklo_epi8(green, zero), greenShift)));
    Store256(dstOdd,
             _mm256_or_si256(_mm256_unpackhi_epi8(blue, red),
                             _mm256_slli_epi16(_mm256_unpackhi_epi8(green, zero), greenShift)));
  }

  static constexpr bool kTwoPass = true;
  PICTURE_INLINE void Run(const Pairs& p, uint8_t* dst) {
    Finish(Prepare(Colour(p)), dst);
  }
  PICTURE_INLINE void Emit(const Channels& c, uint8_t* dst) {
    Finish(Prepare(c), dst);
  }
  // The colours and in-lane sums of a stretch of the row first, then the carries: two short
  // loops overlap far better than one long chain per block.
  template <typename Load>
  PICTURE_INLINE void RunRow(Load load, uint8_t* dst, int blocks) {
    constexpr int kChunkBlocks = 16;
    Prepared buffer[kChunkBlocks];
    for (int first = 0; first < blocks; first += kChunkBlocks) {
      const int n = blocks - first < kChunkBlocks ? blocks - first : kChunkBlocks;
      for (int i = 0; i < n; ++i)
        buffer[i] = Prepare(Colour(load(first + i)));
      for (int i = 0; i < n; ++i)
        Finish(buffer[i], dst + 32 * (first + i));
    }
  }
};

template <RgbLayout kLayout>
struct BlockFor;
template <>
struct BlockFor<kRgb565> {
  using Type = Rgb16Block<kRgb565>;
};
template <>
struct BlockFor<kRgb555> {
  using Type = Rgb16Block<kRgb555>;
};
template <>
struct BlockFor<kRgb24> {
  using Type = Rgb24Block;
};
template <>
struct BlockFor<kRgb32> {
  using Type = Rgb32Block;
};

constexpr int kBlockPixels = 16;

template <RgbLayout kLayout>
void PackRgbRow_AVX2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                     int width) {
  using Block = typename BlockFor<kLayout>::Type;
  constexpr int kBpp = kRgbBytesPerPixel[kLayout];
  Block block;
  int x = 0;
  const int blocks = width / kBlockPixels;
  block.RunRow(
      [&](int i) {
        const int px = i * kBlockPixels;
        return LoadPlanar(y + px, u + px / 2, v + px / 2);
      },
      dst, blocks);
  x = blocks * kBlockPixels;
  if (x < width) {
    // The last pixels go through a small padded copy, so that the carries run on.
    const int rest = width - x;
    alignas(32) uint8_t ty[kBlockPixels] = {}, tu[kBlockPixels] = {}, tv[kBlockPixels] = {};
    alignas(32) uint8_t out[kBpp * kBlockPixels];
    std::memcpy(ty, y + x, rest);
    std::memcpy(tu, u + x / 2, (rest + 1) / 2);
    std::memcpy(tv, v + x / 2, (rest + 1) / 2);
    block.Run(LoadPlanar(ty, tu, tv), out);
    std::memcpy(dst + kBpp * x, out, size_t(kBpp) * rest);
  }
}

template <RgbLayout kLayout>
void YuvsToRgbRow_AVX2(const uint8_t* lumaSrc, const uint8_t* chromaSrc, uint8_t* dst, int width) {
  using Block = typename BlockFor<kLayout>::Type;
  constexpr int kBpp = kRgbBytesPerPixel[kLayout];
  Block block;
  width &= ~1;
  int x = 0;
  const int blocks = width / kBlockPixels;
  if (lumaSrc == chromaSrc) {
    block.RunRow([&](int i) { return LoadYuvs(lumaSrc + 2 * kBlockPixels * i); }, dst, blocks);
  } else {
    block.RunRow(
        [&](int i) {
          const int px = i * kBlockPixels;
          return LoadYuvs(lumaSrc + 2 * px, chromaSrc + 2 * px);
        },
        dst, blocks);
  }
  x = blocks * kBlockPixels;
  if (x < width) {
    const int rest = width - x;
    alignas(32) uint8_t tl[2 * kBlockPixels] = {}, tc[2 * kBlockPixels] = {};
    alignas(32) uint8_t out[kBpp * kBlockPixels];
    std::memcpy(tl, lumaSrc + 2 * x, 2 * size_t(rest));
    std::memcpy(tc, chromaSrc + 2 * x, 2 * size_t(rest));
    block.Run(LoadYuvs(tl, tc), out);
    std::memcpy(dst + kBpp * x, out, size_t(kBpp) * rest);
  }
}

// Both rows of a pair at once, straight from the 'yuvs' picture: the chroma of the even row is
// looked up once for both. The 16-bit layouts keep both rows' carries in the even row's block
// and, as above, compute the colours and in-block sums of a stretch first.
template <typename Block>
PICTURE_INLINE void RowPairBlocks(Block& evenBlock, Block& oddBlock, const uint8_t* even,
                                  const uint8_t* odd, uint8_t* dstEven, uint8_t* dstOdd, int blocks,
                                  int blockBytes) {
  auto load = [&](int i, Channels* e, Channels* o) {
    const __m256i a = Load256(even + 2 * kBlockPixels * i);
    const __m256i b = Load256(odd + 2 * kBlockPixels * i);
    // maddubs picks the luma (even) or chroma (odd) bytes of each pair of bytes, times 8.
    const __m256i lumaTimes8 = _mm256_set1_epi16(0x0008), chromaTimes8 = _mm256_set1_epi16(0x0800);
    const ChromaTerms chroma = ScaledChroma(
        _mm256_sub_epi16(_mm256_maddubs_epi16(a, chromaTimes8), _mm256_set1_epi16(128 * 8)));
    const __m256i bias = _mm256_set1_epi16(16 * 8);
    *e = ScaledLuma(_mm256_sub_epi16(_mm256_maddubs_epi16(a, lumaTimes8), bias), chroma);
    *o = ScaledLuma(_mm256_sub_epi16(_mm256_maddubs_epi16(b, lumaTimes8), bias), chroma);
  };
  if constexpr (Block::kTwoPass) {
    constexpr int kChunkBlocks = 16;
    typename Block::PreparedPair buffer[kChunkBlocks];
    for (int first = 0; first < blocks; first += kChunkBlocks) {
      const int n = blocks - first < kChunkBlocks ? blocks - first : kChunkBlocks;
      for (int i = 0; i < n; ++i) {
        Channels e, o;
        load(first + i, &e, &o);
        buffer[i] = Block::PreparePair(e, o);
      }
      for (int i = 0; i < n; ++i) {
        Block::FinishPair(evenBlock, oddBlock, buffer[i], dstEven + blockBytes * (first + i),
                          dstOdd + blockBytes * (first + i));
      }
    }
  } else {
    for (int i = 0; i < blocks; ++i) {
      Channels e, o;
      load(i, &e, &o);
      evenBlock.Emit(e, dstEven + blockBytes * i);
      oddBlock.Emit(o, dstOdd + blockBytes * i);
    }
  }
}

template <RgbLayout kLayout>
void YuvsToRgbRowPair_AVX2(const uint8_t* even, const uint8_t* odd, uint8_t* dstEven,
                           uint8_t* dstOdd, int width) {
  using Block = typename BlockFor<kLayout>::Type;
  constexpr int kBpp = kRgbBytesPerPixel[kLayout];
  Block evenBlock, oddBlock;
  width &= ~1;
  const int blocks = width / kBlockPixels;
  RowPairBlocks(evenBlock, oddBlock, even, odd, dstEven, dstOdd, blocks, kBpp * kBlockPixels);
  const int x = blocks * kBlockPixels;
  if (x < width) {
    const int rest = width - x;
    alignas(32) uint8_t te[2 * kBlockPixels] = {}, to[2 * kBlockPixels] = {};
    alignas(32) uint8_t oe[kBpp * kBlockPixels], oo[kBpp * kBlockPixels];
    std::memcpy(te, even + 2 * x, 2 * size_t(rest));
    std::memcpy(to, odd + 2 * x, 2 * size_t(rest));
    RowPairBlocks(evenBlock, oddBlock, te, to, oe, oo, 1, 0);
    std::memcpy(dstEven + kBpp * x, oe, size_t(kBpp) * rest);
    std::memcpy(dstOdd + kBpp * x, oo, size_t(kBpp) * rest);
  }
}

// Sums of four weighted rows for 32 columns; >> 8 and the saturating packs clamp like the table.
void ScaleVerticalRow_AVX2(const uint8_t* rows, ptrdiff_t pitch, uint8_t* dst, int width,
                           const int16_t* weights) {
  const __m256i w01 =
      _mm256_set1_epi32(uint16_t(weights[0]) | (uint32_t(uint16_t(weights[1])) << 16));
  const __m256i w23 =
      _mm256_set1_epi32(uint16_t(weights[2]) | (uint32_t(uint16_t(weights[3])) << 16));
  const __m256i zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i r0 = Load256(rows + x), r1 = Load256(rows + pitch + x);
    const __m256i r2 = Load256(rows + 2 * pitch + x), r3 = Load256(rows + 3 * pitch + x);
    const __m256i a = _mm256_unpacklo_epi8(r0, r1), b = _mm256_unpackhi_epi8(r0, r1);
    const __m256i c = _mm256_unpacklo_epi8(r2, r3), d = _mm256_unpackhi_epi8(r2, r3);
    auto sum = [&](__m256i top, __m256i bottom) {
      return _mm256_srai_epi32(
          _mm256_add_epi32(_mm256_madd_epi16(top, w01), _mm256_madd_epi16(bottom, w23)), 8);
    };
    const __m256i s0 = sum(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(c, zero));
    const __m256i s1 = sum(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(c, zero));
    const __m256i s2 = sum(_mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(d, zero));
    const __m256i s3 = sum(_mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(d, zero));
    Store256(dst + x, _mm256_packus_epi16(_mm256_packs_epi32(s0, s1), _mm256_packs_epi32(s2, s3)));
  }
  ScaleVerticalRow_C(rows + x, pitch, dst + x, width - x, weights);
}

// One column by the plain rule, with the clamp done by comparisons instead of the table.
inline uint8_t EdgeColumn(const uint8_t* src, const HorizontalPlan& plan, int32_t n) {
  const int64_t position = int64_t{n} * plan.step;
  const int64_t m = position >> 16;
  const int16_t* w = plan.bank[(position >> 12) & 15];
  int32_t sum = 0;
  for (int k = 0; k < 4; ++k) {
    int64_t i = m - 1 + k;
    i = i < 0 ? 0 : (i > plan.srcWidth - 1 ? plan.srcWidth - 1 : i);
    sum += w[k] * src[i];
  }
  sum >>= 8;
  return static_cast<uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
}

void ScaleHorizontalRow_AVX2(const uint8_t* src, uint8_t* dst, const HorizontalPlan& plan) {
  if (plan.blocks.empty()) {
    for (int32_t n = 0; n < plan.dstWidth; ++n)
      dst[n] = EdgeColumn(src, plan, n);
    return;
  }
  for (int32_t n = 0; n < plan.middleStart; ++n)
    dst[n] = EdgeColumn(src, plan, n);
  for (const HorizontalPlan::Block& block : plan.blocks) {
    __m256i sums[4];
    for (int q = 0; q < 4; ++q) {
      const HorizontalPlan::Quad& quad = block.quads[q];
      const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(src + quad.base[0])),
                                                Load128(src + quad.base[1]), 1);
      const __m256i low = _mm256_madd_epi16(_mm256_shuffle_epi8(v, Load256(quad.shuffle[0])),
                                            Load256(quad.weights[0]));
      const __m256i high = _mm256_madd_epi16(_mm256_shuffle_epi8(v, Load256(quad.shuffle[1])),
                                             Load256(quad.weights[1]));
      sums[q] = _mm256_srai_epi32(_mm256_add_epi32(low, high), 8);
    }
    Store256(dst + block.column, _mm256_packus_epi16(_mm256_packs_epi32(sums[0], sums[1]),
                                                     _mm256_packs_epi32(sums[2], sums[3])));
  }
  for (int32_t n = plan.middleEnd; n < plan.dstWidth; ++n)
    dst[n] = EdgeColumn(src, plan, n);
}

}  // namespace

const PictureRows kAvx2Rows = {
    YuvsToLumaRow_AVX2,
    YuvsToPlanarRow_AVX2,
    PackYuy2Row_AVX2,
    {PackRgbRow_AVX2<kRgb565>, PackRgbRow_AVX2<kRgb555>, PackRgbRow_AVX2<kRgb24>,
     PackRgbRow_AVX2<kRgb32>},
    {YuvsToRgbRow_AVX2<kRgb565>, YuvsToRgbRow_AVX2<kRgb555>, YuvsToRgbRow_AVX2<kRgb24>,
     YuvsToRgbRow_AVX2<kRgb32>},
    {YuvsToRgbRowPair_AVX2<kRgb565>, YuvsToRgbRowPair_AVX2<kRgb555>, YuvsToRgbRowPair_AVX2<kRgb24>,
     YuvsToRgbRowPair_AVX2<kRgb32>},
    ScaleHorizontalRow_AVX2,
    ScaleVerticalRow_AVX2,
    CopyBlock_SSE2,
    "avx2",
};

}  // namespace tarvilo
