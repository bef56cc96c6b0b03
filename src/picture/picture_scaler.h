// Separable bicubic resizer of PlanarPictures: a horizontal pass into a ring of rows, then a
// vertical pass over the four newest rows.
#pragma once

#include <cstdint>
#include <memory>

#include "picture/coefficient_bank.h"
#include "picture/planar_picture.h"
#include "picture/rows.h"

namespace tarvilo {

// Not reentrant (the row ring is reused for every plane); one scaler serves one pin's streaming
// thread. Everything is set once in Create.
class PictureScaler {
 public:
  // crop-bottom / crop-right (0 or 1): the last source row / column is not used. Returns
  // nullptr when a size is outside 1 ... kMaxPictureSide, a crop leaves no source, or memory
  // runs out.
  static std::unique_ptr<PictureScaler> Create(int32_t targetWidth, int32_t targetHeight,
                                               int32_t sourceWidth, int32_t sourceHeight,
                                               int32_t cropBottom, int32_t cropRight,
                                               const PictureRows& rows);

  // Fills all three planes of target from source. Returns false, writing nothing, when the
  // pictures do not have the sizes given at creation.
  bool Scale(PlanarPicture& target, const PlanarPicture& source);

  int32_t horizontalStep() const { return horizontalStep_; }
  int32_t verticalStep() const { return verticalStep_; }
  const CoefficientBank& horizontalBank() const { return horizontalBank_; }
  const CoefficientBank& verticalBank() const { return verticalBank_; }
  int32_t cropBottom() const { return cropBottom_; }
  int32_t cropRight() const { return cropRight_; }

 private:
  PictureScaler() = default;
  void ScalePlane(const uint8_t* src, int32_t srcPitch, int32_t srcHeight, uint8_t* dst,
                  int32_t dstPitch, int32_t dstHeight, const HorizontalPlan& plan);

  int32_t sourceWidth_ = 0, sourceHeight_ = 0;
  int32_t targetWidth_ = 0, targetHeight_ = 0;
  int32_t cropBottom_ = 0, cropRight_ = 0;
  int32_t horizontalStep_ = 0;  // 16.16: used source width * 65536 / target width
  int32_t verticalStep_ = 0;    // 16.16: used source height * 65536 / target height
  CoefficientBank horizontalBank_;
  CoefficientBank verticalBank_;
  HorizontalPlan lumaPlan_;             // used source width -> target width
  HorizontalPlan chromaPlan_;           // both widths halved
  std::unique_ptr<uint8_t[]> rowRing_;  // 20 rows of target width bytes
  const PictureRows* rows_ = nullptr;
};

// Fills plan for srcWidth -> dstWidth; returns false when memory runs out.
[[nodiscard]] bool BuildHorizontalPlan(HorizontalPlan& plan, int32_t srcWidth, int32_t dstWidth,
                                       int32_t step, const CoefficientBank& bank);

}  // namespace tarvilo
