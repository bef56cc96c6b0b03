/*
 * Checks the conversion of PCM blocks to 16-bit little-endian samples in place, byte for byte. A
 * table of cases carries an input block, a conversion and the bytes it must leave; the helpers
 * build big-endian float and double samples, and byte reversal turns them into the little-endian
 * variants. Separate tests cover the returned lengths, the rounding and saturation of a single
 * float sample, and the widening of 8-bit samples. The tests share no state, so they can run in
 * any order.
 */
#include "audio/sample_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tarvilo {
namespace {

using Bytes = std::vector<uint8_t>;

// One row of the table: the conversion runs on a copy of the input, and the returned length must
// equal the size of the expected bytes.
struct ConversionCase {
  const char* name;
  PcmConversion conversion;
  Bytes input;
  Bytes expected;  // the converted block, exactly as long as the new length
};

// Takes the bits through memcpy and shifts them out from the top, so the result does not depend on
// the host's byte order: 0.5f has the bits 0x3F000000 and gives 3F 00 00 00.
Bytes Be32Float(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  return {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
}

// The shift runs from 56 down to 0, so the sign and exponent come first: 1.0 gives 3F F0 and six
// zero bytes.
Bytes Be64Double(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  Bytes out;
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(uint8_t(bits >> shift));
  }
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// The block with the bytes of each sample of `bytes` bytes reversed.
Bytes Reversed(Bytes block, size_t bytes) {
  // Steps by whole samples only; a shorter tail would keep its order.
  for (size_t i = 0; i + bytes <= block.size(); i += bytes) {
    std::reverse(block.begin() + i, block.begin() + i + bytes);
  }
  return block;
}

TEST(SampleConversion, EachFormatGivesExactBytes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ConversionCase cases[] = {
      {"sowt passes unchanged", PcmConversion::kNone, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {"twos swaps words", PcmConversion::kSwap16, {1, 2, 3, 4}, {2, 1, 4, 3}},
      // An odd last byte is no whole word and stays put.
      {"twos odd tail", PcmConversion::kSwap16, {1, 2, 3}, {2, 1, 3}},
      {"in24 keeps the top two bytes",
       PcmConversion::kInt24Be,
       {0x12, 0x34, 0x56, 0xFE, 0xDC, 0xBA, 0x77},
       {0x34, 0x12, 0xDC, 0xFE}},
      {"in32 keeps the upper half",
       PcmConversion::kInt32Be,
       {0x12, 0x34, 0x56, 0x78, 0x80, 0x00, 0xFF, 0xFF, 0x01},
       {0x34, 0x12, 0x00, 0x80}},
      // 1.0 -> 32767, -1.0 -> -32767, 0.5 -> 16383 (truncated, not rounded).
      {"fl32 full scale and half",
       PcmConversion::kFloat32Be,
       Concat({Be32Float(1.0f), Be32Float(-1.0f), Be32Float(0.5f), Be32Float(-0.5f)}),
       {0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x3F, 0x01, 0xC0}},
      // Beyond full scale saturates instead of wrapping round; NaN is silence.
      {"fl32 saturates, NaN is 0",
       PcmConversion::kFloat32Be,
       Concat({Be32Float(2.0f), Be32Float(-3.5f), Be32Float(nan), Be32Float(1e30f)}),
       {0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00, 0xFF, 0x7F}},
      {"fl64 one", PcmConversion::kFloat64Be, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x7F}},
      {"fl64 saturates, NaN is 0",
       PcmConversion::kFloat64Be,
       Concat({Be64Double(-1.0), Be64Double(-1e300), Be64Double(std::nan("")), Be64Double(0.25)}),
       {0x01, 0x80, 0x00, 0x80, 0x00, 0x00, 0xFF, 0x1F}},
      // Little-endian samples ('enda' set): the same values with their bytes reversed.
      {"in24 little-endian",
       PcmConversion::kInt24Le,
       {0x56, 0x34, 0x12, 0xBA, 0xDC, 0xFE, 0x77},
       {0x34, 0x12, 0xDC, 0xFE}},
      {"in32 little-endian",
       PcmConversion::kInt32Le,
       {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80},
       {0x34, 0x12, 0x00, 0x80}},
      {"fl32 little-endian",
       PcmConversion::kFloat32Le,
       Reversed(Concat({Be32Float(0.5f), Be32Float(-1.0f)}), 4),
       {0xFF, 0x3F, 0x01, 0x80}},
      {"fl64 little-endian",
       PcmConversion::kFloat64Le,
       Reversed(Concat({Be64Double(0.25), Be64Double(std::nan(""))}), 8),
       {0xFF, 0x1F, 0x00, 0x00}},
  };
  // Each row starts from a fresh copy, since the conversion overwrites its block.
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = c.input;
    // The vector keeps its size, so only the first `length` bytes are the result. Seven bytes of
    // 24-bit sound hold two whole samples and give 4 bytes, the seventh being dropped, while the
    // 16-bit swap keeps an odd tail and returns 3 for 3.
    const size_t length = ConvertPcmInPlace(c.conversion, block.data(), block.size());
    ASSERT_EQ(length, c.expected.size());
    EXPECT_EQ(Bytes(block.begin(), block.begin() + length), c.expected);
  }
}

// Only the lengths count here, so one block can be reused although each call changes it: 3000 / 3,
// 4000 / 4 and 8000 / 8 are all 1000 samples, or 2000 bytes.
TEST(SampleConversion, NewLengthsOfWholeBlocks) {
  Bytes block(8000, 0x11);
  EXPECT_EQ(Int24To16InPlace(block.data(), 3000, false), 2000u);
  EXPECT_EQ(Int32To16InPlace(block.data(), 4000, true), 2000u);
  EXPECT_EQ(Float32To16InPlace(block.data(), 4000, false), 2000u);
  EXPECT_EQ(Float64To16InPlace(block.data(), 8000, true), 2000u);
  // Two bytes are less than one 24-bit sample, so nothing is left.
  EXPECT_EQ(ConvertPcmInPlace(PcmConversion::kInt24Be, block.data(), 2), 0u);
}

TEST(SampleConversion, FloatSampleEdges) {
  EXPECT_EQ(FloatSampleTo16(1.0), 32767);
  EXPECT_EQ(FloatSampleTo16(-1.0), -32767);
  EXPECT_EQ(FloatSampleTo16(-1.00003), -32767);  // -32767.98 truncates toward zero
  EXPECT_EQ(FloatSampleTo16(-1.0001), -32768);   // -32770.27 saturates
  // 32767.66 passes the top of the range only by its fraction and comes out as 32767.
  EXPECT_EQ(FloatSampleTo16(1.00002), 32767);
  EXPECT_EQ(FloatSampleTo16(std::numeric_limits<double>::infinity()), 32767);
  EXPECT_EQ(FloatSampleTo16(-std::numeric_limits<double>::infinity()), -32768);
  // -0.33 truncates to 0, not down to -1.
  EXPECT_EQ(FloatSampleTo16(-0.00001), 0);
}

TEST(SampleConversion, WideningMakesTheByteTheHighByte) {
  // Four samples and room for four more bytes: the result is twice as long, and its first sample
  // already covers input byte 1. The 0xAA filler must be gone afterwards.
  Bytes block = {0x80, 0x7F, 0x00, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA};
  Bytes scratch(4, 0xEE);
  ASSERT_EQ(Widen8To16(block.data(), 4, scratch.data()), 8u);
  // 0x80 becomes 0x8000, stored as 00 80; the value is moved up without any change of sign or
  // offset.
  EXPECT_EQ(block, (Bytes{0x00, 0x80, 0x00, 0x7F, 0x00, 0x00, 0x00, 0xFF}));
}

}  // namespace
}  // namespace tarvilo
