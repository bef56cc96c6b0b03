/*
 * Runs VideoTrackReader against a fake QuickTime movie and checks the sizes, picture times,
 * picture contents and decode order that come out. A typical test shapes the shared state behind
 * FakeVideo(), opens a reader through the fixture, seeks to a fraction of the media's length and
 * drains the pictures. Media times are in units of the media's time scale, while pictures are
 * expected in 100-nanosecond units counted from the seek point. The first luma byte of a picture
 * ties it back to the sample it was decoded from, so order and timing can be checked separately.
 */
#include "video/video_track_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "fake_video_media.h"

namespace {

using tarvilo::VideoTrackReader;
using tarvilo::testing::FakeVideo;
using tarvilo::testing::FakeVideoMediaHandle;
using tarvilo::testing::FakeVideoMovieHandle;
using tarvilo::testing::LumaOfSample;

// One delivered picture. The start can be negative when the seek lands inside a sample.
struct Picture {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  uint8_t luma;  // names the sample the picture came from
};

class VideoTrackReaderTest : public ::testing::Test {
 protected:
  // The fake's state outlives a test, so it is reset here. Tests that loop over cases must reset
  // it again themselves, because SetUp runs once per test and not once per case.
  void SetUp() override { tarvilo::testing::ResetFakeVideo(); }

  // Opens a reader on the fake and configures YUY2 output at the display size.
  std::unique_ptr<VideoTrackReader> OpenReader(REFERENCE_TIME* duration = nullptr) {
    auto reader = std::make_unique<VideoTrackReader>();
    // The fake answers one thread at a time and is inspected between reads: the steps run
    // where the pictures are read (ReadAheadGivesTheSamePictures covers the thread).
    reader->SetReadAhead(readAhead);
    // The fake must already have its samples, sizes and errors set, because Open takes its figures
    // from it. The return value is the stream duration.
    REFERENCE_TIME d = reader->Open(FakeVideoMediaHandle(), FakeVideoMovieHandle());
    if (duration != nullptr) {
      *duration = d;
    }
    reader->SetOutputFormat(0);
    return reader;
  }

  // Read by OpenReader, so a test has to change it before opening the reader.
  bool readAhead = false;

  // Collects pictures until the reader has no more or the limit is reached. One buffer serves all
  // the reads, so the luma is copied out before the next read overwrites it. In YUY2 byte 0 is the
  // luma of the first pixel.
  static std::vector<Picture> ReadAll(VideoTrackReader& reader, size_t limit = 1000) {
    std::vector<Picture> pictures;
    std::vector<BYTE> buffer(static_cast<size_t>(reader.PictureBytesFor(0)));
    int32_t bytes = static_cast<int32_t>(buffer.size());
    Picture p{};
    // The limit is tested first, so reaching it makes no further ReadPicture call and leaves the
    // rest of the stream unread.
    while (pictures.size() < limit &&
           reader.ReadPicture(buffer.data(), &bytes, &p.start, &p.stop)) {
      p.luma = buffer[0];
      pictures.push_back(p);
    }
    return pictures;
  }
};

// The expected figures rest on whole-number division. For 30030 units in 300 samples the average
// is 100, not 100.1, which gives 2997 / 100 = 29.97 frames a second and a stream duration of 300 *
// 100 / 2997 seconds, or 100100100. The bit rate divides by whole seconds: 30030 / 2997 counts as
// 10, and 200 / 600 as 0, which gives a rate of 0. An average of 0 gives infinite frames a second.
TEST_F(VideoTrackReaderTest, OpenComputesTheFigures) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    TimeScale timeScale;
    int32_t sampleCount;
    TimeValue duration;
    int32_t dataSize;
    TimeValue64 averageSampleDuration;
    double framesPerSecond;
    double bitRate;
    REFERENCE_TIME streamDuration;
  } cases[] = {
      {"29.97 frames a second", 2997, 300, 30030, 1001000, 100, 29.97, 1001000 * 8.0 / 10,
       100100100},
      {"30 frames a second", 600, 300, 6000, 80000, 20, 30.0, 80000 * 8.0 / 10, 100000000},
      {"shorter than a second has no bit rate", 600, 10, 200, 5000, 20, 30.0, 0, 3333333},
      {"fewer units than samples", 600, 10, 5, 100, 0, inf, 0, 0},
      {"no samples", 600, 0, 0, 0, 0, inf, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvilo::testing::ResetFakeVideo();
    FakeVideo().timeScale = c.timeScale;
    FakeVideo().sampleCount = c.sampleCount;
    FakeVideo().duration32 = c.duration;
    // Both widths of the duration get the same value, so the expected figures do not depend on
    // which one the reader asks for.
    FakeVideo().duration64 = c.duration;
    FakeVideo().dataSize = c.dataSize;
    // Starts at -1 so that an expected 0 cannot pass merely because nothing was stored.
    REFERENCE_TIME duration = -1;
    auto reader = OpenReader(&duration);
    EXPECT_EQ(reader->AverageSampleDuration(), c.averageSampleDuration);
    EXPECT_DOUBLE_EQ(reader->FramesPerSecond(), c.framesPerSecond);
    EXPECT_DOUBLE_EQ(reader->BitRate(), c.bitRate);
    EXPECT_EQ(duration, c.streamDuration);
    EXPECT_EQ(reader->Codec(), FOUR_CHAR_CODE("yuvs"));
  }
}

