// Bicubic (Catmull-Rom) weights for 16 sub-sample phases.
#pragma once

#include <cstdint>

namespace tarvilo {

inline constexpr int kBankPhases = 16;
inline constexpr int kBankTaps = 4;

// Row p holds the weights for the sub-sample offset p/16; weight k applies to the sample at
// offset k - 1 from the one at or before the position. Every row sums to exactly 256.
struct CoefficientBank {
  int16_t weights[kBankPhases][kBankTaps] = {};

  // ratio: target size / used source size; enlargements use the kernel's natural width (1).
  static CoefficientBank Build(double ratio);
};

// Keys cubic convolution with a = -0.5.
double CubicKernel(double t);

}  // namespace tarvilo
