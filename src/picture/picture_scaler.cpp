/*
 * Resamples the three planes of a picture with four taps per sample in each direction, at 16.16
 * fixed-point positions. Create works out the steps, weight banks and column plans once, and
 * scaling then only reads them. ScaleRows runs the planes one after another through one ring.
 * ScalePlane walks down the target rows, filters source rows into the ring as they are needed and
 * blends the newest four into each target row. The ring is the only scaler state written while
 * scaling.
 */
#include "picture/picture_scaler.h"
#include "byte_block.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tarvilo {

namespace {

constexpr int kRingRows = 20;
constexpr int kRingFirst = 4;    // filtered rows go to ring rows 4 ... 19, cyclically
constexpr int kRingMirror = 16;  // rows 16 ... 19 are mirrored to 0 ... 3
constexpr int kBlockColumns = 32;

// The product is formed in 64 bits and the quotient rounds down, so n * step never passes the
// exact position. For 640 to 320 the step is 131072, or 2.0.
int32_t StepFor(int32_t usedSource, int32_t target) {
  return static_cast<int32_t>((int64_t{usedSource} * 65536) / target);
}

}  // namespace

// Splits the columns into head, middle and tail, then precomputes shuffles and weights for blocks
// of 32 middle columns. For 640 to 320, column n reads from 2n - 1 to 2n + 2, so the middle is 1
// ... 318. An empty block list is still a valid plan; false means only that memory ran out.
bool BuildHorizontalPlan(HorizontalPlan& plan, int32_t srcWidth, int32_t dstWidth, int32_t step,
                         const CoefficientBank& bank) {
  plan.srcWidth = srcWidth;
  plan.dstWidth = dstWidth;
  plan.step = step;
  plan.bank = bank.weights;
  plan.blocks.clear();
  plan.middleStart = plan.middleEnd = 0;
  if (srcWidth < 1 || dstWidth < 1)
    return true;
  auto sourceIndex = [&](int64_t n) { return (n * step) >> 16; };
  auto phaseOf = [&](int64_t n) { return static_cast<int>(((n * step) >> 12) & 15); };
  // The head: columns whose first tap lies before the row; the tail: columns whose last tap
  // lies beyond it.
  int32_t start = 0;
  while (start < dstWidth && sourceIndex(start) < 1)
    ++start;
  int32_t end = start;
  while (end < dstWidth && sourceIndex(end) + 2 <= srcWidth - 1)
    ++end;
  plan.middleStart = start;
  plan.middleEnd = end;
  // A row under 16 samples has no room for a 16-byte load. The 32-column minimum also guarantees
  // that columns is not empty when back() is called below.
  if (end - start < kBlockColumns || srcWidth < 16)
    return true;

  auto makeBlock = [&](int32_t n0, HorizontalPlan::Block& block) {
    std::memset(&block, 0, sizeof block);
    block.column = n0;
    for (int q = 0; q < 4; ++q) {
      for (int lane = 0; lane < 2; ++lane) {
        // Quad q holds columns n0 + 4q ... n0 + 4q + 3 in lane 0 and the four columns 16 further
        // on in lane 1.
        const int64_t first = n0 + 16 * lane + 4 * q;
        const int64_t lowTap = sourceIndex(first) - 1, highTap = sourceIndex(first + 3) + 2;
        // The lane's 16 bytes start at its first tap, or earlier near the end of the row.
        const int64_t base = std::min<int64_t>(lowTap, srcWidth - 16);
        // At step 4.0 four columns span 12 + 4 = 16 samples and just fit; at 5.0 they span 19 and
        // do not. A base pulled back to srcWidth - 16 cannot fail here, because middle taps end by
        // srcWidth - 1.
        if (highTap - base > 15)
          return false;  // taps spread too far for one load
        HorizontalPlan::Quad& quad = block.quads[q];
        quad.base[lane] = static_cast<int32_t>(base);
        for (int c = 0; c < 4; ++c) {
          const int64_t offset = sourceIndex(first + c) - 1 - base;
          for (int k = 0; k < 4; ++k) {
            // Half 0 takes taps 0 and 1, half 1 taps 2 and 3, with the two taps of a column side
            // by side. Column c = 1, tap k = 3 in lane 0 goes to half 1, element 3: shuffle bytes
            // 6 and 7, weight 3.
            const int half = k / 2, element = 2 * c + (k & 1);
            quad.shuffle[half][16 * lane + 2 * element] = static_cast<uint8_t>(offset + k);
            // A selector with its high bit set yields zero in a byte shuffle, which widens the
            // sample to 16 bits.
            quad.shuffle[half][16 * lane + 2 * element + 1] = 0x80;
            quad.weights[half][8 * lane + element] = bank.weights[phaseOf(first + c)][k];
          }
        }
      }
    }
    return true;
  };
  try {
    std::vector<int32_t> columns;
    for (int32_t n0 = start; n0 + kBlockColumns <= end; n0 += kBlockColumns)
      columns.push_back(n0);
    // The last block may overlap the one before it. With the middle 1 ... 318, blocks start at 1,
    // 33 ... 257, and a final one at 287 covers the rest.
    if (columns.back() + kBlockColumns < end)
      columns.push_back(end - kBlockColumns);
    plan.blocks.resize(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!makeBlock(columns[i], plan.blocks[i])) {
        // One block that does not fit drops them all, so a plan has either every block or none.
        plan.blocks.clear();
        return true;
      }
    }
  } catch (const std::bad_alloc&) {
    plan.blocks.clear();
    return false;
  }
  return true;
}