TEST_F(VideoTrackReaderTest, DisplaySizeIsTheMovieBoxRoundedDownToEven) {
  FakeVideo().width = 321;
  FakeVideo().height = 241;
  // A Rect lists top, left, bottom, right, so this box is 241 high and 321 wide.
  FakeVideo().movieBox = {0, 0, 241, 321};
  FakeVideo().SetSamples(3, 20);
  auto reader = OpenReader();
  EXPECT_EQ(reader->DecodedWidth(), 321);
  EXPECT_EQ(reader->DecodedHeight(), 241);
  EXPECT_EQ(reader->DisplayWidth(), 320);
  EXPECT_EQ(reader->DisplayHeight(), 240);
  EXPECT_EQ(reader->PictureBytesFor(0), 320 * 2 * 240);
  reader->Seek(0);
  // The pictures are scaled from 321 x 241; a flat picture stays flat.
  std::vector<BYTE> buffer(320 * 2 * 240, 0);
  int32_t bytes = static_cast<int32_t>(buffer.size());
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  ASSERT_EQ(reader->ReadPicture(buffer.data(), &bytes, &start, &stop), 1);
  // Scaling may round, hence the tolerance of 1.
  EXPECT_NEAR(buffer[0], LumaOfSample(0), 1);
  // YUY2 stores Y U Y V, so the last pixel's luma is the second byte from the end; the last byte
  // is chroma.
  EXPECT_NEAR(buffer[buffer.size() - 2], LumaOfSample(0), 1);
}

// 0.1 of 6000 units is 600, and 600 / 20 is the exact start of sample 30, so its picture starts at
// 0.
TEST_F(VideoTrackReaderTest, SeekPlacesTheFirstFetchAtTheFraction) {
  FakeVideo().SetSamples(300, 20);  // 6000 units
  auto reader = OpenReader();
  reader->Seek(0.1);
  auto pictures = ReadAll(*reader, 1);
  ASSERT_FALSE(FakeVideo().fetchTimes.empty());
  EXPECT_EQ(FakeVideo().fetchTimes[0], 600);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].start, 0);
  EXPECT_EQ(pictures[0].luma, LumaOfSample(30));
}

// The picture covering the target keeps its true length: it began 6 units before the seek point,
// -6 * 10000000 / 600 = -100000, and ends 14 units after it, at 233333. The next one ends at 34
// units, 566666.
TEST_F(VideoTrackReaderTest, SeekIntoASampleGivesANegativeFirstStart) {
  FakeVideo().SetSamples(303, 20);  // 6060 units: 0.1 lands at 606, inside 600 ... 620
  auto reader = OpenReader();
  reader->Seek(0.1);
  auto pictures = ReadAll(*reader, 2);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].start, -100000);
  EXPECT_EQ(pictures[0].stop, 233333);
  EXPECT_EQ(pictures[1].start, 233333);
  EXPECT_EQ(pictures[1].stop, 566666);
}

