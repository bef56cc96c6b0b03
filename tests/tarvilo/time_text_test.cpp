// Times as the command line writes them, read exactly into 100-ns units or refused.
#include "time_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using tarvilo::ParseTime;

TEST(TimeText, ReadsSecondsAndClockTimesExactly) {
  const struct {
    const char* text;
    int64_t units;
  } cases[] = {
      {"0", 0},
      {"12", 120000000},
      {"2.5", 25000000},
      {"0.0000001", 1},
      {"0.00000019", 1},  // past the seventh digit: toward zero
      {"90", 900000000},  // seconds alone may pass 59
      {"1:30", 900000000},
      {"01:02:03.25", 37232500000},
      {"100:00:00", 3600000000000},  // hours alone are open-ended
      {"0:00:00.5", 5000000},
      {"922337203685.4775807", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t units = -1;
    std::string reason;
    ASSERT_TRUE(ParseTime(c.text, &units, &reason)) << reason;
    EXPECT_EQ(units, c.units);
  }
}

TEST(TimeText, RefusesWhatIsNotATimeOrDoesNotFit) {
  const char* refused[] = {
      "",                      // empty
      "-1",                    // a sign
      "+1",                    //
      "1e300",                 // exponents: no float ever reaches an integer unchecked
      "inf",                   //
      "nan",                   //
      " 1",                    // spaces
      "1.",                    // a point without digits
      ".5",                    //
      "1.2.3",                 //
      "1:60",                  // clock fields run 00-59
      "1:2:60.0",              //
      "1:123",                 // two digits at most after a colon
      "1::2",                  //
      ":5",                    //
      "1:2:3:4",               // three fields at most
      "922337203685.4775808",  // one unit past 64 bits
      "99999999999999999999",  // past 64 bits as digits
      "2562047788015216:00:00",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    int64_t units = 7;
    std::string reason;
    EXPECT_FALSE(ParseTime(text, &units, &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(units, 7);  // untouched
  }
}

}  // namespace
