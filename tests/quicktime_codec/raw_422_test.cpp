// The raw 4:2:2 codecs are written byte for byte: these are the tests' pixel-exact fixtures.
#include <gtest/gtest.h>

#include <vector>

#include "codec/codec_tags.h"
#include "codec/raw_422.h"

namespace qts::codec {
namespace {

struct RawCase {
  const char* name;
  OSType cType;
  std::vector<uint8_t> sample;  // one row of two pixels unless said otherwise
  std::vector<uint8_t> expected;
};

TEST(Raw422, EachCodecGivesTheYuvsBytes) {
  const RawCase cases[] = {
      {"yuvs is copied", FourCC('y', 'u', 'v', 's'), {10, 20, 30, 40}, {10, 20, 30, 40}},
      // Cb Y0 Cr Y1 becomes Y0 Cb Y1 Cr.
      {"2vuy swaps byte pairs", FourCC('2', 'v', 'u', 'y'), {20, 10, 40, 30}, {10, 20, 30, 40}},
      // Signed chroma 0x00 is mid grey (0x80); 0x7F the top, 0x80 the bottom.
      {"yuv2 offsets chroma",
       FourCC('y', 'u', 'v', '2'),
       {16, 0x00, 235, 0x7F},
       {16, 0x80, 235, 0xFF}},
      {"yuv2 negative chroma", FourCC('y', 'u', 'v', '2'), {1, 0x80, 2, 0xFF}, {1, 0x00, 2, 0x7F}},
  };
  for (const RawCase& c : cases) {
    std::vector<uint8_t> pixels(4, 0xEE);
    const GraphicsWorld world{kYUVSPixelFormat, 2, 1, pixels.data(), 4};
    ASSERT_TRUE(WriteRaw422(c.cType, 2, 1, c.sample.data(), c.sample.size(), world)) << c.name;
    EXPECT_EQ(pixels, c.expected) << c.name;
  }
}

TEST(Raw422, RowsHonourWorldRowBytesAndPaddedSamples) {
  // Two rows of two pixels stored with 8-byte rows (4 bytes of padding each); the world has
  // 6-byte rows, whose last 2 bytes must stay untouched.
  const std::vector<uint8_t> sample = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 0, 0, 0, 0};
  std::vector<uint8_t> pixels(12, 0xEE);
  const GraphicsWorld world{kYUVSPixelFormat, 2, 2, pixels.data(), 6};
  ASSERT_TRUE(WriteRaw422(FourCC('y', 'u', 'v', 's'), 2, 2, sample.data(), sample.size(), world));
  EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3, 4, 0xEE, 0xEE, 5, 6, 7, 8, 0xEE, 0xEE}));
}

TEST(Raw422, OddWidthWritesOnlyThePicturesBytes) {
  // Width 3 is stored as two pairs (8 bytes); the world's row of 6 bytes gets 6.
  const std::vector<uint8_t> sample = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> pixels(8, 0xEE);
  const GraphicsWorld world{kYUVSPixelFormat, 3, 1, pixels.data(), 6};
  ASSERT_TRUE(WriteRaw422(FourCC('y', 'u', 'v', 's'), 3, 1, sample.data(), sample.size(), world));
  EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xEE, 0xEE}));
}

TEST(Raw422, ShortSampleOrMismatchedWorldLeavesTheWorldAlone) {
  std::vector<uint8_t> pixels(8, 0xEE);
  const std::vector<uint8_t> sample(7, 1);  // one byte short of 2x2 pixels... of 2x1 + 3
  const GraphicsWorld world{kYUVSPixelFormat, 2, 2, pixels.data(), 4};
  EXPECT_FALSE(WriteRaw422(FourCC('y', 'u', 'v', 's'), 2, 2, sample.data(), sample.size(), world));
  const GraphicsWorld smaller{kYUVSPixelFormat, 2, 1, pixels.data(), 4};
  EXPECT_FALSE(WriteRaw422(FourCC('y', 'u', 'v', 's'), 2, 2, sample.data(), 8, smaller));
  const GraphicsWorld notYuvs{k2vuyPixelFormat, 2, 2, pixels.data(), 4};
  EXPECT_FALSE(WriteRaw422(FourCC('y', 'u', 'v', 's'), 2, 2, sample.data(), 8, notYuvs));
  EXPECT_EQ(pixels, std::vector<uint8_t>(8, 0xEE));
}

}  // namespace
}  // namespace qts::codec
