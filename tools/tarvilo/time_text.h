// Times on the command line: seconds ("90", "2.5") or [[HH:]MM:]SS[.frac] ("1:30",
// "01:02:03.25"), read exactly into 100-ns units; and rates and ratios as text.
#pragma once

#include <cstdint>
#include <string>

namespace tarvilo {

// False, with *reason set, for anything that is not such a time: empty text, a sign, an
// exponent, minutes or seconds of 60 and more after a colon, a time that does not fit in
// 100-ns units of 64 bits. Digits of the fraction past the seventh are dropped (toward zero).
bool ParseTime(const std::string& text, int64_t* units100ns, std::string* reason);

// "a/b" of the fraction num/den reduced; "0/1" when den is 0.
std::string Fraction(int64_t numerator, int64_t denominator, char separator = '/');

}  // namespace tarvilo
