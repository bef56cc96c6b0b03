// Pictures written in bands of rows on several threads: every row once, and the same bytes as
// one thread writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec_tags.h"
#include "codec/raw_422.h"
#include "codec/row_bands.h"
#include "codec/yuvs_fill.h"
#include "codec/yuvs_writer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace qts::codec {
namespace {

// Bands on every picture, however small: one thread per byte.
constexpr size_t kEveryByte = 1;

TEST(RowBands, EveryRowOnceInAlignedBands) {
  RowBands bands(4, kEveryByte);
  for (const int rows : {1, 7, 9, 100, 1001}) {
    for (const int align : {1, 2, 4}) {
      std::vector<std::atomic<int>> visits(static_cast<size_t>(rows));
      std::atomic<bool> misplaced{false};
      bands.Run(rows, align, 1, [&](int first, int end, int thread) {
        misplaced = misplaced || first % align != 0 || first >= end || end > rows || thread < 0 ||
                    thread >= bands.Threads();
        for (int y = first; y < end; ++y) {
          ++visits[size_t(y)];
        }
      });
      EXPECT_FALSE(misplaced) << rows << " rows, align " << align;
      for (int y = 0; y < rows; ++y) {
        ASSERT_EQ(visits[size_t(y)], 1) << "row " << y << " of " << rows << ", align " << align;
      }
    }
  }
}

int ProcessThreads() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// A joined thread leaves /proc a moment after the join returns, which a loaded machine makes
// long enough to see: the count is waited for, up to a bound that only a leak reaches.
int ProcessThreadsOnceSettledAt(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int count = ProcessThreads();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    count = ProcessThreads();
  }
  return count;
}

// No thread starts before a picture needs one (the library may be loaded under a loader lock),
// and every helper is gone once the pool is.
TEST(RowBands, HelpersStartWithTheFirstSharedPictureAndEndWithThePool) {
  // The thread sanitizer's runtime starts a thread of its own with the process's first
  // thread: one thread started and joined first leaves only the pool's threads to count.
  std::thread([] {}).join();
  int before = ProcessThreads();
  for (int settled = 0; settled < 500; ++settled) {  // until the joined thread has left /proc
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int now = ProcessThreads();
    if (now == before) {
      break;
    }
    before = now;
  }
  {
    RowBands bands(4);
    EXPECT_EQ(ProcessThreads(), before);
    bands.Run(10, 1, 64, [](int, int, int) {});  // a small picture stays on this thread
    EXPECT_EQ(ProcessThreads(), before);
    bands.Run(1000, 1, RowBands::kBytesPerThread / 100, [](int, int, int) {});
    EXPECT_EQ(ProcessThreadsOnceSettledAt(before + 3), before + 3);
  }
  EXPECT_EQ(ProcessThreadsOnceSettledAt(before), before);
}

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::unique_ptr<AVFrame, FrameDeleter> RandomPicture(AVPixelFormat format, int width, int height,
                                                     bool fullRange, std::mt19937& random) {
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
    const bool chroma = (plane == 1 || plane == 2) && !(desc->flags & AV_PIX_FMT_FLAG_PAL);
    const int rows = (desc->flags & AV_PIX_FMT_FLAG_PAL) && plane == 1 ? 1
                     : chroma ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h)
                              : height;
    const int bytes =
        (desc->flags & AV_PIX_FMT_FLAG_PAL) && plane == 1 ? 1024 : frame->linesize[plane];
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < bytes; ++x) {
        frame->data[plane][y * frame->linesize[plane] + x] = uint8_t(random());
      }
    }
  }
  return frame;
}

// Every layout the fill takes (and those libswscale keeps), at odd sizes, into both 4:2:2
// worlds, and each raw 4:2:2 codec: the banded write holds one thread's bytes.
TEST(RowBands, BandedWritesEqualOneThreads) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1, 1}, {3, 5}, {17, 97}, {321, 67}};
  av_log_set_level(AV_LOG_ERROR);  // libswscale's notes on the full-range formats
  RowBands bands(4, kEveryByte);
  std::mt19937 random(11);
  int layouts = 0;
  for (const AVPixFmtDescriptor* desc = av_pix_fmt_desc_next(nullptr); desc != nullptr;
       desc = av_pix_fmt_desc_next(desc)) {
    const AVPixelFormat format = av_pix_fmt_desc_get_id(desc);
    for (const bool fullRange : {false, true}) {
      for (const OSType worldFormat : {kYUVSPixelFormat, k2vuyPixelFormat}) {
        if (!YuvsFill::Serves(format, fullRange, worldFormat) && format != AV_PIX_FMT_YUV420P &&
            format != AV_PIX_FMT_YUVJ422P) {
          continue;
        }
        ++layouts;
        for (const Size& size : sizes) {
          auto picture = RandomPicture(format, size.width, size.height, fullRange, random);
          const int rowBytes = size.width * 2 + 6;  // rows with room after them
          std::vector<uint8_t> one(size_t(rowBytes) * size_t(size.height), 0x5A);
          std::vector<uint8_t> banded(one);
          YuvsWriter oneThread;
          YuvsWriter inBands(&bands);
          ASSERT_TRUE(oneThread.Write(
              *picture, GraphicsWorld{worldFormat, size.width, size.height, one.data(), rowBytes}));
          ASSERT_TRUE(inBands.Write(*picture, GraphicsWorld{worldFormat, size.width, size.height,
                                                            banded.data(), rowBytes}));
          ASSERT_EQ(one, banded) << desc->name << (fullRange ? " full range" : "") << " at "
                                 << size.width << "x" << size.height;
        }
      }
    }
  }
  EXPECT_GT(layouts, 40);

  for (const OSType codec :
       {FourCC('y', 'u', 'v', 's'), FourCC('2', 'v', 'u', 'y'), FourCC('y', 'u', 'v', '2')}) {
    for (const Size& size : sizes) {
      std::vector<uint8_t> sample(size_t((size.width + 1) / 2) * 4 * size_t(size.height));
      for (uint8_t& byte : sample) {
        byte = uint8_t(random());
      }
      const int rowBytes = size.width * 2;
      std::vector<uint8_t> one(size_t(rowBytes) * size_t(size.height)), banded(one.size());
      ASSERT_TRUE(WriteRaw422(
          codec, size.width, size.height, sample.data(), sample.size(),
          GraphicsWorld{kYUVSPixelFormat, size.width, size.height, one.data(), rowBytes}));
      ASSERT_TRUE(WriteRaw422(
          codec, size.width, size.height, sample.data(), sample.size(),
          GraphicsWorld{kYUVSPixelFormat, size.width, size.height, banded.data(), rowBytes},
          &bands));
      ASSERT_EQ(one, banded) << size.width << "x" << size.height;
    }
  }
}

}  // namespace
}  // namespace qts::codec
