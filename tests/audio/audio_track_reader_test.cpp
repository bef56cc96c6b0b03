// The reader against a scripted media and converter: its figures, the block protocol, the
// time stamps, and the tracks it must refuse without dividing by zero.
#include "audio/audio_track_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_sound_media.h"

namespace tarvilo {
namespace {

using testing::Fake;
using testing::FakeMediaHandle;
using testing::MakeDescription;

struct Block {
  int32_t length;
  int64_t start;
  int64_t stop;
  bool last;
};

class AudioTrackReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetFake(); }
  void TearDown() override {
    reader.Close();
    EXPECT_EQ(Fake().openHandles, 0);
  }

  // PCM-like media: one frame per sample, time scale = rate.
  void UsePcm(int16_t channels, uint32_t rate, TimeValue frames) {
    Fake().description = MakeDescription(FOUR_CHAR_CODE("twos"), channels, 16, rate);
    Fake().timeScale = TimeScale(rate);
    Fake().duration = frames;
    Fake().sampleDuration = 1;
    Fake().sampleBytes = channels * 2;
  }

  Block Read() {
    Block b{};
    b.last = reader.ReadBlock(buffer.data(), int32_t(buffer.size()), &b.length, &b.start, &b.stop);
    return b;
  }

  // Reads until the reader reports the last block (bounded, so a fault cannot hang the test).
  std::vector<Block> ReadAll() {
    std::vector<Block> out;
    for (int i = 0; i < 100000; ++i) {
      out.push_back(Read());
      if (out.back().last) {
        break;
      }
    }
    return out;
  }

  AudioTrackReader reader;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(131072);
};

TEST_F(AudioTrackReaderTest, OpenFigures) {
  struct Case {
    int16_t channels;
    uint32_t rate;
    TimeValue duration;
    int32_t dataSize;
    int32_t maxSourceBytes;
    int64_t streamDuration;
    double bitRate;
  } cases[] = {
      {2, 44100, 441000, 1764000, 1411200, 100000000, 1411200.0},
      {1, 22050, 441000, 100, 352800, 200000000, 40.0},  // 20 whole seconds
      {2, 44100, 22050, 88200, 1411200, 5000000, 0.0},   // shorter than a second: no bit rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    testing::ResetFake();
    UsePcm(c.channels, c.rate, c.duration);
    Fake().dataSize = c.dataSize;
    AudioTrackReader r;
    EXPECT_EQ(r.Open(FakeMediaHandle()), c.streamDuration);
    EXPECT_TRUE(r.Usable());
    EXPECT_TRUE(r.ConverterMode());
    EXPECT_EQ(r.MaxSourceBytes(), c.maxSourceBytes);
    EXPECT_DOUBLE_EQ(r.BitRate(), c.bitRate);
    EXPECT_EQ(r.OutputSampleRate(), c.rate);
    EXPECT_EQ(r.OutputChannels(), c.channels);
    EXPECT_EQ(r.SampleBits(), 16);
    EXPECT_EQ(r.BlockBytes(), 65536);
    EXPECT_EQ(r.PassThroughFormat(), 0u);
    EXPECT_EQ(r.DataFormat(), FOUR_CHAR_CODE("twos"));
  }
}

// A full block's duration comes from the output rate, also when the media's time scale
// differs from it (600 is a common movie time scale).
TEST_F(AudioTrackReaderTest, FullBlockDurations) {
  struct Case {
    int16_t channels;
    uint32_t rate;
    TimeScale timeScale;
    int64_t blockDuration;
  } cases[] = {
      {2, 44100, 44100, 3715192},
      {2, 48000, 48000, 3413333},
      {1, 22050, 22050, 14860770},
      {2, 44100, 600, 3715192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeScale);
    testing::ResetFake();
    UsePcm(c.channels, c.rate, 200000);
    Fake().timeScale = c.timeScale;
    // Samples of one media unit each, however long that is in frames.
    AudioTrackReader r;
    r.Open(FakeMediaHandle());
    r.Seek(0.0);
    Block b{};
    r.ReadBlock(buffer.data(), int32_t(buffer.size()), &b.length, &b.start, &b.stop);
    ASSERT_EQ(b.length, 65536);
    EXPECT_EQ(b.start, 0);
    EXPECT_EQ(b.stop - b.start, c.blockDuration);
  }
}

// The run ends with the block that reaches the media's end; what the converter would give
// past it (the fake's drain) is cut, and the stamps are exact at the end.
TEST_F(AudioTrackReaderTest, ConverterRunIsContiguousAndEndsAtTheMediasEnd) {
  UsePcm(2, 44100, 44100 * 3);  // 3 s: 529200 bytes of output
  Fake().drainBytes = 4000;
  reader.Open(FakeMediaHandle());
  reader.Seek(0.0);
  const std::vector<Block> blocks = ReadAll();
  ASSERT_GE(blocks.size(), 2u);
  int64_t total = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_LE(blocks[i].length, 65536);
    EXPECT_EQ(blocks[i].last, i + 1 == blocks.size());
    if (i > 0) {
      EXPECT_EQ(blocks[i].start, blocks[i - 1].stop);
    }
    total += blocks[i].length;
  }
  EXPECT_EQ(blocks.front().start, 0);
  EXPECT_EQ(total, 44100 * 3 * 4);
  EXPECT_GT(blocks.back().length, 0);
  EXPECT_EQ(blocks.back().stop, 30000000);
  // Every fetch asked for at most maxSourceBytes and as many samples as QuickTime chose.
  for (const auto& fetch : Fake().fetches) {
    EXPECT_EQ(fetch.maxSize, 1411200);
    EXPECT_EQ(fetch.maxSamples, 0);
  }
}

