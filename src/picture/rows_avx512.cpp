// Rows for AVX-512 (F and BW): the RGB32 and RGB24 pairs of rows straight from the 'yuvs'
// picture, 32 pixels a block. The arithmetic is the AVX2 rows' (exact 32-bit sums of 16-bit
// samples and factors, taken eight times over so that the high half of each sum is the result),
// so the bytes are the reference rows'. Only the entry points below are built for AVX-512; the
// set that uses them is put together in row_choice.cpp, which is built for the baseline.
#include <immintrin.h>

#include <cstring>

#include "picture/colour_tables.h"
#include "picture/rows.h"

namespace tarvilo {

namespace {

#define PICTURE_INLINE inline __attribute__((always_inline))

constexpr int kBlockPixels = 32;

struct Channels {
  __m512i b, g, r;  // 16-bit per pixel, unclamped
};

struct ChromaTerms {
  __m512i cb, cg, cr;
};

// Each 32-bit lane holds one pair's sum; the high halves of the two pixels' sums side by side.
PICTURE_INLINE __m512i JoinPair(__m512i first, __m512i second) {
  return _mm512_mask_blend_epi16(0xAAAAAAAAu, _mm512_srli_epi32(first, 16), second);
}

// cs: (U - 128) * 8 and (V - 128) * 8 per pair.
PICTURE_INLINE ChromaTerms ScaledChroma(__m512i cs) {
  return {_mm512_madd_epi16(cs, _mm512_set1_epi32(kUToBlueFactor)),
          _mm512_madd_epi16(cs, _mm512_set1_epi32(kUToGreenFactor | (kVToGreenFactor << 16))),
          _mm512_madd_epi16(cs, _mm512_set1_epi32(kVToRedFactor << 16))};
}

// ys: (Y - 16) * 8 per pixel.
PICTURE_INLINE Channels ScaledLuma(__m512i ys, const ChromaTerms& c) {
  const __m512i t0 = _mm512_madd_epi16(ys, _mm512_set1_epi32(kLumaFactor));
  const __m512i t1 = _mm512_madd_epi16(ys, _mm512_set1_epi32(kLumaFactor << 16));
  return {JoinPair(_mm512_add_epi32(t0, c.cb), _mm512_add_epi32(t1, c.cb)),
          JoinPair(_mm512_sub_epi32(t0, c.cg), _mm512_sub_epi32(t1, c.cg)),
          JoinPair(_mm512_add_epi32(t0, c.cr), _mm512_add_epi32(t1, c.cr))};
}

// B, G, R, 0 bytes of 32 pixels in memory order: pixels 0-15 in *first, 16-31 in *second.
PICTURE_INLINE void Bgr0(const Channels& c, __m512i* first, __m512i* second) {
  const __m512i br = _mm512_packus_epi16(c.b, c.r);
  const __m512i gz = _mm512_packus_epi16(c.g, _mm512_setzero_si512());
  const __m512i bg = _mm512_unpacklo_epi8(br, gz);
  const __m512i rz = _mm512_unpackhi_epi8(br, gz);
  // Each 128-bit lane k holds pixels 8k ... 8k + 7: the first four in lo, the last four in hi.
  const __m512i lo = _mm512_unpacklo_epi16(bg, rz);
  const __m512i hi = _mm512_unpackhi_epi16(bg, rz);
  *first = _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), hi);
  *second = _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), hi);
}

// Sixteen B, G, R, 0 pixels to 48 bytes of B, G, R.
PICTURE_INLINE void Store24(uint8_t* dst, __m512i bgr0) {
  const __m512i drop =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  const __m512i packed = _mm512_permutexvar_epi32(
      _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15),
      _mm512_shuffle_epi8(bgr0, drop));
  _mm512_mask_storeu_epi8(dst, (__mmask64(1) << 48) - 1, packed);
}

template <int kBpp>
PICTURE_INLINE void Emit(const Channels& c, uint8_t* dst) {
  __m512i first, second;
  Bgr0(c, &first, &second);
  if constexpr (kBpp == 4) {
    _mm512_storeu_si512(dst, first);
    _mm512_storeu_si512(dst + 64, second);
  } else {
    Store24(dst, first);
    Store24(dst + 48, second);
  }
}

// One block of both rows: the even row's chroma serves both.
template <int kBpp>
PICTURE_INLINE void PairBlock(const uint8_t* even, const uint8_t* odd, uint8_t* dstEven,
                              uint8_t* dstOdd) {
  const __m512i a = _mm512_loadu_si512(even);
  const __m512i b = _mm512_loadu_si512(odd);
  // maddubs picks the luma (even) or chroma (odd) bytes of each pair of bytes, times 8.
  const __m512i lumaTimes8 = _mm512_set1_epi16(0x0008), chromaTimes8 = _mm512_set1_epi16(0x0800);
  const ChromaTerms chroma = ScaledChroma(
      _mm512_sub_epi16(_mm512_maddubs_epi16(a, chromaTimes8), _mm512_set1_epi16(128 * 8)));
  const __m512i bias = _mm512_set1_epi16(16 * 8);
  Emit<kBpp>(ScaledLuma(_mm512_sub_epi16(_mm512_maddubs_epi16(a, lumaTimes8), bias), chroma),
             dstEven);
  Emit<kBpp>(ScaledLuma(_mm512_sub_epi16(_mm512_maddubs_epi16(b, lumaTimes8), bias), chroma),
             dstOdd);
}

template <int kBpp>
void RowPair(const uint8_t* even, const uint8_t* odd, uint8_t* dstEven, uint8_t* dstOdd,
             int width) {
  width &= ~1;
  int x = 0;
  for (; x + kBlockPixels <= width; x += kBlockPixels) {
    PairBlock<kBpp>(even + 2 * x, odd + 2 * x, dstEven + kBpp * x, dstOdd + kBpp * x);
  }
  if (x < width) {
    // The last pixels through a small padded copy: every pixel stands on its own here.
    const int rest = width - x;
    alignas(64) uint8_t te[2 * kBlockPixels] = {}, to[2 * kBlockPixels] = {};
    alignas(64) uint8_t oe[kBpp * kBlockPixels], oo[kBpp * kBlockPixels];
    std::memcpy(te, even + 2 * x, 2 * size_t(rest));
    std::memcpy(to, odd + 2 * x, 2 * size_t(rest));
    PairBlock<kBpp>(te, to, oe, oo);
    std::memcpy(dstEven + kBpp * x, oe, size_t(kBpp) * rest);
    std::memcpy(dstOdd + kBpp * x, oo, size_t(kBpp) * rest);
  }
}

}  // namespace

void YuvsToRgb24RowPair_AVX512(const uint8_t* even, const uint8_t* odd, uint8_t* dstEven,
                               uint8_t* dstOdd, int width) {
  RowPair<3>(even, odd, dstEven, dstOdd, width);
}

void YuvsToRgb32RowPair_AVX512(const uint8_t* even, const uint8_t* odd, uint8_t* dstEven,
                               uint8_t* dstOdd, int width) {
  RowPair<4>(even, odd, dstEven, dstOdd, width);
}

}  // namespace tarvilo
