// Colour arithmetic, packers and the converter's layouts, on the worked figures.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "picture/colour_tables.h"
#include "picture/frame_queue.h"
#include "picture/rows_c.h"
#include "picture_test_util.h"

namespace tarvilo {
namespace {

using testing::MakeYuvs;

std::array<uint8_t, 3> Rgb24Of(uint8_t y, uint8_t u, uint8_t v) {
  const uint8_t ys[2] = {y, y};
  std::array<uint8_t, 6> out{};
  PackRgbRow_C<kRgb24>(ys, &u, &v, out.data(), 2);
  return {out[0], out[1], out[2]};
}

TEST(ColourTables, StartValuesAndFactors) {
  const ColourTables& t = BuildColourTables();
  EXPECT_EQ(t.luma[0], -152560);
  EXPECT_EQ(t.uToBlue[0], -2115968);
  EXPECT_EQ(t.luma[255], 9535 * 239);
  EXPECT_EQ(t.uToGreen[255], 3203 * 127);
  EXPECT_EQ(t.vToGreen[0], -6660 * 128);
  EXPECT_EQ(t.vToRed[128], 0);
}

TEST(Rgb24, WorkedColours) {
  struct Case {
    uint8_t y, u, v;
    std::array<uint8_t, 3> bgr;
  } cases[] = {
      {16, 128, 128, {0, 0, 0}},         // black
      {235, 128, 128, {254, 254, 254}},  // studio white is 254, not 255
      {255, 128, 128, {255, 255, 255}},  // 278 before clamping
      {0, 128, 128, {0, 0, 0}},          // -19 before clamping
      {81, 90, 240, {0, 0, 254}},        // -2, -1, 254 before clamping
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rgb24Of(c.y, c.u, c.v), c.bgr) << int(c.y) << "/" << int(c.u) << "/" << int(c.v);
  }
}

// A row of Y = 100, U = V = 128: every channel is 97 before the carries.
std::vector<uint16_t> PackFlatRow(RgbLayout layout, int width) {
  std::vector<uint8_t> y(width, 100), u((width + 1) / 2, 128), v((width + 1) / 2, 128);
  std::vector<uint8_t> out(2 * width);
  kReferenceRows.packRgb[layout](y.data(), u.data(), v.data(), out.data(), width);
  std::vector<uint16_t> words(width);
  for (int x = 0; x < width; ++x)
    words[x] = uint16_t(out[2 * x] | (out[2 * x + 1] << 8));
  return words;
}

TEST(Rgb16, CarryCyclesOfAFlatRow) {
  const auto rgb555 = PackFlatRow(kRgb555, 24);
  const auto rgb565 = PackFlatRow(kRgb565, 24);
  for (int x = 0; x < 24; ++x) {
    EXPECT_EQ(rgb555[x], x % 8 == 7 ? 0x35AD : 0x318C) << x;
    const int rb = x % 8 == 7 ? 13 : 12;  // seven times 12, then 13: 97 / 8 on average
    const int g = x % 4 == 3 ? 25 : 24;   // green: 96, 96, 96, 100 before its shift
    EXPECT_EQ(rgb565[x], (rb << 11) | (g << 5) | rb) << x;
  }
}

TEST(Rgb16, NegativeSumsCarryTheirLowBits) {
  // Y = 0 gives -19 per channel: the carry is -19 & 7 = 5, and the stored value clamps to 0.
  const uint8_t y[4] = {0, 0, 16 + 1, 16 + 1}, u[2] = {128, 128}, v[2] = {128, 128};
  uint8_t out[8];
  PackRgbRow_C<kRgb555>(y, u, v, out, 4);
  EXPECT_EQ(out[0] | (out[1] << 8), 0);
  // Pixel 1: -19 + 5 = -14, carry 2. Pixel 2: 9535 >> 13 = 1, 1 + 2 = 3, field 0, carry 3.
  // Pixel 3: 1 + 3 = 4, still field 0.
  EXPECT_EQ(out[4] | (out[5] << 8), 0);
  EXPECT_EQ(out[6] | (out[7] << 8), 0);
}

// Converts one picture through a FrameQueue configured for code and sizes.
std::vector<uint8_t> ConvertPicture(const std::vector<uint8_t>& yuvs, int code, int sw, int sh,
                                    int tw, int th, int32_t destSize, uint8_t fill = 0xA5,
                                    int32_t* result = nullptr) {
  FrameQueue queue;
  EXPECT_TRUE(queue.SetupConversion(code, sw, sh, tw, th));
  EXPECT_TRUE(queue.Push(yuvs.data(), uint32_t(yuvs.size()), 0, 1));
  std::vector<uint8_t> dest(destSize, fill);
  int64_t start = -7, stop = -7;
  const int32_t r = queue.PopInto(dest.data(), &destSize, &start, &stop);
  if (result)
    *result = r;
  EXPECT_EQ(queue.Count(), 0);
  return dest;
}

class EveryRowSet : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ForceReferencePictureRows(GetParam()); }
  void TearDown() override { ForceReferencePictureRows(false); }
};

