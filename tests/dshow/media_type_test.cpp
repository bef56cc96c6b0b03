/*
 * Checks that CMediaType owns its format block through copying, assigning and resizing, and how it
 * decides that two types are equal or match in part. The rest covers the functions around it:
 * task-memory copies, bitmap sizes and subtypes built from a number. Expected values are written
 * out as literals, so a change in layout or rounding shows up directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dshow.h"

namespace {

// Builds a complete video type whose format bytes count up from 0, so two types of the same
// subtype and length compare equal until a test changes a byte.
CMediaType VideoType(const GUID& subtype, ULONG formatBytes) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_VideoInfo);
  BYTE* block = type.AllocFormatBuffer(formatBytes);
  for (ULONG i = 0; i < formatBytes; ++i)
    block[i] = static_cast<BYTE>(i);
  return type;
}

TEST(MediaType, CopiesOwnTheirFormatBlock) {
  CMediaType original = VideoType(MEDIASUBTYPE_YUY2, 132);
  CMediaType copy(original);
  ASSERT_NE(copy.Format(), original.Format());
  EXPECT_EQ(copy.FormatLength(), 132u);
  EXPECT_TRUE(copy == original);
  // Byte 100 held 100, so 0xEE makes the blocks differ; a shared block would have changed in both
  // and still compared equal.
  copy.Format()[100] = 0xEE;
  EXPECT_FALSE(copy == original);

  CMediaType assigned;
  assigned = original;
  EXPECT_TRUE(assigned == original);
  assigned = assigned;  // self-assignment keeps the block
  EXPECT_EQ(assigned.FormatLength(), 132u);

  AM_MEDIA_TYPE* task = CreateMediaType(&original);
  ASSERT_NE(task, nullptr);
  EXPECT_NE(task->pbFormat, original.Format());
  EXPECT_EQ(std::memcmp(task->pbFormat, original.Format(), 132), 0);
  // Frees the structure together with its format block; null is accepted.
  DeleteMediaType(task);
  DeleteMediaType(nullptr);
}

TEST(MediaType, FormatBlockAllocation) {
  CMediaType type;
  EXPECT_TRUE(type.IsFixedSize());
  EXPECT_EQ(type.AllocFormatBuffer(0), nullptr);
  BYTE* first = type.AllocFormatBuffer(66);
  ASSERT_NE(first, nullptr);
  for (ULONG i = 0; i < 66; ++i)
    ASSERT_EQ(first[i], 0) << i;  // fresh blocks are zero
  first[0] = 7;
  EXPECT_EQ(type.AllocFormatBuffer(66), first);  // same length: the same block
  // Growing from 66 to 100 bytes keeps the old contents and clears the new end. The block may
  // move, so first must not be used after this call.
  BYTE* grown = type.ReallocFormatBuffer(100);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[0], 7);
  EXPECT_EQ(grown[99], 0);
  type.ResetFormatBuffer();
  EXPECT_EQ(type.Format(), nullptr);
  EXPECT_EQ(type.FormatLength(), 0u);

  // A length without a block is copied as no format at all.
  AM_MEDIA_TYPE broken{};
  broken.majortype = MEDIATYPE_Audio;
  broken.cbFormat = 18;
  CMediaType fromBroken(broken);
  EXPECT_EQ(fromBroken.FormatLength(), 0u);
  EXPECT_EQ(fromBroken.Format(), nullptr);
}

TEST(MediaType, SampleSizeAndPartialMatches) {
  CMediaType type = VideoType(MEDIASUBTYPE_RGB32, 88);
  type.SetSampleSize(0);
  // A sample size of 0 stands for samples of varying size.
  EXPECT_FALSE(type.IsFixedSize());
  EXPECT_EQ(type.GetSampleSize(), 0u);
  type.SetSampleSize(4096);
  EXPECT_EQ(type.GetSampleSize(), 4096u);

  CMediaType anyVideo(&MEDIATYPE_Video);
  CMediaType audio(&MEDIATYPE_Audio);
  CMediaType rgb24(&MEDIATYPE_Video);
  rgb24.SetSubtype(&MEDIASUBTYPE_RGB24);
  CMediaType sameFormat = VideoType(MEDIASUBTYPE_RGB32, 88);
  CMediaType otherFormat = VideoType(MEDIASUBTYPE_RGB32, 88);
  // Flips one bit, 10 to 11, so only the format contents differ while subtype and length agree.
  otherFormat.Format()[10] ^= 1;
  EXPECT_TRUE(type.MatchesPartial(nullptr));
  // What the argument leaves open matches anything: anyVideo names only the major type, whereas
  // rgb24 also names a subtype, and that one differs.
  EXPECT_TRUE(type.MatchesPartial(&anyVideo));
  EXPECT_FALSE(type.MatchesPartial(&audio));
  EXPECT_FALSE(type.MatchesPartial(&rgb24));
  EXPECT_TRUE(type.MatchesPartial(&sameFormat));
  EXPECT_FALSE(type.MatchesPartial(&otherFormat));
  EXPECT_TRUE(anyVideo.IsPartiallySpecified());
  EXPECT_FALSE(type.IsPartiallySpecified());
}

TEST(MediaType, BitmapSize) {
  // Each row is rounded up to 4 bytes before it is multiplied by the height. At 322 pixels of 12
  // bits a row has 3864 bits or 483 bytes, padded to 484, and 240 rows give 116160.
  struct Case {
    LONG width, height;
    WORD bits;
    DWORD bytes;
  } cases[] = {
      {320, 240, 16, 153600},   // YUY2
      {320, 240, 12, 115200},   // YV12
      {322, 240, 12, 116160},   // rows of 484 bytes: padded to 32 bits
      {320, -240, 24, 230400},  // top-down counts the same rows
      {1, 1, 24, 4},
      {0, 240, 32, 0},
      {-8, 8, 32, 0},                   // a negative width is no picture
      {0x7FFFFFFF, 0x7FFFFFFF, 32, 0},  // does not fit: 0, not a wrapped size
  };
  for (const Case& c : cases) {
    BITMAPINFOHEADER header{};
    header.biWidth = c.width;
    header.biHeight = c.height;
    header.biBitCount = c.bits;
    EXPECT_EQ(GetBitmapSize(&header), c.bytes) << c.width << "x" << c.height << "x" << c.bits;
  }
  EXPECT_EQ(GetBitmapSize(nullptr), 0u);
}

TEST(MediaType, PublishedIdentifiersAndLayouts) {
  // Data1 holds the four characters with the first in the lowest byte: Y, U, Y, 2 are 0x59, 0x55,
  // 0x59, 0x32, which reads as 0x32595559.
  EXPECT_EQ(MEDIASUBTYPE_YUY2.Data1, 0x32595559u);
  EXPECT_EQ(MEDIASUBTYPE_YV12.Data1, 0x32315659u);
  EXPECT_EQ(MEDIATYPE_Video.Data1, 0x73646976u);
  EXPECT_EQ(MEDIATYPE_Audio.Data1, 0x73647561u);
  const GUID aac = WaveFormatSubtype(0x00FF);
  EXPECT_EQ(aac.Data1, 0x000000FFu);
  EXPECT_EQ(aac.Data4[7], 0x71);
  EXPECT_EQ(FourCCSubtype(MAKEFOURCC('s', 'a', 'm', 'r')).Data1, 0x726D6173u);
  // Two rectangles of 16 bytes, two 4-byte numbers and one 8-byte time come first: 32 + 8 + 8 =
  // 48.
  EXPECT_EQ(offsetof(VIDEOINFOHEADER, bmiHeader), 48u);
  EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
}

}  // namespace
