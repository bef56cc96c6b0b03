// Row functions of the picture pipeline: one plain reference set and fast sets that give the
// same bytes. The set is chosen once per configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvilo {

// The four RGB layouts, in the order of their output format codes 2 ... 5.
enum RgbLayout { kRgb565 = 0, kRgb555 = 1, kRgb24 = 2, kRgb32 = 3, kRgbLayoutCount = 4 };

inline constexpr int kRgbBytesPerPixel[kRgbLayoutCount] = {2, 2, 3, 4};

// One horizontal resampling of a plane row: srcWidth samples to dstWidth samples with a 16.16
// step and a 16 x 4 weight table, with what a fast row needs to compute the columns away from
// the edges 32 at a time.
struct HorizontalPlan {
  int32_t srcWidth = 0;
  int32_t dstWidth = 0;
  int32_t step = 0;
  const int16_t (*bank)[4] = nullptr;

  // Columns [middleStart, middleEnd) have every tap inside the row; the others repeat edge
  // samples. Blocks of 32 columns cover the middle (the last block may overlap the one before
  // it); without blocks (very large reductions) every column is computed by the rule.
  int32_t middleStart = 0;
  int32_t middleEnd = 0;
  struct Quad {              // four columns per 128-bit lane, lane 1 sixteen columns on
    int32_t base[2];         // first source byte each lane loads (16 bytes)
    uint8_t shuffle[2][32];  // source bytes to 16-bit lanes for taps 0-1 and taps 2-3
    int16_t weights[2][16];  // the matching weight pairs
  };
  struct Block {
    int32_t column;  // first output column
    Quad quads[4];
  };
  std::vector<Block> blocks;
};

struct PictureRows {
  // 'yuvs' (Y0 U Y1 V) row to luma: y[x] = src[2x] for x < width.
  void (*yuvsToLuma)(const uint8_t* src, uint8_t* y, int width);
  // Luma as above, plus u[c] = src[4c + 1], v[c] = src[4c + 3] for c < width / 2.
  void (*yuvsToPlanar)(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width);
  // Planar row to YUY2: pairs j < width / 2.
  void (*packYuy2)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width);
  // Planar row to RGB (pixel x uses chroma x / 2), every pixel x < width.
  void (*packRgb[kRgbLayoutCount])(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                   uint8_t* dst, int width);
  // Unpacking and packing in one: luma from lumaSrc, chroma from chromaSrc (both 'yuvs'
  // rows), even width. Same bytes as yuvsToPlanar followed by packRgb.
  void (*yuvsToRgb[kRgbLayoutCount])(const uint8_t* lumaSrc, const uint8_t* chromaSrc, uint8_t* dst,
                                     int width);
  // Both rows of a pair: the even row's chroma serves both. Same bytes as two yuvsToRgb calls.
  void (*yuvsToRgbPair[kRgbLayoutCount])(const uint8_t* even, const uint8_t* odd, uint8_t* dstEven,
                                         uint8_t* dstOdd, int width);
  // Horizontal pass of the scaler into dst (plan.dstWidth bytes).
  void (*scaleHorizontal)(const uint8_t* src, uint8_t* dst, const HorizontalPlan& plan);
  // Vertical pass: four rows at rows, rows + pitch, ... combined with four weights.
  void (*scaleVertical)(const uint8_t* rows, ptrdiff_t pitch, uint8_t* dst, int width,
                        const int16_t* weights);
  // bytes from src to dst (not overlapping), for a block that is read again only after much
  // other memory (a whole picture waiting in the frame queue): the fast sets store around
  // the caches, so the copy neither reads the target in first nor pushes out what the other
  // threads work on. Callable from any thread.
  void (*copyBlock)(uint8_t* dst, const uint8_t* src, size_t bytes);
  const char* name;
};

enum class RowSet { kReference, kSse2, kAvx2, kAvx512 };

// The set for a given kind, or nullptr when this CPU cannot run it.
const PictureRows* RowsFor(RowSet set);

// The set a new configuration uses: the best the CPU runs, or the reference set when
// TARVILO_PICTURE_REFERENCE=1 is set in the environment (read once) or forced below.
const PictureRows& ChoosePictureRows();
void ForceReferencePictureRows(bool force);
bool ReferencePictureRowsForced();

extern const PictureRows kReferenceRows;
extern const PictureRows kSse2Rows;
extern const PictureRows kAvx2Rows;
extern const PictureRows kAvx512Rows;  // the AVX2 set with wider RGB24 and RGB32 row pairs

// The AVX-512 (F, BW) rows; only for a CPU that has them.
void YuvsToRgb24RowPair_AVX512(const uint8_t* even, const uint8_t* odd, uint8_t* dstEven,
                               uint8_t* dstOdd, int width);
void YuvsToRgb32RowPair_AVX512(const uint8_t* even, const uint8_t* odd, uint8_t* dstEven,
                               uint8_t* dstOdd, int width);

// The streaming copy of the SSE2 set, which the wider sets share (a copy is bound by the
// memory, not by the width of the registers).
void CopyBlock_SSE2(uint8_t* dst, const uint8_t* src, size_t bytes);

// Computes one output column of a horizontal pass by the plain rule (edge samples repeat).
uint8_t ScaleColumn_C(const uint8_t* src, int32_t srcWidth, int64_t position,
                      const int16_t (*bank)[4]);

}  // namespace tarvilo