TEST_P(EveryRowSet, Yv12PlaneOffsets) {
  const auto yuvs = MakeYuvs(
      320, 240, [](int, int) { return 10; }, [](int, int) { return 20; },
      [](int, int) { return 30; });
  const auto dest = ConvertPicture(yuvs, kFormatYv12, 320, 240, 320, 240, 115200);
  // Luma pitch 320, V at 76800, U at 96000, chroma pitch 160.
  EXPECT_EQ(dest[0], 10);
  EXPECT_EQ(dest[76799], 10);
  EXPECT_EQ(dest[76800], 30);
  EXPECT_EQ(dest[95999], 30);
  EXPECT_EQ(dest[96000], 20);
  EXPECT_EQ(dest[115199], 20);
}

// Pictures of two flat halves through the whole converter, unscaled and scaled: the first and
// last rows of the buffer hold known pixels, which fixes YV12's plane order (Y, V, U) and the
// direction of RGB's rows (a positive code is bottom-up) without comparing one row set with
// the other.
TEST_P(EveryRowSet, KnownPicturesFixPlaneOrderAndRowDirection) {
  const int sw = 16, sh = 16;
  // Colour: top Y 50 Cb 60 Cr 200, bottom Y 180 Cb 200 Cr 60. Grey: black top, white bottom.
  const auto colour = MakeYuvs(
      sw, sh, [](int, int y) { return y < 8 ? 50 : 180; },
      [](int, int y) { return y < 8 ? 60 : 200; }, [](int, int y) { return y < 8 ? 200 : 60; });
  const auto grey = MakeYuvs(
      sw, sh, [](int, int y) { return y < 8 ? 16 : 255; }, [](int, int) { return 128; },
      [](int, int) { return 128; });
  struct Case {
    const char* name;
    int code;
    std::vector<uint8_t> first, last;  // one pixel's bytes, repeated along the first/last row
  } cases[] = {
      {"YUY2", kFormatYuy2, {50, 60, 50, 200}, {180, 200, 180, 60}},
      {"RGB24 top-down", -kFormatRgb24, {0, 0, 0}, {255, 255, 255}},
      {"RGB24 bottom-up", kFormatRgb24, {255, 255, 255}, {0, 0, 0}},
      {"RGB32 top-down", -kFormatRgb32, {0, 0, 0, 0}, {255, 255, 255, 0}},
      {"RGB32 bottom-up", kFormatRgb32, {255, 255, 255, 0}, {0, 0, 0, 0}},
      {"RGB565 top-down", -kFormatRgb565, {0, 0}, {0xFF, 0xFF}},
      {"RGB565 bottom-up", kFormatRgb565, {0xFF, 0xFF}, {0, 0}},
      {"RGB555 top-down", -kFormatRgb555, {0, 0}, {0xFF, 0x7F}},
      {"RGB555 bottom-up", kFormatRgb555, {0xFF, 0x7F}, {0, 0}},
  };
  for (auto [tw, th] : {std::pair{sw, sh}, {8, 8}, {24, 24}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " to " + std::to_string(tw) + "x" + std::to_string(th));
      const int bytes = int(c.first.size());
      const int pitch = c.code == kFormatYuy2 ? 2 * tw : bytes * tw;
      const auto dest =
          ConvertPicture(c.code == kFormatYuy2 ? colour : grey, c.code, sw, sh, tw, th, pitch * th);
      for (int x = 0; x < pitch; ++x) {
        ASSERT_EQ(dest[x], c.first[x % bytes]) << "first row, byte " << x;
        ASSERT_EQ(dest[(th - 1) * pitch + x], c.last[x % bytes]) << "last row, byte " << x;
      }
    }
    SCOPED_TRACE("YV12 to " + std::to_string(tw) + "x" + std::to_string(th));
    const auto dest = ConvertPicture(colour, kFormatYv12, sw, sh, tw, th, tw * th * 3 / 2);
    const int lumaBytes = tw * th, chromaPitch = tw / 2, chromaRows = th / 2;
    const struct {
      int offset, pitch, rows;
      uint8_t top, bottom;
    } planes[] = {{0, tw, th, 50, 180},
                  {lumaBytes, chromaPitch, chromaRows, 200, 60},  // V (Cr) comes first
                  {lumaBytes + chromaPitch * chromaRows, chromaPitch, chromaRows, 60, 200}};
    for (const auto& plane : planes) {
      for (int x = 0; x < plane.pitch; ++x) {
        ASSERT_EQ(dest[plane.offset + x], plane.top) << "plane at " << plane.offset;
        ASSERT_EQ(dest[plane.offset + (plane.rows - 1) * plane.pitch + x], plane.bottom)
            << "plane at " << plane.offset;
      }
    }
  }
}

