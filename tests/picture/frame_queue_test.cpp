// The queue's order, slot reuse, capacity and configuration rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "picture/frame_queue.h"

namespace tarvilo {
namespace {

constexpr int kW = 4, kH = 2;
// Two bytes per pixel make 16 bytes for the 4 x 2 picture.
constexpr uint32_t kLength = 2 * kW * kH;

// A uniform fill lets a test tell which picture came out by looking at one byte.
std::vector<uint8_t> Picture(uint8_t fill, uint32_t length = kLength) {
  return std::vector<uint8_t>(length, fill);
}

// Source and target have the same size and packing, so a test can recognise a picture in dest by
// its fill. The base for the tests of order and slots.
class FrameQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(queue.SetupConversion(kFormatYuy2, kW, kH, kW, kH)); }
  // The stop time is tied to start + 10 so that Take can check that both times belong to the same
  // picture. The bytes are local and gone on return, so the queue has to hold its own copy.
  void Push(int64_t start, uint8_t fill = 0, uint32_t length = kLength) {
    const auto bytes = Picture(fill, length);
    ASSERT_TRUE(queue.Push(bytes.data(), length, start, start + 10));
  }
  // Takes one picture; returns its start, or the untouched sentinel when none was taken.
  int64_t Take(int32_t expectedResult = FrameQueue::kPopWritten) {
    int64_t start = -42, stop = -42;
    // Set afresh for each call, since PopInto gets a pointer to it and could change it.
    int32_t size = int32_t(dest.size());
    EXPECT_EQ(queue.PopInto(dest.data(), &size, &start, &stop), expectedResult);
    // Without a picture both times keep -42, so the stop rule holds for written pictures only.
    if (expectedResult == FrameQueue::kPopWritten) {
      EXPECT_EQ(stop, start + 10);
    }
    return start;
  }
  FrameQueue queue;
  std::vector<uint8_t> dest = std::vector<uint8_t>(kLength);
};

TEST_F(FrameQueueTest, EarliestStartLeavesFirst) {
  Push(300);
  Push(100);
  Push(200);
  EXPECT_EQ(queue.Count(), 3);
  EXPECT_EQ(Take(), 100);
  EXPECT_EQ(Take(), 200);
  EXPECT_EQ(Take(), 300);
  EXPECT_EQ(Take(FrameQueue::kPopEmpty), -42);  // out times untouched
  EXPECT_EQ(queue.Count(), 0);
}

// The start times are equal, so the fills 1 and 2 are what shows the order.
TEST_F(FrameQueueTest, TiesGoToTheLowerSlot) {
  Push(500, 1);
  Push(500, 2);
  Take();
  EXPECT_EQ(dest[0], 1);
  Take();
  EXPECT_EQ(dest[0], 2);
}

// Start times compare as signed values. After Flush a lone picture with a negative time must still
// be taken, not treated as if there were none.
TEST_F(FrameQueueTest, NegativeStartComesFirst) {
  Push(233333);
  Push(-100000);
  Push(566666);
  EXPECT_EQ(Take(), -100000);
  queue.Flush();
  Push(-100000);
  EXPECT_EQ(Take(), -100000);
}

TEST_F(FrameQueueTest, FreedSlotsAreReusedLowestFirst) {
  Push(1);
  Push(2);
  Push(3);
  Take();  // frees slot 0
  Take();  // frees slot 1
  // Slots 0 and 1 are both free and large enough, so the lowest index wins.
  Push(4, 9);
  ASSERT_EQ(queue.SlotCount(), 3u);
  EXPECT_EQ(queue.Slot(0).start, 4);
  // A free slot keeps its capacity as a negative size, here -16, so the sign tells free from
  // occupied.
  EXPECT_EQ(queue.Slot(1).size, -int32_t(kLength));  // still free
  // A longer picture than any free slot holds appends a slot; the small ones stay free.
  Push(5, 0, 2 * kLength);
  ASSERT_EQ(queue.SlotCount(), 4u);
  EXPECT_EQ(queue.Slot(3).size, int32_t(2 * kLength));
  EXPECT_EQ(queue.Slot(1).size, -int32_t(kLength));
  // Slots 0, 2 and 3 hold the starts 4, 3 and 5; slot 1 is free.
  EXPECT_EQ(queue.Count(), 3);  // only occupied slots count
}

TEST_F(FrameQueueTest, ReusedSlotKeepsItsCapacity) {
  Push(1, 0, 2 * kLength);
  Take();
  Push(2, 0, kLength);
  ASSERT_EQ(queue.SlotCount(), 1u);
  // The size tells the slot's capacity, not the picture's length: the 16-byte picture leaves it at
  // 32.
  EXPECT_EQ(queue.Slot(0).size, int32_t(2 * kLength));
}

TEST_F(FrameQueueTest, FlushRemovesEverySlot) {
  Push(1);
  Push(2);
  // Leaves one free and one occupied slot, so Flush has both kinds to remove.
  Take();
  queue.Flush();
  EXPECT_EQ(queue.SlotCount(), 0u);
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(Take(FrameQueue::kPopEmpty), -42);
}

