/*
 * Turns command-line times into 100-ns units and fractions into reduced text, in integers alone,
 * so nothing passes through floating point. ParseTime splits the text at the point and the colons
 * and checks its shape, then folds the fields into seconds and adds the fraction. The steps that
 * could pass 64 bits are checked, and the result is stored only once all of them have succeeded.
 */
#include "time_text.h"

#include <limits>
#include <numeric>
#include <vector>

namespace tarvilo {

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int kFractionDigits = 7;  // 100-ns units

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A run of digits as a number; false when it does not fit in 64 bits.
bool ReadDigits(const std::string& digits, int64_t* value) {
  // An empty run comes out as 0, so ParseTime refuses empty fields before it calls this.
  int64_t result = 0;
  for (const char c : digits) {
    if (__builtin_mul_overflow(result, 10, &result) ||
        __builtin_add_overflow(result, c - '0', &result)) {
      return false;
    }
  }
  *value = result;
  return true;
}

}  // namespace

bool ParseTime(const std::string& text, int64_t* units100ns, std::string* reason) {
  const std::string syntax = "'" + text + "' is not a time (seconds, or [[HH:]MM:]SS[.frac])";
  if (text.empty()) {
    *reason = "a time cannot be empty (seconds, or [[HH:]MM:]SS[.frac])";
    return false;
  }
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // Up to three fields of digits, separated by colons: hours, minutes, seconds.
  std::vector<std::string> fields(1);
  for (const char c : whole) {
    if (c == ':') {
      fields.emplace_back();
    } else if (IsDigit(c)) {
      fields.back() += c;
    } else {
      *reason = syntax;
      return false;
    }
  }
  bool digitsOk = fields.size() <= 3;
  for (const std::string& field : fields) {
    digitsOk = digitsOk && !field.empty();
  }
  for (const char c : fraction) {
    digitsOk = digitsOk && IsDigit(c);
  }
  // "5." fails here for its empty fraction, ".5" for its empty first field.
  if (!digitsOk || (point != std::string::npos && fraction.empty())) {
    *reason = syntax;
    return false;
  }
  const std::string tooLarge = "'" + text + "' is too large a time";
  int64_t seconds = 0;
  if (!ReadDigits(fields.front(), &seconds)) {
    *reason = tooLarge;
    return false;
  }
  // The fields after the first are minutes and seconds of a clock: at most two digits, 0-59.
  for (size_t i = 1; i < fields.size(); ++i) {
    int64_t part = 0;
    if (fields[i].size() > 2 || !ReadDigits(fields[i], &part) || part >= 60) {
      *reason = "'" + text + "': minutes and seconds after a colon run from 00 to 59";
      return false;
    }
    // "1:02:03" starts at 1, becomes 1 * 60 + 2 = 62, then 62 * 60 + 3 = 3723 seconds.
    if (__builtin_mul_overflow(seconds, 60, &seconds) ||
        __builtin_add_overflow(seconds, part, &seconds)) {
      *reason = tooLarge;
      return false;
    }
  }
  int64_t units = 0;
  int64_t scale = kUnitsPerSecond / 10;
  // ".25" gives 2 * 1000000 + 5 * 100000 = 2500000 units; the seventh digit counts single units.
  for (size_t i = 0; i < fraction.size() && i < kFractionDigits; ++i, scale /= 10) {
    units += (fraction[i] - '0') * scale;
  }
  int64_t total = 0;
  if (__builtin_mul_overflow(seconds, kUnitsPerSecond, &total) ||
      __builtin_add_overflow(total, units, &total)) {
    *reason = tooLarge;
    return false;
  }
  *units100ns = total;
  return true;
}

std::string Fraction(int64_t numerator, int64_t denominator, char separator) {
  if (denominator == 0) {
    return std::string("0") + separator + "1";
  }
  // The sign moves to the numerator: 10 over -4 becomes -10 over 4, which reduces to -5/2.
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  const int64_t divisor = std::gcd(numerator < 0 ? -numerator : numerator, denominator);
  // A zero numerator has the denominator as its divisor and so comes out as 0/1.
  if (divisor > 1) {
    numerator /= divisor;
    denominator /= divisor;
  }
  return std::to_string(numerator) + separator + std::to_string(denominator);
}

}  // namespace tarvilo