TEST_P(EveryRowSet, Rgb24PaddingIsNotWritten) {
  const int w = 318, h = 4;
  const auto yuvs = MakeYuvs(
      w, h, [](int x, int) { return uint8_t(16 + x % 200); }, [](int, int) { return 128; },
      [](int, int) { return 128; });
  const auto dest = ConvertPicture(yuvs, -kFormatRgb24, w, h, w, h, 956 * h);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(dest[956 * y + 954], 0xA5);
    EXPECT_EQ(dest[956 * y + 955], 0xA5);
    EXPECT_EQ(dest[956 * y + 953], Rgb24Of(uint8_t(16 + 317 % 200), 128, 128)[2]);
  }
}

TEST_P(EveryRowSet, BottomUpReversesTheRows) {
  const int w = 16, h = 6;
  const auto yuvs = MakeYuvs(
      w, h, [](int x, int y) { return uint8_t(30 + 7 * x + 20 * y); },
      [](int x, int y) { return uint8_t(60 + 9 * x + y); },
      [](int x, int y) { return uint8_t(200 - 5 * x - y); });
  for (int code : {2, 3, 4, 5}) {
    const int pitch = kRgbBytesPerPixel[code - 2] * w;
    const auto up = ConvertPicture(yuvs, code, w, h, w, h, pitch * h);
    const auto down = ConvertPicture(yuvs, -code, w, h, w, h, pitch * h);
    for (int y = 0; y < h; ++y) {
      EXPECT_TRUE(std::equal(up.begin() + (h - 1 - y) * pitch, up.begin() + (h - y) * pitch,
                             down.begin() + y * pitch))
          << "code " << code << " row " << y;
    }
    // The top row of the picture is at the end of a bottom-up buffer.
    EXPECT_EQ(up[(h - 1) * pitch], down[0]);
  }
}

TEST_P(EveryRowSet, Yuy2CopyKeepsOddRowChroma) {
  const int w = 8, h = 4;
  const auto yuvs = testing::RandomBytes(2 * w * h, 5);
  const auto dest = ConvertPicture(yuvs, kFormatYuy2, w, h, w, h, 2 * w * h);
  EXPECT_EQ(dest, yuvs);
  // With a larger buffer every row moves to the larger pitch; the padding stays.
  const auto wide = ConvertPicture(yuvs, kFormatYuy2, w, h, w, h, (2 * w + 4) * h);
  for (int y = 0; y < h; ++y) {
    EXPECT_TRUE(std::equal(yuvs.begin() + 2 * w * y, yuvs.begin() + 2 * w * (y + 1),
                           wide.begin() + (2 * w + 4) * y));
    EXPECT_EQ(wide[(2 * w + 4) * y + 2 * w], 0xA5);
  }
}

TEST_P(EveryRowSet, Yuy2ThroughTheScalerTakesEvenRowChroma) {
  // A crop of one column goes through the scaler with the r = 1 bank at phase 0: the samples
  // stay, and the odd rows get the even rows' chroma.
  const int sw = 9, h = 4, tw = 8;
  const auto yuvs = MakeYuvs(
      sw, h, [](int x, int y) { return uint8_t(40 + x + 10 * y); },
      [](int x, int y) { return uint8_t(100 + x + 10 * y); },
      [](int x, int y) { return uint8_t(150 + x + 10 * y); });
  const auto dest = ConvertPicture(yuvs, kFormatYuy2, sw, h, tw, h, 2 * tw * h);
  for (int y = 0; y < h; ++y) {
    for (int j = 0; j < tw / 2; ++j) {
      const uint8_t* p = &dest[2 * tw * y + 4 * j];
      EXPECT_EQ(p[0], 40 + 2 * j + 10 * y);
      EXPECT_EQ(p[1], 100 + j + 10 * (y & ~1));
      EXPECT_EQ(p[2], 40 + 2 * j + 1 + 10 * y);
      EXPECT_EQ(p[3], 150 + j + 10 * (y & ~1));
    }
  }
}

