// The movie probe of the Windows host: it is built without FFmpeg, so it knows nothing beyond
// what the filter reads (empty objects, as for a file FFmpeg cannot read).
#include <numeric>

#include "movie_probe.h"

namespace tarvilo {

MovieProbe ProbeMovie(const std::string&) {
  return {};
}

std::string Fraction(int64_t numerator, int64_t denominator, char separator) {
  if (denominator == 0) {
    return std::string("0") + separator + "1";
  }
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  const int64_t divisor = std::gcd(numerator < 0 ? -numerator : numerator, denominator);
  if (divisor > 1) {
    numerator /= divisor;
    denominator /= divisor;
  }
  return std::to_string(numerator) + separator + std::to_string(denominator);
}

}  // namespace tarvilo
