// Separable bicubic resizer of PlanarPictures: a horizontal pass into a ring of rows, then a
// vertical pass over the four newest rows.
#pragma once

#include <cstdint>
#include <memory>

#include "picture/coefficient_bank.h"
#include "picture/planar_picture.h"
#include "picture/rows.h"

namespace tarvilo {

// Most row rings one scaler holds (threads that scale one target at once).
inline constexpr int32_t kMaxScalerRings = 64;

// Everything is set once in Create. Each thread that scales at once needs a row ring of its
// own: ScaleRows takes the ring's index (0 ... ringCount - 1 given to Create), and two calls
// with different rings may run at once on different rows of one target.
class PictureScaler {
 public:
  // crop-bottom / crop-right (0 or 1): the last source row / column is not used. Returns
  // nullptr when a size is outside 1 ... kMaxPictureSide, a crop leaves no source, or memory
  // runs out.
  static std::unique_ptr<PictureScaler> Create(int32_t targetWidth, int32_t targetHeight,
                                               int32_t sourceWidth, int32_t sourceHeight,
                                               int32_t cropBottom, int32_t cropRight,
                                               const PictureRows& rows, int32_t ringCount = 1);

  // Fills all three planes of target from source. Returns false, writing nothing, when the
  // pictures do not have the sizes given at creation.
  bool Scale(PlanarPicture& target, const PlanarPicture& source);
  // Fills the target's luma rows firstRow ... endRow - 1 and its chroma rows firstRow / 2 ...
  // endRow / 2 - 1 (an odd target height has no chroma row for its last luma row), with row
  // ring `ring`. firstRow is even; the rows are the same bytes as Scale gives them. False as for
  // Scale, or for rows or a ring outside the scaler's.
  bool ScaleRows(PlanarPicture& target, const PlanarPicture& source, int32_t firstRow,
                 int32_t endRow, int32_t ring);

  int32_t sourceWidth() const { return sourceWidth_; }
  int32_t sourceHeight() const { return sourceHeight_; }
  int32_t targetWidth() const { return targetWidth_; }
  int32_t targetHeight() const { return targetHeight_; }
  int32_t ringCount() const { return ringCount_; }
  int32_t horizontalStep() const { return horizontalStep_; }
  int32_t verticalStep() const { return verticalStep_; }
  const CoefficientBank& horizontalBank() const { return horizontalBank_; }
  const CoefficientBank& verticalBank() const { return verticalBank_; }
  int32_t cropBottom() const { return cropBottom_; }
  int32_t cropRight() const { return cropRight_; }

 private:
  PictureScaler() = default;
  // Target rows firstRow ... endRow - 1 of one plane.
  void ScalePlane(const uint8_t* src, int32_t srcPitch, int32_t srcHeight, uint8_t* dst,
                  int32_t dstPitch, int32_t firstRow, int32_t endRow, const HorizontalPlan& plan,
                  uint8_t* ring);

  int32_t sourceWidth_ = 0, sourceHeight_ = 0;
  int32_t targetWidth_ = 0, targetHeight_ = 0;
  int32_t cropBottom_ = 0, cropRight_ = 0;
  int32_t horizontalStep_ = 0;  // 16.16: used source width * 65536 / target width
  int32_t verticalStep_ = 0;    // 16.16: used source height * 65536 / target height
  CoefficientBank horizontalBank_;
  CoefficientBank verticalBank_;
  HorizontalPlan lumaPlan_;    // used source width -> target width
  HorizontalPlan chromaPlan_;  // both widths halved
  ZeroedBytes rowRings_;       // ringCount_ rings of 20 rows of target width bytes
  int32_t ringCount_ = 0;
  const PictureRows* rows_ = nullptr;
};

// Fills plan for srcWidth -> dstWidth; returns false when memory runs out.
[[nodiscard]] bool BuildHorizontalPlan(HorizontalPlan& plan, int32_t srcWidth, int32_t dstWidth,
                                       int32_t step, const CoefficientBank& bank);

}  // namespace tarvilo