// In the failed fetch case the walk goes back from 15 through 14 and 13 and stops at 12, so
// decoding begins at 13 although that is not a sync sample.
TEST_F(VideoTrackReaderTest, SeekDecodesFromTheSyncSampleBeforeTheTarget) {
  struct Case {
    const char* what;
    int syncEvery;
    int64_t failFetchAt;
    int target;
    std::vector<int64_t> decodedFirst;  // decompressions up to and including the target
  } cases[] = {
      {"non-sync target decodes from the preceding sync sample",
       10,
       -1,
       15,
       {10, 11, 12, 13, 14, 15}},
      {"sync target is decoded directly", 10, -1, 20, {20}},
      {"no earlier sync sample: from the media's start", 1000, -1, 3, {0, 1, 2, 3}},
      {"a failed fetch on the way back ends the walk", 10, 12, 15, {13, 14, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvilo::testing::ResetFakeVideo();
    FakeVideo().SetSamples(40, 20, c.syncEvery);
    // An index of -1 matches no sample, so those cases have no failing fetch.
    FakeVideo().failFetchAtIndex = c.failFetchAt;
    auto reader = OpenReader();
    // 40 samples of 20 units make 800, so target 15 is 300 / 800 = 0.375.
    reader->Seek(c.target * 20.0 / 800.0);
    auto pictures = ReadAll(*reader, 3);
    ASSERT_EQ(pictures.size(), 3u);
    // Only the target and what follows it are queued.
    EXPECT_EQ(pictures[0].luma, LumaOfSample(c.target));
    EXPECT_EQ(pictures[0].start, 0);
    EXPECT_EQ(pictures[1].luma, LumaOfSample(c.target + 1));
    const auto& decoded = FakeVideo().decoded;
    ASSERT_GE(decoded.size(), c.decodedFirst.size());
    // Only the front of the list is compared, since reading on past the target decodes further
    // samples.
    EXPECT_EQ(std::vector<int64_t>(decoded.begin(), decoded.begin() + c.decodedFirst.size()),
              c.decodedFirst);
    EXPECT_EQ(FakeVideo().corruptSamples, 0);
  }
}

TEST_F(VideoTrackReaderTest, SeekToTheEndGivesNothing) {
  FakeVideo().SetSamples(30, 20);
  auto reader = OpenReader();
  // The fraction 1.0 lands on unit 600, where the last sample has already ended, so no picture
  // covers it.
  reader->Seek(1.0);
  EXPECT_TRUE(ReadAll(*reader).empty());
}

TEST_F(VideoTrackReaderTest, ReorderedSamplesLeaveInStartOrder) {
  // Decode order I0 P3 B1 B2 P6 B4 B5 ...: each sample shown at pts (in frames).
  const int pts[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
  FakeVideo().SetSamples(10, 20);
  for (int i = 0; i < 10; ++i) {
    // The offset moves a sample from its decode time to its display time. Sample 1 decodes at 20
    // and is shown as frame 3, so it gets (3 - 1) * 20 = 40 and lands on 60; sample 2 gets -20 and
    // lands on 20.
    FakeVideo().samples[i].displayOffset = (pts[i] - i) * 20;
  }
  auto reader = OpenReader();
  reader->Seek(0);
  auto pictures = ReadAll(*reader);
  ASSERT_EQ(pictures.size(), 10u);
  for (int frame = 0; frame < 10; ++frame) {
    SCOPED_TRACE(frame);
    int decodeIndex = 0;
    // Finds which sample carries this frame. The search ends because pts holds each frame number
    // from 0 to 9 once.
    while (pts[decodeIndex] != frame) {
      ++decodeIndex;
    }
    EXPECT_EQ(pictures[frame].start, frame * 20 * 10000000LL / 600);
    EXPECT_EQ(pictures[frame].luma, LumaOfSample(decodeIndex));
  }
}

TEST_F(VideoTrackReaderTest, SeekIntoReorderedSamplesDeliversEveryPictureFromTheStart) {
  // Decode order I0 P3 B1 B2 I6 B4 B5 P9 B7 B8 (pictures in frames of 20 units): the pictures
  // 4 and 5 decode after the sync sample 6, but lean on the group before it.
  const int pts[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
  // An interval of 1000 exceeds the ten samples, so no sample after the first is a sync sample
  // until sample 4 is marked below.
  FakeVideo().SetSamples(10, 20, 1000);
  for (int i = 0; i < 10; ++i) {
    FakeVideo().samples[i].displayOffset = (pts[i] - i) * 20;
  }
  FakeVideo().samples[4].sync = true;
  struct Case {
    int64_t seekUnits;
    int firstFrame;  // the picture covering the start
  } cases[] = {{50, 2}, {90, 4}, {110, 5}, {120, 6}, {130, 6}};
  // The cases share the samples set up above, so the fake is not reset here; each case gets a
  // reader of its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seekUnits);
    auto reader = OpenReader();
    // Ten samples of 20 units make 200. Seeking to 50 lands in frame 2, which covers 40 to 60, so
    // eight pictures follow and the first starts at -10 units, -166666.
    reader->Seek(c.seekUnits / 200.0);
    auto pictures = ReadAll(*reader);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(10 - c.firstFrame));
    for (int frame = c.firstFrame; frame < 10; ++frame) {
      SCOPED_TRACE(frame);
      const Picture& p = pictures[static_cast<size_t>(frame - c.firstFrame)];
      int decodeIndex = 0;
      while (pts[decodeIndex] != frame) {
        ++decodeIndex;
      }
      EXPECT_EQ(p.start, (frame * 20 - c.seekUnits) * 10000000LL / 600);
      EXPECT_EQ(p.luma, LumaOfSample(decodeIndex));
    }
  }
}

TEST_F(VideoTrackReaderTest, SampleThatGivesNoPictureIsPassedOver) {
  FakeVideo().SetSamples(6, 20);
  FakeVideo().noPictureAtIndex = 2;
  auto reader = OpenReader();
  reader->Seek(0);
  auto pictures = ReadAll(*reader);
  ASSERT_EQ(pictures.size(), 5u);
  const int shown[] = {0, 1, 3, 4, 5};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(pictures[i].luma, LumaOfSample(shown[i]));
    // The gap stays open: sample 3 still starts at 60 units and is not pulled forward to 40.
    EXPECT_EQ(pictures[i].start, shown[i] * 20 * 10000000LL / 600);
  }
}

// With the offset of 40 applied, sample 1 would start at 60 units and leave after sample 2; here
// it must stay at 20.
TEST_F(VideoTrackReaderTest, OlderQuickTimeUsesThe32BitCallsWithoutDisplayOffsets) {
  FakeVideo().quickTimeMajor = 6;
  FakeVideo().SetSamples(6, 20);
  FakeVideo().samples[1].displayOffset = 40;  // not visible through the older call
  auto reader = OpenReader();
  reader->Seek(0);
  auto pictures = ReadAll(*reader);
  ASSERT_EQ(pictures.size(), 6u);
  EXPECT_GT(FakeVideo().oldStyleFetches, 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(pictures[i].start, i * 20 * 10000000LL / 600);
    EXPECT_EQ(pictures[i].luma, LumaOfSample(i));
  }
}

TEST_F(VideoTrackReaderTest, SampleLargerThanPictureKeepsPlaying) {
  // Major versions 7 and 6 take the newer and the older fetch calls, and both have to cope with
  // large samples.
  for (int major : {7, 6}) {
    SCOPED_TRACE(major);
    tarvilo::testing::ResetFakeVideo();
    FakeVideo().quickTimeMajor = major;
    FakeVideo().SetSamples(8, 20);        // 8 x 4 pictures: 64 bytes
    FakeVideo().samples[3].bytes = 5000;  // a compressed sample larger than its picture
    FakeVideo().samples[6].bytes = 1 << 20;
    auto reader = OpenReader();
    reader->Seek(0);
    auto pictures = ReadAll(*reader);
    ASSERT_EQ(pictures.size(), 8u);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(pictures[i].luma, LumaOfSample(i));
    }
    EXPECT_EQ(FakeVideo().corruptSamples, 0);
  }
}