TEST_P(EveryRowSet, CodesWithoutLayoutWriteNothingButTakeThePicture) {
  const auto yuvs = testing::RandomBytes(2 * 8 * 4, 9);
  for (int code : {-1, 6, -6, 100}) {
    int32_t result = 0;
    const auto dest = ConvertPicture(yuvs, code, 8, 4, 8, 4, 8 * 4 * 4, 0x5A, &result);
    EXPECT_EQ(result, FrameQueue::kPopWritten) << code;
    EXPECT_EQ(dest, std::vector<uint8_t>(dest.size(), 0x5A)) << code;
  }
}

TEST_P(EveryRowSet, DestinationTooSmallGetsNothing) {
  const int w = 16, h = 8;
  const auto yuvs = testing::RandomBytes(2 * w * h, 3);
  struct Case {
    int code, sw, sh, tw, th;
    int32_t size;  // one byte short of the layout, or worse
  } cases[] = {
      {0, w, h, w, h, 2 * w * h - 1},                      // plain copy
      {0, w, h, w - 2, h - 2, 2 * (w - 2) * (h - 2) - 1},  // YUY2 through the scaler
      {1, w, h, w, h, w * h * 3 / 2 - 1},                  // YV12: 2f < w
      {-2, w, h, w, h, 2 * w * h - 1},
      {3, w, h, w, h, 2 * w * h - 1},
      {-4, w, h, w, h, 3 * w * h - 1},
      {5, w, h, w, h, 4 * w * h - 1},
      {5, w, h, w, h, 0},
      {5, w, h, w, h, -100},
  };
  for (const Case& c : cases) {
    FrameQueue queue;
    ASSERT_TRUE(queue.SetupConversion(c.code, c.sw, c.sh, c.tw, c.th));
    ASSERT_TRUE(queue.Push(yuvs.data(), uint32_t(yuvs.size()), 11, 12));
    std::vector<uint8_t> dest(std::max(c.size, 0) + 64, 0x77);
    int64_t start = 0, stop = 0;
    EXPECT_EQ(queue.PopInto(dest.data(), &c.size, &start, &stop), FrameQueue::kPopWritten);
    EXPECT_EQ(queue.lastConvertResult(), ConvertResult::kDestinationTooSmall) << c.code;
    EXPECT_EQ(dest, std::vector<uint8_t>(dest.size(), 0x77)) << c.code;
    EXPECT_EQ(start, 11);
    EXPECT_EQ(queue.Count(), 0);  // the picture still left the queue
  }
}

TEST_P(EveryRowSet, OddSizesReachingThePackersStayInBounds) {
  // Odd sizes normally go through the scaler to even ones; here they reach the packers
  // directly, with a buffer of exactly the layout's size (ASan watches the edges).
  for (int code : {0, 1, 2, -3, 4, -5}) {
    for (auto [w, h] : {std::pair{1, 1}, {3, 1}, {5, 3}, {7, 7}}) {
      const auto yuvs = testing::RandomBytes(size_t(2) * w * h, uint32_t(w * 31 + h));
      const int32_t size =
          code == 1 ? 3 * w * h : (code == 0 ? 2 : kRgbBytesPerPixel[std::abs(code) - 2]) * w * h;
      int32_t result = 0;
      ConvertPicture(yuvs, code, w, h, w, h, size, 0, &result);
      EXPECT_EQ(result, FrameQueue::kPopWritten);
    }
  }
}