// A stop inside the run: the block holding it ends there, in its data and its stamps.
TEST_F(AudioTrackReaderTest, ConverterRunEndsAtTheStop) {
  UsePcm(2, 48000, 48000 * 3);
  reader.Open(FakeMediaHandle());
  reader.Seek(0.0);
  reader.SetStop(10000005);  // 1 s and half a 100-ns unit past frame 48000's start
  const std::vector<Block> blocks = ReadAll();
  int64_t total = 0;
  for (const Block& b : blocks) {
    total += b.length;
  }
  EXPECT_EQ(total, 48001 * 4);  // the frames that start before the stop
  EXPECT_EQ(blocks.back().stop, 10000005);
}

// A start time divided by the duration, as the pin hands it over, lands on the frame of
// that time even where the product comes out a hair below it.
TEST_F(AudioTrackReaderTest, SeekLandsOnTheFrameOfTheStartTime) {
  UsePcm(2, 44100, 441000);  // exactly 10 s
  const int64_t duration = reader.Open(FakeMediaHandle());
  for (int64_t k = 1; k < 1000; ++k) {
    Fake().fetches.clear();
    reader.Seek(double(k * 100000) / double(duration));  // k hundredths of a second
    Read();
    ASSERT_FALSE(Fake().fetches.empty());
    ASSERT_EQ(Fake().fetches.front().time, k * 441) << k;
  }
}

TEST_F(AudioTrackReaderTest, SeekFetchesFromTheFraction) {
  UsePcm(2, 44100, 441001);
  reader.Open(FakeMediaHandle());
  reader.Seek(0.5);
  const Block b = Read();
  ASSERT_FALSE(Fake().fetches.empty());
  EXPECT_EQ(Fake().fetches.front().time, 220500);
  EXPECT_EQ(b.start, 0);  // the fetch began exactly at the requested time
}

// AAC-like packets of 1024 frames; the seek lands 1000 units into packet 100. Decoding
// starts 4096 frames (four packets) earlier, so that packet 100 decodes as in continuous
// play, and what lies before the seek point is cut: the first block starts at 0 with the
// sample at the point.
TEST_F(AudioTrackReaderTest, SeekIntoAPacketPrimesAndCutsToThePoint) {
  Fake().description = MakeDescription(kMPEG4AudioFormat, 2, 16, 44100, kVariableCompression);
  Fake().timeScale = 44100;
  Fake().sampleDuration = 1024;
  Fake().sampleBytes = 371;
  Fake().duration = 1024 * 400;
  reader.Open(FakeMediaHandle());
  const int64_t point = 1024 * 100 + 1000;
  reader.Seek(double(point) / Fake().duration);
  const std::vector<Block> blocks = ReadAll();
  EXPECT_EQ(Fake().fetches.front().time, 1024 * 96);
  EXPECT_EQ(blocks.front().start, 0);
  EXPECT_EQ(blocks.front().length, 65536 - (4 * 1024 + 1000) * 4);
  int64_t total = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    total += blocks[i].length;
    if (i > 0) {
      EXPECT_EQ(blocks[i].start, blocks[i - 1].stop);
    }
  }
  EXPECT_EQ(total, (Fake().duration - point) * 4);  // to the media's end, not past it
  // Variable-size packets: each input reports bytes / packets.
  ASSERT_FALSE(Fake().commonFrameSizes.empty());
  for (int32_t size : Fake().commonFrameSizes) {
    EXPECT_EQ(size, 371);
  }
  // A new run after the end starts from its own point again.
  const size_t before = Fake().fetches.size();
  reader.Seek(0.0);
  EXPECT_FALSE(reader.EndReached());
  EXPECT_EQ(Read().start, 0);
  EXPECT_EQ(Fake().fetches[before].time, 0);
  EXPECT_EQ(Fake().beginConversions, 2);
}

TEST_F(AudioTrackReaderTest, BrokenConverterEndsTheStream) {
  for (const bool neverEnds : {false, true}) {
    SCOPED_TRACE(neverEnds);
    testing::ResetFake();
    UsePcm(2, 44100, 44100);
    Fake().fillError = neverEnds ? noErr : codecErr;
    Fake().fillNeverEnds = neverEnds;
    AudioTrackReader r;
    r.Open(FakeMediaHandle());
    r.Seek(0.0);
    bool last = false;
    int calls = 0;
    while (!last && calls < 1000) {
      Block b{};
      last = r.ReadBlock(buffer.data(), int32_t(buffer.size()), &b.length, &b.start, &b.stop);
      ++calls;
    }
    EXPECT_TRUE(last);
    EXPECT_LT(calls, 100);
  }
}