TEST_F(VideoTrackReaderTest, LongMediaKeeps64BitTimes) {
  // A 90000 scale: 10 samples of 500,000,000 units reach 5,000,000,000, past 32 bits.
  FakeVideo().timeScale = 90000;
  FakeVideo().SetSamples(10, 500000000);
  REFERENCE_TIME duration = 0;
  auto reader = OpenReader(&duration);
  EXPECT_EQ(reader->MediaDuration(), 5000000000LL);
  EXPECT_GT(duration, 0);
  // 0.9 of 5,000,000,000 is 4,500,000,000, the start of sample 9, so a single picture remains.
  reader->Seek(0.9);
  auto pictures = ReadAll(*reader);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(FakeVideo().fetchTimes[0], 4500000000LL);
  EXPECT_EQ(pictures[0].luma, LumaOfSample(9));
  EXPECT_EQ(pictures[0].start, 0);
  // The LL suffix keeps the product, 5,000,000,000,000,000, in 64 bits before it is divided.
  EXPECT_EQ(pictures[0].stop, 500000000LL * 10000000 / 90000);
}

// Each case breaks one thing that decoding needs. The display size still comes from the movie box,
// and an empty box together with an unusable width gives 2 x 2.
TEST_F(VideoTrackReaderTest, ReaderThatCannotDecodeGivesNothingButStillDescribesAPicture) {
  struct Case {
    const char* what;
    bool hasDescription;
    int16_t width;
    OSErr worldError;
    OSErr sequenceError;
    Rect box;
    int32_t displayWidth;
    int32_t displayHeight;
  } cases[] = {
      {"no description", false, 8, noErr, noErr, {0, 0, 4, 8}, 8, 4},
      {"no width", true, 0, noErr, noErr, {0, 0, 4, 8}, 8, 4},
      {"negative width", true, -8, noErr, noErr, {0, 0, 0, 0}, 2, 2},
      {"no world", true, 8, memFullErr, noErr, {0, 0, 4, 8}, 8, 4},
      {"no decompressor", true, 8, noErr, noCodecErr, {0, 0, 4, 8}, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvilo::testing::ResetFakeVideo();
    FakeVideo().SetSamples(5, 20);
    FakeVideo().hasDescription = c.hasDescription;
    FakeVideo().width = c.width;
    FakeVideo().worldError = c.worldError;
    FakeVideo().sequenceError = c.sequenceError;
    FakeVideo().movieBox = c.box;
    {
      // The reader lives in an inner block so that it is destroyed before the handle and pointer
      // counts are checked.
      auto reader = OpenReader();
      EXPECT_FALSE(reader->Ready());
      EXPECT_EQ(reader->DisplayWidth(), c.displayWidth);
      EXPECT_EQ(reader->DisplayHeight(), c.displayHeight);
      reader->Seek(0);
      EXPECT_TRUE(ReadAll(*reader).empty());
    }
    EXPECT_EQ(FakeVideo().liveHandles, 0);
    EXPECT_EQ(FakeVideo().livePtrs, 0);
  }
}

// An empty box falls back to the fake's decoded size, 8 x 4.
TEST_F(VideoTrackReaderTest, MovieWithoutABoxShowsTheDecodedSize) {
  FakeVideo().movieBox = {0, 0, 0, 0};
  FakeVideo().SetSamples(2, 20);
  auto reader = OpenReader();
  EXPECT_TRUE(reader->Ready());
  EXPECT_EQ(reader->DisplayWidth(), 8);
  EXPECT_EQ(reader->DisplayHeight(), 4);
}

// Plays the same reordered movie first without and then with read-ahead, and expects equal starts
// and lumas.
TEST_F(VideoTrackReaderTest, ReadAheadGivesTheSamePictures) {
  const int pts[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 10, 11};
  std::vector<Picture> results[2];
  std::vector<int64_t> decoded[2];
  for (int ahead = 0; ahead < 2; ++ahead) {
    tarvilo::testing::ResetFakeVideo();
    FakeVideo().SetSamples(12, 20, 4);
    for (int i = 0; i < 12; ++i) {
      FakeVideo().samples[i].displayOffset = (pts[i] - i) * 20;
    }
    readAhead = ahead == 1;
    {
      auto reader = OpenReader();
      reader->Seek(5 * 20.0 / 240.0);  // a non-sync sample: decoded from sample 4
      results[ahead] = ReadAll(*reader);
      // Seeking again after the stream was drained checks that one reader can start over. The
      // limit of 2 then leaves pictures unread when the reader is destroyed.
      reader->Seek(0);
      auto again = ReadAll(*reader, 2);
      results[ahead].insert(results[ahead].end(), again.begin(), again.end());
    }
    decoded[ahead] = FakeVideo().decoded;
  }
  // Equal sizes are asserted first because the loop indexes both lists with one counter.
  ASSERT_EQ(results[0].size(), results[1].size());
  for (size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_EQ(results[0][i].start, results[1][i].start);
    EXPECT_EQ(results[0][i].luma, results[1][i].luma);
  }
  EXPECT_EQ(FakeVideo().corruptSamples, 0);
}

TEST_F(VideoTrackReaderTest, DestructionReleasesEverything) {
  FakeVideo().SetSamples(12, 20);
  {
    auto reader = OpenReader();
    reader->Seek(0);
    // Stops after 3 of 12 samples, so the destructor runs in the middle of the stream.
    ReadAll(*reader, 3);
  }
  EXPECT_EQ(FakeVideo().liveHandles, 0);
  EXPECT_EQ(FakeVideo().livePtrs, 0);
  // Exactly one of each also catches a sequence or world that is released twice.
  EXPECT_EQ(FakeVideo().sequencesEnded, 1);
  EXPECT_EQ(FakeVideo().worldsDisposed, 1);
}

}  // namespace
