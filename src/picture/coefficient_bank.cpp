#include "picture/coefficient_bank.h"

#include <cmath>

namespace tarvilo {

double CubicKernel(double t) {
  const double a = std::fabs(t);
  if (a < 1.0)
    return 1.5 * a * a * a - 2.5 * a * a + 1.0;
  return -0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0;
}

CoefficientBank CoefficientBank::Build(double ratio) {
  if (ratio > 1.0)
    ratio = 1.0;
  CoefficientBank bank;
  for (int p = 0; p < kBankPhases; ++p) {
    double k[kBankTaps];
    double sum = 0.0;
    for (int tap = 0; tap < kBankTaps; ++tap) {
      const double t = ((tap - 1) - p / 16.0) * ratio;
      k[tap] = CubicKernel(t);
      sum += k[tap];
    }
    // A running carry hands each tap's rounding error to the next, so the row sums to 256.
    double carry = 0.0;
    for (int tap = 0; tap < kBankTaps; ++tap) {
      const double x = 256.0 * k[tap] / sum + carry;
      const double weight = std::round(x);  // halves away from zero
      carry = x - weight;
      bank.weights[p][tap] = static_cast<int16_t>(weight);
    }
  }
  return bank;
}

}  // namespace tarvilo
