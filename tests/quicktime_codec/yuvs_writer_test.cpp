// Writing decoded pictures into a world: never past the world's rows, whatever the sizes.
#include <gtest/gtest.h>

#include <vector>

#include "codec/yuvs_writer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace qts::codec {
namespace {

// Lets a unique_ptr own an AVFrame. av_frame_free takes the address of the pointer and nulls it,
// so it gets the local copy; it also drops the frame's references to its buffers.
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Makes a frame whose bytes depend only on position and plane, so two calls with the same format
// and size give the same picture. The pattern runs over bytes, not samples, and wraps at 256:
// plane 1, row 2, byte 40 holds 280 + 6 + 1 = 287, stored as 31.
std::unique_ptr<AVFrame, FrameDeleter> Picture(AVPixelFormat format, int width, int height) {
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  // Format and size must be set first, since the buffer sizes come from them. Alignment 0 lets
  // libavutil choose, so a row may be longer than its pixels; the loop below fills that padding
  // too.
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
    const bool chroma = plane == 1 || plane == 2;
    // Rounded up, as an odd height still has a chroma row for its last line: 241 rows of 4:2:0
    // have 121 chroma rows.
    const int rows = chroma ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < frame->linesize[plane]; ++x) {
        frame->data[plane][y * frame->linesize[plane] + x] = uint8_t(x * 7 + y * 3 + plane);
      }
    }
  }
  return frame;
}

TEST(YuvsWriter, OddWidthsStayInsideTheWorld) {
  struct Case {
    const char* name;
    int pictureWidth, pictureHeight, worldWidth, worldHeight;
    OSType format;
    AVPixelFormat source = AV_PIX_FMT_YUV420P;
  };
  const Case cases[] = {
      {"odd, unscaled", 321, 241, 321, 241, kYUVSPixelFormat},
      {"odd, scaled down", 640, 480, 321, 241, kYUVSPixelFormat},
      {"odd 2vuy", 321, 241, 321, 241, k2vuyPixelFormat},
      {"even", 320, 240, 320, 240, kYUVSPixelFormat},
      {"one pixel", 16, 16, 1, 1, kYUVSPixelFormat},
      {"BGRA", 321, 241, 321, 241, k32BGRAPixelFormat},
      // Layouts that the world's own fill converts.
      {"odd 4:4:4 10-bit", 321, 241, 321, 241, kYUVSPixelFormat, AV_PIX_FMT_YUV444P10LE},
      {"odd 4:1:1", 323, 5, 323, 5, kYUVSPixelFormat, AV_PIX_FMT_YUV411P},
      {"odd 4:2:0 12-bit, 2vuy", 3, 3, 3, 3, k2vuyPixelFormat, AV_PIX_FMT_YUV420P12LE},
      {"one pixel RGB", 1, 1, 1, 1, kYUVSPixelFormat, AV_PIX_FMT_RGB24},
      {"odd planar RGB", 321, 241, 321, 241, kYUVSPixelFormat, AV_PIX_FMT_GBRP},
  };
  constexpr size_t kGuard = 64;
  for (const Case& c : cases) {
    const int bytesPerPixel = WorldBytesPerPixel(c.format);
    const int rowBytes = c.worldWidth * bytesPerPixel;
    // Rows are packed without padding, so whatever runs past the last one lands in the guard. A
    // 'yuvs' row of 321 pixels has 642 bytes; writing its last pixel as a whole four-byte pair
    // would reach 644.
    std::vector<uint8_t> memory(size_t(rowBytes) * size_t(c.worldHeight) + kGuard, 0xC3);
    const GraphicsWorld world{c.format, c.worldWidth, c.worldHeight, memory.data(), rowBytes};
    YuvsWriter writer;
    auto picture = Picture(c.source, c.pictureWidth, c.pictureHeight);
    ASSERT_TRUE(writer.Write(*picture, world)) << c.name;
    for (size_t i = memory.size() - kGuard; i < memory.size(); ++i) {
      ASSERT_EQ(memory[i], 0xC3) << c.name << ": written past the world at " << i;
    }
  }
}

TEST(YuvsWriter, FormatOrSizeChangeRebuildsTheConversion) {
  std::vector<uint8_t> memory(64 * 48 * 2);
  const GraphicsWorld world{kYUVSPixelFormat, 64, 48, memory.data(), 128};
  YuvsWriter writer;
  ASSERT_TRUE(writer.Write(*Picture(AV_PIX_FMT_YUV420P, 64, 48), world));
  const std::vector<uint8_t> first = memory;
  // The same picture as 4:2:2 planar gives other chroma rows; as 4:4:4, another size.
  ASSERT_TRUE(writer.Write(*Picture(AV_PIX_FMT_YUV422P, 64, 48), world));
  // In 4:2:0 world row 1 shares chroma row 0; in 4:2:2 it has its own, whose pattern bytes are 3
  // higher.
  EXPECT_NE(memory, first);
  ASSERT_TRUE(writer.Write(*Picture(AV_PIX_FMT_YUV444P, 32, 24), world));
  ASSERT_TRUE(writer.Write(*Picture(AV_PIX_FMT_YUV420P, 64, 48), world));
  // Back at the first format and size, the same writer must give the same bytes, with nothing kept
  // from the pictures between.
  EXPECT_EQ(memory, first);
}

// The fill writes '2vuy' as the same samples as 'yuvs', each byte pair swapped.
TEST(YuvsWriter, TwoVuyHoldsTheSamplesOfYuvs) {
  for (AVPixelFormat source : {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_RGB48BE}) {
    auto picture = Picture(source, 40, 6);
    std::vector<uint8_t> yuvs(40 * 6 * 2), twoVuy(yuvs.size());
    YuvsWriter writer;
    ASSERT_TRUE(writer.Write(*picture, GraphicsWorld{kYUVSPixelFormat, 40, 6, yuvs.data(), 80}));
    // The same writer and picture, so only the world's format changes between the two calls.
    ASSERT_TRUE(writer.Write(*picture, GraphicsWorld{k2vuyPixelFormat, 40, 6, twoVuy.data(), 80}));
    for (size_t i = 0; i < yuvs.size(); i += 2) {
      ASSERT_EQ(yuvs[i], twoVuy[i + 1]) << av_get_pix_fmt_name(source) << " at " << i;
      ASSERT_EQ(yuvs[i + 1], twoVuy[i]) << av_get_pix_fmt_name(source) << " at " << i;
    }
  }
}

}  // namespace
}  // namespace qts::codec