std::unique_ptr<PictureScaler> PictureScaler::Create(int32_t targetWidth, int32_t targetHeight,
                                                     int32_t sourceWidth, int32_t sourceHeight,
                                                     int32_t cropBottom, int32_t cropRight,
                                                     const PictureRows& rows, int32_t ringCount) {
  auto inRange = [](int32_t side) { return side >= 1 && side <= kMaxPictureSide; };
  if (!inRange(targetWidth) || !inRange(targetHeight) || !inRange(sourceWidth) ||
      !inRange(sourceHeight)) {
    return nullptr;
  }
  cropBottom = cropBottom ? 1 : 0;
  cropRight = cropRight ? 1 : 0;
  const int32_t usedWidth = sourceWidth - cropRight;
  const int32_t usedHeight = sourceHeight - cropBottom;
  if (usedWidth < 1 || usedHeight < 1 || ringCount < 1 || ringCount > kMaxScalerRings)
    return nullptr;

  std::unique_ptr<PictureScaler> scaler(new (std::nothrow) PictureScaler);
  if (!scaler)
    return nullptr;
  PictureScaler& s = *scaler;
  s.sourceWidth_ = sourceWidth;
  s.sourceHeight_ = sourceHeight;
  s.targetWidth_ = targetWidth;
  s.targetHeight_ = targetHeight;
  s.cropBottom_ = cropBottom;
  s.cropRight_ = cropRight;
  s.horizontalStep_ = StepFor(usedWidth, targetWidth);
  s.verticalStep_ = StepFor(usedHeight, targetHeight);
  s.horizontalBank_ = CoefficientBank::Build(static_cast<double>(targetWidth) / usedWidth);
  s.verticalBank_ = CoefficientBank::Build(static_cast<double>(targetHeight) / usedHeight);
  // Only the address is kept, so rows must outlive the scaler.
  s.rows_ = &rows;
  // Both plans read the horizontal bank, so it has to be built first. Chroma uses the luma step
  // even when halving an odd width changes the ratio slightly.
  if (!BuildHorizontalPlan(s.lumaPlan_, usedWidth, targetWidth, s.horizontalStep_,
                           s.horizontalBank_) ||
      !BuildHorizontalPlan(s.chromaPlan_, usedWidth >> 1, targetWidth >> 1, s.horizontalStep_,
                           s.horizontalBank_)) {
    return nullptr;
  }
  s.rowRings_ = NewZeroedBytes(size_t{kRingRows} * targetWidth * ringCount);
  if (!s.rowRings_)
    return nullptr;
  s.ringCount_ = ringCount;
  return scaler;
}

bool PictureScaler::Scale(PlanarPicture& target, const PlanarPicture& source) {
  return ScaleRows(target, source, 0, targetHeight_, 0);
}