TEST_F(FrameQueueTest, PushRefusesWhatItCannotHold) {
  const auto bytes = Picture(0);
  EXPECT_FALSE(queue.Push(nullptr, kLength, 0, 0));
  EXPECT_FALSE(queue.Push(bytes.data(), 0, 0, 0));  // a zero-size slot could never be freed
  // One more than a signed 32-bit size can hold. The buffer has only 16 bytes, so the refusal must
  // come before any copying.
  EXPECT_FALSE(queue.Push(bytes.data(), 0x80000000u, 0, 0));
  EXPECT_EQ(queue.SlotCount(), 0u);
}

TEST(FrameQueueSetup, ScalerAndCropRules) {
  // A side counts as cropped only when the target is exactly one smaller. Where that holds for one
  // side alone, as in 321 x 480 to 320 x 240, the other side is resized by the same scaler.
  struct Case {
    int sw, sh, tw, th;
    bool scaler;
    int cropBottom, cropRight;
  } cases[] = {
      {320, 240, 320, 240, false, 0, 0},
      {321, 241, 320, 240, true, 1, 1},
      {321, 480, 320, 240, true, 0, 1},  // crop-right with a vertical reduction
      {640, 241, 320, 240, true, 1, 0},
      {322, 240, 320, 240, true, 0, 0},  // two columns narrower is a resize
      {320, 240, 321, 241, true, 0, 0},  // larger is never a crop
  };
  for (const Case& c : cases) {
    FrameQueue queue;
    ASSERT_TRUE(queue.SetupConversion(kFormatRgb32, c.sw, c.sh, c.tw, c.th));
    const ConversionConfig& config = queue.config();
    // This has to stop the test on a mismatch, because the crop checks below dereference the
    // scaler.
    ASSERT_EQ(config.scaler != nullptr, c.scaler) << c.sw << "x" << c.sh;
    EXPECT_EQ(config.targetPicture.IsAllocated(), c.scaler);
    EXPECT_EQ(config.sourcePicture.width, c.sw);
    EXPECT_EQ(config.targetHeight, c.th);
    if (c.scaler) {
      EXPECT_EQ(config.scaler->cropBottom(), c.cropBottom);
      EXPECT_EQ(config.scaler->cropRight(), c.cropRight);
    }
  }
}

TEST(FrameQueueSetup, FailedSetupReportsAndTakesPicturesSafely) {
  FrameQueue queue;
  EXPECT_FALSE(queue.SetupConversion(kFormatRgb32, 0, 240, 320, 240));
  EXPECT_FALSE(queue.SetupConversion(kFormatRgb32, 320, 240, kMaxPictureSide + 2, 240));
  const auto bytes = Picture(3);
  // A failed setup does not stop Push. The picture is then used up by the failing PopInto: the
  // count drops to 0 while dest keeps its 0xEE bytes.
  ASSERT_TRUE(queue.Push(bytes.data(), kLength, 7, 8));
  std::vector<uint8_t> dest(64, 0xEE);
  int32_t size = 64;
  int64_t start = 0, stop = 0;
  EXPECT_EQ(queue.PopInto(dest.data(), &size, &start, &stop), FrameQueue::kPopFailed);
  EXPECT_EQ(dest, std::vector<uint8_t>(64, 0xEE));
  EXPECT_EQ(queue.Count(), 0);
}

TEST(FrameQueueSetup, ClearWithoutConfigurationAndReconfiguration) {
  FrameQueue never;
  never.Clear();
  EXPECT_EQ(never.Count(), 0);

  FrameQueue queue;
  ASSERT_TRUE(queue.SetupConversion(kFormatRgb24, 8, 8, 4, 4));
  // Equal sizes need no scaler, so the scaler and the intermediate target picture of the first
  // setup must both be gone.
  ASSERT_TRUE(queue.SetupConversion(kFormatRgb24, 8, 8, 8, 8));  // replaces the scaler
  EXPECT_EQ(queue.config().scaler, nullptr);
  EXPECT_FALSE(queue.config().targetPicture.IsAllocated());
  queue.Clear();
  EXPECT_FALSE(queue.config().sourcePicture.IsAllocated());
}

// The copy into a block for PushBlock, in parts on the pool or on the caller alone: every byte
// lands where it belongs, around the part sizes and with an odd end.
TEST(FrameQueueCopy, PictureCopiesWholeInPartsOrAlone) {
  std::vector<uint8_t> from(5 * kCopyBandBytes + 4099);
  for (size_t i = 0; i < from.size(); ++i)
    from[i] = uint8_t(i * 7 + i / 4093);
  // The lengths lie on both sides of one, two and three parts, and the last one ends in an
  // incomplete part.
  const size_t sizes[] = {0,
                          1,
                          kCopyBandBytes - 1,
                          2 * kCopyBandBytes - 1,
                          2 * kCopyBandBytes,
                          3 * kCopyBandBytes + 1,
                          from.size()};
  for (int32_t threads : {1, 4}) {
    FrameQueue queue(threads);
    for (size_t bytes : sizes) {
      // The extra byte catches a copy that runs one too far; for length 0 it is the only byte
      // checked.
      std::vector<uint8_t> to(bytes + 1, 0xEE);
      queue.CopyPicture(to.data(), from.data(), bytes);
      EXPECT_TRUE(std::equal(from.begin(), from.begin() + ptrdiff_t(bytes), to.begin()))
          << bytes << " bytes on " << threads << " threads";
      EXPECT_EQ(to[bytes], 0xEE) << "past the end of " << bytes << " bytes";
    }
  }
}

}  // namespace
}  // namespace tarvilo