TEST_P(EveryRowSet, FramesOfAnotherSizeAreReadSafely) {
  // A picture pushed after a reconfiguration may have the old size: it is read only as far as
  // it and the working picture both reach (ASan watches the frame's edges).
  const int w = 16, h = 8;
  for (int code : {0, 1, -2, 5}) {
    for (int tw : {w, w - 4}) {
      for (size_t length : {size_t(2 * w * h / 2), size_t(2 * w * h) * 2, size_t(6)}) {
        FrameQueue queue;
        ASSERT_TRUE(queue.SetupConversion(code, w, h, tw, h));
        const auto bytes = testing::RandomBytes(length, uint32_t(length));
        ASSERT_TRUE(queue.Push(bytes.data(), uint32_t(length), 0, 1));
        std::vector<uint8_t> dest(4 * w * h);
        int32_t size = int32_t(dest.size());
        int64_t start, stop;
        EXPECT_EQ(queue.PopInto(dest.data(), &size, &start, &stop), FrameQueue::kPopWritten);
      }
    }
  }
}

TEST_P(EveryRowSet, RandomConfigurationsStayInBounds) {
  // Sizes, codes, frame lengths and destination sizes drawn at random, every destination a
  // separate allocation of exactly its size (ASan reports any access outside).
  std::mt19937 rng(2024);
  auto pick = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
  for (int round = 0; round < 400; ++round) {
    const int sw = pick(1, 40), sh = pick(1, 24);
    const int tw = pick(0, 3) == 0 ? sw : pick(1, 40), th = pick(0, 3) == 0 ? sh : pick(1, 24);
    const int code = pick(-6, 6);
    FrameQueue queue;
    ASSERT_TRUE(queue.SetupConversion(code, sw, sh, tw, th));
    const size_t length = pick(0, 4) == 0 ? size_t(pick(1, 4 * sw * sh)) : size_t(2) * sw * sh;
    const auto bytes = testing::RandomBytes(length, uint32_t(round));
    ASSERT_TRUE(queue.Push(bytes.data(), uint32_t(length), round, round + 1));
    int32_t size = pick(-8, 4 * tw * th + 64);
    std::unique_ptr<uint8_t[]> dest(new uint8_t[size > 0 ? size : 1]);
    int64_t start = 0, stop = 0;
    EXPECT_EQ(queue.PopInto(dest.get(), &size, &start, &stop), FrameQueue::kPopWritten);
    EXPECT_EQ(start, round);
  }
}

// Bands of two rows on three threads give the bytes of one thread, for every layout, with
// and without the scaler (whose vertical taps read rows of the neighbouring bands).
TEST_P(EveryRowSet, BandsGiveTheBytesOfOneThread) {
  struct Sizes {
    int sw, sh, tw, th;
    const char* what;
  } cases[] = {
      {64, 48, 64, 48, "unscaled"},
      {63, 37, 63, 37, "odd, unscaled"},
      {64, 48, 40, 30, "reduced"},
      {40, 30, 64, 46, "enlarged"},
      {65, 49, 64, 48, "cropped by one row and column"},
      {64, 48, 64, 47, "odd target height"},
      {48, 300, 32, 50, "reduced six times in height"},
  };
  for (const Sizes& c : cases) {
    const auto yuvs = testing::RandomBytes(size_t(2) * c.sw * c.sh, uint32_t(c.sw * c.sh));
    for (int code = -kFormatRgb32; code <= kFormatRgb32; ++code) {
      if (!IsOutputFormat(code))
        continue;
      SCOPED_TRACE(std::string(c.what) + ", code " + std::to_string(code));
      // YV12's pitch comes from the buffer's size: three of (width + 1) / 2 per row.
      const int32_t bytes = code == kFormatYv12 ? 3 * ((c.tw + 1) / 2) * c.th
                                                : int32_t(FormatPictureBytes(code, c.tw, c.th));
      auto convert = [&](int32_t threads, int32_t bandRows) {
        FrameQueue queue(threads, bandRows);
        EXPECT_TRUE(queue.SetupConversion(code, c.sw, c.sh, c.tw, c.th));
        EXPECT_TRUE(queue.Push(yuvs.data(), uint32_t(yuvs.size()), 0, 1));
        std::vector<uint8_t> dest(size_t(bytes), 0xA5);
        int32_t size = bytes;
        EXPECT_EQ(queue.PopInto(dest.data(), &size, nullptr, nullptr), FrameQueue::kPopWritten);
        EXPECT_EQ(queue.lastConvertResult(), ConvertResult::kWritten);
        return dest;
      };
      EXPECT_EQ(convert(3, 2), convert(1, kMinBandRows));
    }
  }
}

std::string RowSetName(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "Reference" : "Fast";
}

INSTANTIATE_TEST_SUITE_P(Picture, EveryRowSet, ::testing::Values(true, false), RowSetName);

}  // namespace
}  // namespace tarvilo
