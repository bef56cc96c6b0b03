/*
 * Feeds small pictures with computed pixels through the picture output and compares the result
 * byte for byte with what the ffmpeg tool decodes from the finished file. The round-trip tests
 * share one order: pick the kind from the name, set the format, write the pictures, commit, then
 * decode. Their buffers have rows wider than the picture, so a writer that confused the pitch with
 * the picture width would fail. The other tests cover how a PNG series is numbered and which
 * names, layouts and buffer sizes are refused.
 */
#include "video_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ffmpeg_oracle.h"

namespace {

using tarvilo::PictureFormat;
using tarvilo::PictureLayout;
using tarvilo::VideoOutput;
using tarvilo::testing::RunCapture;
using tarvilo::testing::VideoFixtureDir;

std::string OutPath(const std::string& name) {
  return VideoFixtureDir() + "/out-" + name;
}

// An output of the kind its name asks for, which replaces any file there once committed.
std::unique_ptr<VideoOutput> Create(const std::string& path, std::string* error) {
  // The starting value does not matter: a refused name returns null here, with whatever
  // KindForName put in the error, before the kind is used.
  VideoOutput::Kind kind = VideoOutput::Kind::kY4m;
  if (!VideoOutput::KindForName(path, "", &kind, error)) {
    return nullptr;
  }
  return VideoOutput::Create(path, kind, tarvilo::Overwrite::kAlways, error);
}

// Gives the decoded frames one after another with no padding between rows. A failing ffmpeg is
// recorded as a test failure, but the bytes are still returned and compared.
std::vector<uint8_t> Decode(const std::string& input, const std::string& pixelFormat) {
  int status = 0;
  auto bytes = RunCapture(
      "ffmpeg -nostdin -v error -i '" + input + "' -pix_fmt " + pixelFormat + " -f rawvideo -",
      &status);
  EXPECT_EQ(status, 0) << input;
  return bytes;
}

// The step of 37 is odd, so 256 indexes in a row give 256 different bytes and a shifted or
// repeated one shows up. Index 0 gives 11 and index 7 gives 270, cut to 14.
uint8_t Pattern(size_t i) {
  return static_cast<uint8_t>(i * 37 + 11);
}

TEST(VideoOutputTest, Yuy2PicturesBecomeA422StreamThatFfmpegReadsBack) {
  // 6 x 4 pictures in buffers with 16-byte rows (12 used): the pitch comes from the size.
  const std::string path = OutPath("yuy2.y4m");
  std::string error;
  auto output = Create(path, &error);
  ASSERT_NE(output, nullptr) << error;
  ASSERT_TRUE(output->SetFormat({PictureLayout::kYuy2, 6, 4, false, 30, 1}, &error)) << error;
  std::vector<uint8_t> expected;
  for (int frame = 0; frame < 2; ++frame) {
    // The filler stays in the last four bytes of each row; it would turn up in the decoded stream
    // if padding were copied.
    std::vector<uint8_t> buffer(16 * 4, 0xEE);
    for (size_t y = 0; y < 4; ++y) {
      for (size_t x = 0; x < 12; ++x) {
        // The second picture begins at index 100, so its first byte is 127 where the first picture
        // has 11, and two mixed-up pictures cannot compare equal.
        buffer[y * 16 + x] = Pattern(frame * 100 + y * 12 + x);
        expected.push_back(buffer[y * 16 + x]);
      }
    }
    ASSERT_TRUE(output->Write(buffer.data(), buffer.size(), &error)) << error;
  }
  ASSERT_TRUE(output->Commit(&error)) << error;
  EXPECT_EQ(output->pictures(), 2u);
  EXPECT_EQ(Decode(path, "yuyv422"), expected);
}

TEST(VideoOutputTest, Yv12PicturesBecomeA420StreamWithUBeforeV) {
  // Buffer of 48 bytes for 6 x 4: f = (48 / 4) / 3 = 4, luma pitch 8, V plane at 32, U at 40.
  const std::string path = OutPath("yv12.y4m");
  std::string error;
  auto output = Create(path, &error);
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(output->SetFormat({PictureLayout::kYv12, 6, 4, false, 0, 0}, &error)) << error;
  std::vector<uint8_t> buffer(48, 0);
  std::vector<uint8_t> y, u, v;
  for (size_t row = 0; row < 4; ++row) {
    for (size_t x = 0; x < 6; ++x) {
      buffer[row * 8 + x] = Pattern(row * 6 + x);
      y.push_back(buffer[row * 8 + x]);
    }
  }
  // U counts from 100 and V from 200, so swapped chroma planes cannot pass. One byte of each
  // four-byte chroma row is padding and stays zero.
  for (size_t row = 0; row < 2; ++row) {
    for (size_t x = 0; x < 3; ++x) {
      buffer[32 + row * 4 + x] = static_cast<uint8_t>(200 + row * 3 + x);  // V
      buffer[40 + row * 4 + x] = static_cast<uint8_t>(100 + row * 3 + x);  // U
      v.push_back(buffer[32 + row * 4 + x]);
      u.push_back(buffer[40 + row * 4 + x]);
    }
  }
  ASSERT_TRUE(output->Write(buffer.data(), buffer.size(), &error)) << error;
  ASSERT_TRUE(output->Commit(&error));
  // The yuv420p layout wants Y, U, V, while the buffer holds V ahead of U.
  std::vector<uint8_t> expected = y;
  expected.insert(expected.end(), u.begin(), u.end());
  expected.insert(expected.end(), v.begin(), v.end());
  EXPECT_EQ(Decode(path, "yuv420p"), expected);
}

TEST(VideoOutputTest, RgbPicturesBecomeAPngSeriesTopDown) {
  struct Case {
    PictureLayout layout;
    bool bottomUp;
    size_t pixelBytes;
  } cases[] = {
      {PictureLayout::kRgb24, true, 3},
      {PictureLayout::kRgb32, false, 4},
      {PictureLayout::kRgb565, false, 2},
      {PictureLayout::kRgb555, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tarvilo::PictureLayoutName(c.layout));
    const std::string name = std::string("rgb-") + tarvilo::PictureLayoutName(c.layout) + ".png";
    std::string error;
    auto output = Create(OutPath(name), &error);
    ASSERT_NE(output, nullptr);
    const PictureFormat format{c.layout, 4, 2, c.bottomUp, 0, 0};
    ASSERT_TRUE(output->SetFormat(format, &error)) << error;
    // Rows are rounded up to four bytes and then given four more: RGB24 has 12 bytes and a pitch
    // of 20 - 4 = 16, the 16-bit layouts have 8 and a pitch of 12.
    const size_t pitch = (4 * c.pixelBytes + 3) / 4 * 4 + 4;  // rows wider than needed
    std::vector<uint8_t> buffer(pitch * 2);
    std::vector<uint8_t> expected;
    for (size_t row = 0; row < 2; ++row) {
      // A bottom-up buffer holds picture row 0 last. The expected bytes are gathered in picture
      // order either way, as a PNG runs from the top.
      const size_t stored = c.bottomUp ? 1 - row : row;
      for (size_t x = 0; x < 4; ++x) {
        uint8_t r = static_cast<uint8_t>(row * 128 + x * 8);
        uint8_t g = static_cast<uint8_t>(255 - x * 64);
        uint8_t b = static_cast<uint8_t>(x * 64 + row * 8);
        uint8_t* p = buffer.data() + stored * pitch + x * c.pixelBytes;
        // Memory order is blue, green, red. The fourth byte of RGB32 stays zero and has no place
        // in the rgb24 comparison.
        if (c.pixelBytes >= 3) {
          p[0] = b;
          p[1] = g;
          p[2] = r;
        } else if (c.layout == PictureLayout::kRgb565) {
          // Stored low byte first. For row 0, x 1 the colour (8, 191, 64) packs to 0x0DE8, kept as
          // E8 0D.
          unsigned value = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
          p[0] = static_cast<uint8_t>(value);
          p[1] = static_cast<uint8_t>(value >> 8);
          // Narrow channels are widened by repeating their top bits below, so full scale stays
          // 255. Red 152 becomes 19 in five bits and comes back as 156; green 191 becomes 47 in
          // six and comes back as 190.
          r = static_cast<uint8_t>(((r >> 3) << 3) | (r >> 5));
          g = static_cast<uint8_t>(((g >> 2) << 2) | (g >> 6));
          b = static_cast<uint8_t>(((b >> 3) << 3) | (b >> 5));
        } else {
          // Green has only five bits here and the top bit of the word stays clear, so 191 comes
          // back as 189, not 190.
          unsigned value = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
          p[0] = static_cast<uint8_t>(value);
          p[1] = static_cast<uint8_t>(value >> 8);
          r = static_cast<uint8_t>(((r >> 3) << 3) | (r >> 5));
          g = static_cast<uint8_t>(((g >> 3) << 3) | (g >> 5));
          b = static_cast<uint8_t>(((b >> 3) << 3) | (b >> 5));
        }
        expected.insert(expected.end(), {r, g, b});
      }
    }
    ASSERT_TRUE(output->Write(buffer.data(), buffer.size(), &error)) << error;
    ASSERT_TRUE(output->Commit(&error));
    EXPECT_EQ(Decode(output->PngName(0), "rgb24"), expected);
  }
}

// The index counts from 0 and the file numbers from 1, so index 41 is file 42. A name without a
// pattern gets a dash and six digits before its extension; a conversion other than a number, or a
// second one, is refused.
TEST(VideoOutputTest, PngNamesFollowThePattern) {
  std::string error;
  auto numbered = Create("/tmp/shot.png", &error);
  ASSERT_NE(numbered, nullptr);
  EXPECT_EQ(numbered->PngName(0), "/tmp/shot-000001.png");
  auto pattern = Create("/tmp/shot-%04d.png", &error);
  ASSERT_NE(pattern, nullptr);
  EXPECT_EQ(pattern->PngName(41), "/tmp/shot-0042.png");
  EXPECT_EQ(Create("/tmp/shot-%s.png", &error), nullptr);
  EXPECT_EQ(Create("/tmp/shot-%d-%d.png", &error), nullptr);
}

TEST(VideoOutputTest, LayoutsTheFileCannotHoldAreRefused) {
  std::string error;
  auto y4m = Create(OutPath("refused.y4m"), &error);
  EXPECT_FALSE(y4m->SetFormat({PictureLayout::kRgb24, 4, 2, false, 0, 0}, &error));
  EXPECT_NE(error.find("RGB24"), std::string::npos);
  auto png = Create(OutPath("refused.png"), &error);
  EXPECT_FALSE(png->SetFormat({PictureLayout::kYuy2, 4, 2, false, 0, 0}, &error));
  auto raw = Create(OutPath("small.raw"), &error);
  ASSERT_TRUE(raw->SetFormat({PictureLayout::kRgb32, 4, 2, false, 0, 0}, &error));
  // A 4 x 2 RGB32 picture needs 32 bytes, so eight must be turned down although the format itself
  // was accepted.
  uint8_t tooSmall[8] = {};
  EXPECT_FALSE(raw->Write(tooSmall, sizeof tooSmall, &error));
  // The file is created up front, so a name that cannot be written fails at once.
  EXPECT_EQ(Create("/nonexistent-dir/x.y4m", &error), nullptr);
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  // Raw frames only by name: other extensions are refused.
  EXPECT_EQ(Create(OutPath("x.mkv"), &error), nullptr);
  EXPECT_NE(error.find("not a picture file name"), std::string::npos) << error;
}

}  // namespace
