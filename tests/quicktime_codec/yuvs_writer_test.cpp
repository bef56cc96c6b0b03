// Writing decoded pictures into a world: never past the world's rows, whatever the sizes.
#include <gtest/gtest.h>

#include <vector>

#include "codec/yuvs_writer.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace qts::codec {
namespace {

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::unique_ptr<AVFrame, FrameDeleter> Picture(AVPixelFormat format, int width, int height) {
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
    const int rows = plane == 0 ? height : (height + 1) / 2;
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
  };
  const Case cases[] = {
      {"odd, unscaled", 321, 241, 321, 241, kYUVSPixelFormat},
      {"odd, scaled down", 640, 480, 321, 241, kYUVSPixelFormat},
      {"odd 2vuy", 321, 241, 321, 241, k2vuyPixelFormat},
      {"even", 320, 240, 320, 240, kYUVSPixelFormat},
      {"one pixel", 16, 16, 1, 1, kYUVSPixelFormat},
      {"BGRA", 321, 241, 321, 241, k32BGRAPixelFormat},
  };
  constexpr size_t kGuard = 64;
  for (const Case& c : cases) {
    const int bytesPerPixel = WorldBytesPerPixel(c.format);
    const int rowBytes = c.worldWidth * bytesPerPixel;
    std::vector<uint8_t> memory(size_t(rowBytes) * size_t(c.worldHeight) + kGuard, 0xC3);
    const GraphicsWorld world{c.format, c.worldWidth, c.worldHeight, memory.data(), rowBytes};
    YuvsWriter writer;
    auto picture = Picture(AV_PIX_FMT_YUV420P, c.pictureWidth, c.pictureHeight);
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
  EXPECT_NE(memory, first);
  ASSERT_TRUE(writer.Write(*Picture(AV_PIX_FMT_YUV444P, 32, 24), world));
  ASSERT_TRUE(writer.Write(*Picture(AV_PIX_FMT_YUV420P, 64, 48), world));
  EXPECT_EQ(memory, first);
}

}  // namespace
}  // namespace qts::codec