// Tracks that cannot be timed or described leave the reader unusable, without a division by
// zero; a hostile channel count and rate cannot overflow the fetch size.
TEST_F(AudioTrackReaderTest, UndescribableTracksAreUnusable) {
  struct Case {
    const char* name;
    bool hasDescription;
    int32_t descSize;
    int16_t channels;
    uint32_t rate;
    TimeScale timeScale;
  } cases[] = {
      {"no description", false, 36, 2, 44100, 44100},
      {"truncated description", true, 20, 2, 44100, 44100},
      {"no channels", true, 36, 0, 44100, 44100},
      {"negative channels", true, 36, -2, 44100, 44100},
      {"no rate", true, 36, 2, 0, 44100},
      {"time scale 0", true, 36, 2, 44100, 0},
      {"negative time scale", true, 36, 2, 44100, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ResetFake();
    Fake().hasDescription = c.hasDescription;
    Fake().description = MakeDescription(kSoundNotCompressed, c.channels, 16, c.rate);
    Fake().description.descSize = c.descSize;
    Fake().timeScale = c.timeScale;
    AudioTrackReader r;
    const int64_t duration = r.Open(FakeMediaHandle());
    EXPECT_FALSE(r.Usable());
    EXPECT_GE(duration, 0);
    r.Seek(0.5);
    EXPECT_TRUE(r.EndReached());
  }

  testing::ResetFake();
  Fake().description = MakeDescription(kSoundNotCompressed, 32767, 16, 65535);
  AudioTrackReader r;
  r.Open(FakeMediaHandle());
  EXPECT_TRUE(r.Usable());
  EXPECT_GT(r.MaxSourceBytes(), 0);
  EXPECT_LE(r.MaxSourceBytes(), AudioTrackReader::kMaxSourceBytesLimit);
}

TEST_F(AudioTrackReaderTest, PassThroughFetchesAndStampsFromTheSeekPoint) {
  UsePcm(2, 44100, 44100 * 2);  // 2 s of 'twos'
  Fake().converterOpens = false;
  Fake().chunkSamples = 10000;
  reader.Open(FakeMediaHandle());
  EXPECT_FALSE(reader.ConverterMode());
  EXPECT_EQ(reader.PassThroughFormat(), FOUR_CHAR_CODE("twos"));
  EXPECT_EQ(reader.SampleBits(), 16);

  reader.Seek(0.5);
  std::vector<Block> blocks = ReadAll();
  EXPECT_EQ(Fake().fetches.front().time, 44100);
  EXPECT_EQ(blocks.front().start, 0);
  int64_t total = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_LE(blocks[i].length, 4000 * 4);
    if (i > 0) {
      EXPECT_EQ(blocks[i].start, blocks[i - 1].stop);
    }
    total += blocks[i].length;
  }
  for (const auto& fetch : Fake().fetches) {
    EXPECT_EQ(fetch.maxSize, 65536);
    EXPECT_EQ(fetch.maxSamples, 4000);
  }
  EXPECT_EQ(total, 44100 * 4);
  // The failed fetch past the end gives an empty last block at the end position.
  EXPECT_EQ(blocks.back().length, 0);
  EXPECT_EQ(blocks.back().start, 10000000);
  EXPECT_EQ(blocks.back().stop, 10000000);

  // A seek after the end clears the end and plays again.
  reader.Seek(0.0);
  EXPECT_FALSE(reader.EndReached());
  const Block first = Read();
  EXPECT_EQ(first.start, 0);
  EXPECT_EQ(first.length, 16000);
  EXPECT_FALSE(first.last);
}

// Pass-through of compressed packets: one packet to a block, from the packet before the one
// holding the seek point, stamped before 0; the block holding the stop ends there.
TEST_F(AudioTrackReaderTest, PassThroughPacketsComeOneByOneFromThePacketBefore) {
  Fake().description = MakeDescription(kMPEG4AudioFormat, 2, 16, 44100, kVariableCompression);
  Fake().converterOpens = false;
  Fake().sampleDuration = 1024;
  Fake().sampleBytes = 300;  // equal sizes: the media would hand out runs of many
  Fake().duration = 1024 * 100;
  reader.Open(FakeMediaHandle());
  reader.Seek((1024.0 * 50 + 1000) / Fake().duration);
  reader.SetStop(2 * 232199);
  const std::vector<Block> blocks = ReadAll();
  ASSERT_EQ(blocks.size(), 4u);  // packets 49 to 52; 52 starts before the stop
  EXPECT_EQ(blocks[0].start, -226757 - 232199);
  EXPECT_EQ(blocks[1].start, -226757);  // packet 50, which holds the point
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].length, 300);
    EXPECT_EQ(Fake().fetches[i].maxSamples, 1);
    if (i > 0) {
      EXPECT_EQ(blocks[i].start, blocks[i - 1].stop);
    }
  }
  EXPECT_EQ(blocks.back().stop, 2 * 232199);
  EXPECT_TRUE(blocks.back().last);
}

}  // namespace
}  // namespace tarvilo