bool PictureScaler::ScaleRows(PlanarPicture& target, const PlanarPicture& source, int32_t firstRow,
                              int32_t endRow, int32_t ringIndex) {
  if (target.width != targetWidth_ || target.height != targetHeight_ ||
      source.width != sourceWidth_ || source.height != sourceHeight_ || !target.IsAllocated() ||
      !source.IsAllocated() || firstRow < 0 || (firstRow & 1) != 0 || endRow < firstRow ||
      endRow > targetHeight_ || ringIndex < 0 || ringIndex >= ringCount_) {
    return false;
  }
  // Rings lie back to back, each wide enough for luma; the narrower chroma rows reuse the same
  // ring at the same pitch.
  uint8_t* ring = rowRings_.get() + size_t{kRingRows} * targetWidth_ * ringIndex;
  const int32_t usedHeight = sourceHeight_ - cropBottom_;
  const int32_t chromaEnd = endRow >> 1;
  ScalePlane(source.yPlane, source.yPitch, usedHeight, target.yPlane, target.yPitch, firstRow,
             endRow, lumaPlan_, ring);
  ScalePlane(source.uPlane, source.uPitch, usedHeight >> 1, target.uPlane, target.uPitch,
             firstRow >> 1, chromaEnd, chromaPlan_, ring);
  ScalePlane(source.vPlane, source.vPitch, usedHeight >> 1, target.vPlane, target.vPitch,
             firstRow >> 1, chromaEnd, chromaPlan_, ring);
  return true;
}

void PictureScaler::ScalePlane(const uint8_t* src, int32_t srcPitch, int32_t srcHeight,
                               uint8_t* dst, int32_t dstPitch, int32_t firstRow, int32_t endRow,
                               const HorizontalPlan& plan, uint8_t* ring) {
  // A one-sample source chroma plane halves to nothing: there is nothing to resample from.
  if (srcHeight < 1 || plan.srcWidth < 1 || plan.dstWidth < 1 || firstRow >= endRow)
    return;
  const ptrdiff_t ringPitch = targetWidth_;
  // Rows the vertical pass never reads need no filtering; the reference rows filter every
  // row from the first one read, as the plain algorithm does. Both give the same picture.
  const bool skipUnread = rows_ != &kReferenceRows;
  // The ring starts at the first source row the first target row reads (row -1 at the top):
  // each row of the ring is filtered from its source row alone, so a run of rows that starts
  // in the middle gives the same bytes as one from the top.
  int64_t lastFiltered = ((int64_t{firstRow} * verticalStep_) >> 16) - 2;
  // One before the first ring row, so the first four filtered rows land in ring rows 4 ... 7.
  int ringRow = kRingFirst - 1;
  for (int32_t n = firstRow; n < endRow; ++n) {
    const int64_t position = int64_t{n} * verticalStep_;
    const int64_t m = position >> 16;
    // The top four fraction bits choose one of 16 weight sets. Position 0x18000 (1.5) gives m = 1
    // and phase 8, and reads source rows 0 ... 3.
    const int phase = static_cast<int>((position >> 12) & 15);
    // When enlarging, successive target rows can share m; the loop then does nothing and the ring
    // rows are used again.
    while (lastFiltered < m + 2) {
      ++lastFiltered;
      ringRow = ringRow == kRingRows - 1 ? kRingFirst : ringRow + 1;
      if (skipUnread && lastFiltered < m - 1)
        continue;
      // Taps beyond the top or bottom repeat the edge row.
      const int64_t srcRow = std::clamp<int64_t>(lastFiltered, 0, srcHeight - 1);
      uint8_t* ringLine = ring + ringRow * ringPitch;
      rows_->scaleHorizontal(src + srcRow * srcPitch, ringLine, plan);
      // The vertical pass needs four adjacent rows even after the ring wraps. With the newest row
      // in ring row 4 it reads 1 ... 4, where 1 ... 3 are the copies of 17 ... 19.
      if (ringRow >= kRingMirror) {
        std::memcpy(ring + (ringRow - kRingMirror) * ringPitch, ringLine, plan.dstWidth);
      }
    }
    rows_->scaleVertical(ring + (ringRow - 3) * ringPitch, ringPitch, dst + int64_t{n} * dstPitch,
                         plan.dstWidth, verticalBank_.weights[phase]);
  }
}

}  // namespace tarvilo
