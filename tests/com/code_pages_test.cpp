// UTF-8 <-> UTF-16 with the platform's size conventions.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

// 65001 is CP_UTF8, which is why the tests may pass CP_ACP and expect UTF-8 conversion.
TEST(CodePages, AnsiCodePageIsUtf8) {
  EXPECT_EQ(GetACP(), 65001u);
}

TEST(CodePages, RoundTripsEveryPlaneWithSizeConventions) {
  // ASCII, Latin-1, a CJK character and a character outside the basic plane (a pair).
  const std::string utf8 = "a\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x8E\xAC";
  // Five units, as the last character takes the pair D83C DFAC; the UTF-8 form takes 1 + 2 + 3 + 4
  // = 10 bytes.
  const std::u16string utf16 = u"a\u00E9\u6F22\U0001F3AC";
  const int bytes = static_cast<int>(utf8.size());

  // Explicit length: no terminator counted or written.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), bytes, nullptr, 0), 5);
  // -1: the terminator is part of the text.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, utf8.c_str(), -1, nullptr, 0), 6);
  WCHAR wide[8] = {};
  // The capacity counts units, not bytes, and the result of 6 includes the terminator.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide, 8), 6);
  EXPECT_EQ(std::u16string(wide), utf16);

  // With no buffer the call only measures: 10 bytes of text and the terminator make 11.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr), bytes + 1);
  char narrow[16] = {};
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, 16, nullptr, nullptr), bytes + 1);
  EXPECT_EQ(std::string(narrow), utf8);

  // Clears the error so that the code read below must come from the failing call.
  SetLastError(0);
  // Six units are needed. A capacity of 5 leaves index 5 alone, so the terminator written there
  // earlier still ends `wide` for the next call.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide, 5), 0);  // one too few
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The capacity of 10 would hold the text but not its terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, bytes, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// Fixes how many replacements malformed input gives. A cut sequence that began correctly counts
// once, so E6 BC gives one; where the second byte can't follow the lead, as in ED A0 80, each byte
// counts by itself and gives three.
TEST(CodePages, InvalidUtf8BecomesReplacementOrFailsWhenStrict) {
  struct Case {
    const char* comment;
    std::string input;
    std::u16string lenient;
  } cases[] = {
      {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"truncated three-byte sequence: one replacement", "a\xE6\xBCz", u"a\uFFFDz"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut at the end", "ok\xF0\x9F", u"ok\uFFFD"},
  };
  for (const Case& c : cases) {
    WCHAR out[16] = {};
    const int bytes = static_cast<int>(c.input.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, c.input.data(), bytes, out, 16);
    // The explicit length means no terminator is counted, so `n` is exactly the length of the
    // text.
    EXPECT_EQ(std::u16string(out, static_cast<size_t>(n)), c.lenient) << c.comment;
    SetLastError(0);
    // The same bytes in strict mode must fail as a whole, even where valid characters come first.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.input.data(), bytes, out, 16), 0)
        << c.comment;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << c.comment;
  }
}

TEST(CodePages, UnpairedSurrogatesBecomeReplacementOrFailWhenStrict) {
  const WCHAR loneHigh[] = {u'a', 0xD83C, u'b', 0};
  char out[16] = {};
  // 1 byte for each letter, 3 for U+FFFD and 1 for the terminator make 6.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, loneHigh, -1, out, 16, nullptr, nullptr), 6);
  // The literal is split because `b` is a hexadecimal digit and would otherwise be read as part of
  // the \xBD escape.
  EXPECT_EQ(std::string(out),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, loneHigh, -1, out, 16, nullptr, nullptr),
      0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

// Keeps a call's result together with its error, since the next call may replace the thread's last
// error.
struct Outcome {
  int result;
  DWORD error;
};
// Takes the last error right after the call it follows.
Outcome Of(int result) {
  return {result, GetLastError()};
}

// The table makes its calls while it is being initialised, in order, and each `Of` saves the error
// before the next row's call. Reading the error in the loop instead would show only what the last
// call left.
TEST(CodePages, BadArgumentsAreRefused) {
  // Four units or bytes are ample for one letter, so no row fails merely for lack of room.
  WCHAR wide[4];
  char narrow[4];
  BOOL used = FALSE;
  struct Case {
    const char* comment;
    Outcome outcome;
    DWORD error;
  } cases[] = {
      {"zero length", Of(MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 4)),
       ERROR_INVALID_PARAMETER},
      {"no text", Of(MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, wide, 4)),
       ERROR_INVALID_PARAMETER},
      {"unknown page", Of(MultiByteToWideChar(1252, 0, "a", 1, wide, 4)), ERROR_INVALID_PARAMETER},
      {"unknown flag", Of(MultiByteToWideChar(CP_UTF8, 0x1, "a", 1, wide, 4)), ERROR_INVALID_FLAGS},
      {"default char for UTF-8",
       Of(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, nullptr, &used)),
       ERROR_INVALID_PARAMETER},
      {"negative capacity",
       Of(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, -2, nullptr, nullptr)),
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.outcome.result, 0) << c.comment;
    EXPECT_EQ(c.outcome.error, c.error) << c.comment;
  }
}

}  // namespace
