/*
 * Checks the audio format block, the subtype GUIDs and the choice and effect of a conversion plan
 * against literal bytes. FormatBlock has the code under test fill a block, Wave reads its 18-byte
 * head back as a structure, and what follows is compared by offset. The later tests go from a
 * four-character format code through PlanForPassThroughFormat to a plan, and the last one hands
 * that plan to ConvertAudioBlock. The tests share no state, so they can run in any order.
 */
#include "audio/audio_media_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tarvilo {
namespace {

using Block = std::vector<uint8_t>;

Block FormatBlock(AudioStreamKind kind, uint16_t channels, uint16_t rate, double bitRate = 0,
                  OSType format = 0) {
  // The 0xEE fill makes a byte that FillAudioFormatBlock fails to write stand out, because the
  // tests expect unused bytes to be zero.
  Block block(kAudioFormatBlockBytes, 0xEE);
  FillAudioFormatBlock(kind, {channels, rate, bitRate, format}, block.data());
  return block;
}

WAVEFORMATEX Wave(const Block& block) {
  WAVEFORMATEX wave;
  // Copying the bytes out avoids reading a byte buffer through a pointer to another type.
  std::memcpy(&wave, block.data(), sizeof wave);
  return wave;
}

TEST(AudioMediaType, PcmOfAStereoTrack) {
  const Block block = FormatBlock(AudioStreamKind::kPcm, 2, 44100, 1411200.9, kMPEG4AudioFormat);
  const WAVEFORMATEX wave = Wave(block);
  EXPECT_EQ(wave.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wave.nChannels, 2);
  EXPECT_EQ(wave.nSamplesPerSec, 44100u);
  // 2 channels of 16 bits give 2 * 2 = 4 bytes a frame, and 44100 * 4 = 176400 bytes a second. The
  // bit rate passed in affects only the trailer.
  EXPECT_EQ(wave.nBlockAlign, 4);
  EXPECT_EQ(wave.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(wave.wBitsPerSample, 16);
  EXPECT_EQ(wave.cbSize, 0);  // although the trailer follows

  // Trailer offsets are 18 less than block offsets: the bit rate at 12 is block byte 30, the text
  // length at 16 is byte 34 and the text at 17 is byte 35. Bytes not set here must be zero.
  Block trailer(48, 0);
  std::memcpy(trailer.data(), "QT Audio", 8);
  trailer[9] = 1;
  const uint32_t bits = 1411200;  // truncated, little-endian
  std::memcpy(trailer.data() + 12, &bits, 4);
  trailer[16] = 10;
  std::memcpy(trailer.data() + 17, "mp4a Audio", 10);
  EXPECT_EQ(Block(block.begin() + 18, block.end()), trailer);
  EXPECT_EQ(AudioSubtype(AudioStreamKind::kPcm), MEDIASUBTYPE_PCM);
}

TEST(AudioMediaType, TrailerTextStopsAtAZeroByte) {
  const Block block = FormatBlock(AudioStreamKind::kPcm, 1, 8000, -5.0, 0x6D703400);  // "mp4\0"
  EXPECT_EQ(block[34], 10);  // the length stays 10
  // The string ends at the first zero, so dropping the code's zero byte leaves nine characters and
  // a zero in the tenth place.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[35])), "mp4 Audio");
  EXPECT_EQ(block[30] | block[31] | block[32] | block[33], 0);  // no negative bit rate
}

TEST(AudioMediaType, AacConfigurationBytes) {
  // The two bytes pack 5 bits of object type (2), 4 of rate index, 4 of channel count and 3 zero
  // bits. For 44100 Hz stereo the index is 4: 00010 0100 0010 000 gives 0x12 0x10.
  struct Case {
    uint16_t rate;
    uint16_t channels;
    uint8_t first;
    uint8_t second;
  } cases[] = {
      {44100, 2, 0x12, 0x10}, {48000, 2, 0x11, 0x90},
      {22050, 1, 0x13, 0x88}, {7350, 1, 0x16, 0x08},  // not in the table: index 12
      {12345, 1, 0x16, 0x08},                         // any other rate outside it, one channel
      {8000, 2, 0x15, 0x90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const Block block = FormatBlock(AudioStreamKind::kRawAac, c.channels, c.rate);
    const WAVEFORMATEX wave = Wave(block);
    EXPECT_EQ(wave.wFormatTag, 0x00FF);
    EXPECT_EQ(wave.cbSize, 2);
    EXPECT_EQ(wave.nBlockAlign, 0);
    EXPECT_EQ(wave.nAvgBytesPerSec, 0u);
    EXPECT_EQ(block[18], c.first);
    EXPECT_EQ(block[19], c.second);
    // The block keeps its full size for AAC: 2 configuration bytes, which cbSize counts, and 46
    // zeros make up the 48 after the head.
    EXPECT_EQ(Block(block.begin() + 20, block.end()), Block(46, 0));
  }
  const GUID aac = AudioSubtype(AudioStreamKind::kRawAac);
  EXPECT_EQ(aac.Data1, 0x000000FFu);
}

TEST(AudioMediaType, AmrKeepsTheCommonFields) {
  const Block block = FormatBlock(AudioStreamKind::kAmr, 1, 8000);
  const WAVEFORMATEX wave = Wave(block);
  EXPECT_EQ(wave.wFormatTag, 0);
  EXPECT_EQ(wave.nChannels, 1);
  EXPECT_EQ(wave.nSamplesPerSec, 8000u);
  EXPECT_EQ(wave.wBitsPerSample, 16);
  // No text or bit rate is written for AMR, yet the 48 bytes must still be cleared.
  EXPECT_EQ(Block(block.begin() + 18, block.end()), Block(48, 0));
  // Read from the lowest byte up, this value spells "samr".
  EXPECT_EQ(AudioSubtype(AudioStreamKind::kAmr).Data1, 0x726D6173u);
}

TEST(AudioMediaType, PlansByStoredFormat) {
  struct Case {
    const char* format;
    AudioStreamKind kind;
    PcmConversion conversion;
  } cases[] = {
      {"twos", AudioStreamKind::kPcm, PcmConversion::kSwap16},
      {"TWOS", AudioStreamKind::kPcm, PcmConversion::kSwap16},
      {"sowt", AudioStreamKind::kPcm, PcmConversion::kNone},
      {"SOWT", AudioStreamKind::kPcm, PcmConversion::kNone},
      {"in24", AudioStreamKind::kPcm, PcmConversion::kInt24Be},
      {"IN24", AudioStreamKind::kPcm, PcmConversion::kInt24Be},
      {"in32", AudioStreamKind::kPcm, PcmConversion::kInt32Be},
      {"IN32", AudioStreamKind::kPcm, PcmConversion::kInt32Be},
      {"fl32", AudioStreamKind::kPcm, PcmConversion::kFloat32Be},
      {"FL32", AudioStreamKind::kPcm, PcmConversion::kFloat32Be},
      {"fl64", AudioStreamKind::kPcm, PcmConversion::kFloat64Be},
      {"FL64", AudioStreamKind::kPcm, PcmConversion::kFloat64Be},
      {"mp4a", AudioStreamKind::kRawAac, PcmConversion::kNone},
      {"samr", AudioStreamKind::kAmr, PcmConversion::kNone},
      {"ima4", AudioStreamKind::kUnsupported, PcmConversion::kNone},
      {"ulaw", AudioStreamKind::kUnsupported, PcmConversion::kNone},
      {"raw ", AudioStreamKind::kUnsupported, PcmConversion::kNone},
      {"alac", AudioStreamKind::kUnsupported, PcmConversion::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // The first character becomes the highest byte, so "twos" gives 0x74776F73. Going through
    // uint8_t keeps a signed char from spreading its sign bit over the other bytes.
    const OSType format = OSType(uint8_t(c.format[0])) << 24 | OSType(uint8_t(c.format[1])) << 16 |
                          OSType(uint8_t(c.format[2])) << 8 | OSType(uint8_t(c.format[3]));
    const AudioFormatPlan plan = PlanForPassThroughFormat(format);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.conversion, c.conversion);
  }
  // Converter mode: 16-bit PCM as it comes.
  EXPECT_EQ(PlanForPassThroughFormat(0).kind, AudioStreamKind::kPcm);
  EXPECT_EQ(PlanForPassThroughFormat(0).conversion, PcmConversion::kNone);
}

}  // namespace
}  // namespace tarvilo

namespace tarvilo {
namespace {

// The block as FillBuffer delivers it, for each kind of stored data.
TEST(AudioMediaType, BlockConversionByPlan) {
  struct Case {
    const char* name;
    const char* format;
    bool widen;  // 8-bit samples
    std::vector<uint8_t> input;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"16-bit twos swaps", "twos", false, {1, 2, 3, 4}, {2, 1, 4, 3}},
      {"sowt unchanged", "sowt", false, {1, 2, 3, 4}, {1, 2, 3, 4}},
      // 8-bit data is widened in stored order: no 16-bit swap first.
      {"8-bit twos widens only", "twos", true, {0x80, 0x7F}, {0x00, 0x80, 0x00, 0x7F}},
      {"8-bit sowt widens", "sowt", true, {0x01, 0xFF}, {0x00, 0x01, 0x00, 0xFF}},
      {"in32 to 16", "in32", false, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x12}},
      {"AAC passes", "mp4a", false, {9, 8, 7}, {9, 8, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OSType format = OSType(uint8_t(c.format[0])) << 24 | OSType(uint8_t(c.format[1])) << 16 |
                          OSType(uint8_t(c.format[2])) << 8 | OSType(uint8_t(c.format[3]));
    std::vector<uint8_t> block = c.input;
    // Widening doubles the data in place, so the block needs room for twice the input: 2 bytes in
    // become 4 out. The in32 row shrinks instead, as 0x12345678 keeps its upper half 0x1234,
    // stored as 0x34 0x12.
    block.resize(2 * c.input.size());
    std::vector<uint8_t> scratch(c.input.size());
    const size_t length = ConvertAudioBlock(PlanForPassThroughFormat(format), c.widen, block.data(),
                                            c.input.size(), scratch.data());
    // Trimming to the returned length makes the comparison check that length as well as the bytes.
    block.resize(length);
    EXPECT_EQ(block, c.expected);
  }
}

}  // namespace
}  // namespace tarvilo
