// Times on the command line: seconds ("90", "2.5") or [[HH:]MM:]SS[.frac] ("1:30",
// "01:02:03.25"), read exactly into 100-ns units.
#pragma once

#include <cstdint>
#include <string>

namespace tarvilo {

// False, with *reason set, for anything that is not such a time: empty text, a sign, an
// exponent, minutes or seconds of 60 and more after a colon, a time that does not fit in
// 100-ns units of 64 bits. Digits of the fraction past the seventh are dropped (toward zero).
bool ParseTime(const std::string& text, int64_t* units100ns, std::string* reason);

}  // namespace tarvilo
