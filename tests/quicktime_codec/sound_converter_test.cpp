// Sound conversion against ffmpeg's decode of the same file to s16le: the input arrives
// through the data procedure as the audio track reader hands it over (runs of frames for
// stored and fixed-ratio sound, one packet per record with commonFrameSize for
// variable-rate sound).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "atom_writer.h"
#include "codec/codec_tags.h"
#include "codec/sound_converter.h"
#include "codec/sound_format.h"
#include "media_fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qts::codec {
namespace {

using qtcodec_test::Atom;
using qtcodec_test::Concat;
using qtcodec_test::Esds;
using qtcodec_test::FfmpegOutput;
using qtcodec_test::MakeFixture;
using qtcodec_test::ReadTrack;
using qtcodec_test::Track;

enum class Records {
  kFrames,   // stored bytes cut into runs of `framesPerRecord` frames, sample count valid
  kPackets,  // one packet per record, commonFrameSize valid (variable-rate sound)
  kRuns,     // runs of equal-sized packets, no packet size, the run's frame count given
  kCuts,     // stored bytes cut anywhere, no packet size (self-framing data)
};

// The reader's side of the protocol: hands out records until the data runs out.
class Source {
 public:
  Source(const Track& source, Records kind, int bytesPerBlock, int blockFrames, int recordFrames)
      : track(source),
        records(kind),
        blockBytes(bytesPerBlock),
        framesPerBlock(blockFrames),
        framesPerRecord(recordFrames) {
    for (const auto& p : track.packets) {
      stored.insert(stored.end(), p.data.begin(), p.data.end());
    }
  }

  static Boolean Proc(SoundComponentDataPtr* data, void* refCon) {
    return static_cast<Source*>(refCon)->Next(data);
  }

  int calls = 0;
  bool calledAfterEnd = false;

 private:
  Boolean Next(SoundComponentDataPtr* data) {
    ++calls;
    if (ended) {
      calledAfterEnd = true;
    }
    std::memset(&record, 0, sizeof(record));
    record.desc.flags = kExtendedSoundData;
    record.recordSize = kExtendedSoundComponentDataRecordSize;
    record.extendedFlags = kExtendedSoundSampleCountNotValid | kExtendedSoundBufferSizeValid;
    *data = &record.desc;
    size_t bytes = 0;
    if (records == Records::kRuns) {
      if (packet < track.packets.size()) {
        const size_t size = track.packets[packet].data.size();
        buffer.clear();
        int64_t frames = 0;
        while (packet < track.packets.size() && track.packets[packet].data.size() == size) {
          buffer.insert(buffer.end(), track.packets[packet].data.begin(),
                        track.packets[packet].data.end());
          frames += track.packets[packet].duration;
          ++packet;
        }
        record.desc.sampleCount = int32_t(frames);
        bytes = buffer.size();
      }
    } else if (records == Records::kPackets) {
      if (packet < track.packets.size()) {
        buffer = track.packets[packet].data;
        record.extendedFlags |= kExtendedSoundCommonFrameSizeValid;
        record.commonFrameSize = int32_t(buffer.size());
        record.desc.sampleCount = int32_t(track.packets[packet].duration);
        bytes = buffer.size();
        ++packet;
      }
    } else {
      const size_t perRecord = records == Records::kCuts
                                   ? stored.size() / 7 + 1
                                   : size_t(framesPerRecord / framesPerBlock) * blockBytes;
      bytes = std::min(perRecord, stored.size() - offset);
      buffer.assign(stored.begin() + long(offset), stored.begin() + long(offset + bytes));
      record.desc.sampleCount =
          blockBytes ? int32_t(bytes / size_t(blockBytes) * size_t(framesPerBlock)) : 0;
      offset += bytes;
    }
    if (bytes == 0) {
      ended = true;
      return false;
    }
    record.desc.buffer = buffer.data();
    record.bufferSize = int32_t(bytes);
    return true;
  }

  const Track& track;
  Records records;
  int blockBytes;
  int framesPerBlock;
  int framesPerRecord;
  std::vector<uint8_t> stored;
  size_t offset = 0;
  size_t packet = 0;
  bool ended = false;
  std::vector<uint8_t> buffer;
  ExtendedSoundComponentData record{};
};

struct SoundCase {
  const char* name;
  const char* encoder;  // ffmpeg arguments for the stored sound
  OSType format;
  int sampleSize;
  Records records;
  int blockBytes;  // per channel for the fixed-packet formats, per sample for PCM
  int framesPerBlock;
  const char* wave;  // "esds", "alac" or "" for the decompression parameters
};

SoundComponentData Input(const SoundCase& c, const Track& track) {
  SoundComponentData in{};
  in.format = c.format;
  in.numChannels = int16_t(track.channels);
  in.sampleSize = int16_t(c.sampleSize);
  in.sampleRate = UnsignedFixed(track.sampleRate) << 16;
  return in;
}

SoundComponentData Output(const Track& track) {
  SoundComponentData out{};
  out.format = kSoundNotCompressed;
  out.numChannels = int16_t(track.channels);
  out.sampleSize = 16;
  out.sampleRate = UnsignedFixed(track.sampleRate) << 16;
  return out;
}

std::vector<uint8_t> WaveFor(const SoundCase& c, const Track& track) {
  const std::vector<uint8_t> terminator(8, 0);
  if (std::string(c.wave) == "esds") {
    return Atom("wave", Concat({Atom("frma", {'m', 'p', '4', 'a'}), Esds(0x40, track.extradata),
                                terminator}));
  }
  if (std::string(c.wave) == "alac") {
    // libavformat exposes the whole 'alac' atom, header included.
    return Atom("wave", Concat({Atom("frma", {'a', 'l', 'a', 'c'}), track.extradata, terminator}));
  }
  return {};
}

// Converts everything as the reader does: FillBuffer while the left-over flag is set, then
// EndConversion.
std::vector<uint8_t> ConvertAll(SoundConversion* conversion, Source* source, uint32_t outputBytes,
                                bool* flagsConsistent) {
  std::vector<uint8_t> pcm;
  std::vector<uint8_t> block(outputBytes);
  uint32_t flags = kSoundConverterHasLeftOverData;
  *flagsConsistent = true;
  for (int calls = 0; flags & kSoundConverterHasLeftOverData; ++calls) {
    uint32_t bytes = 0;
    uint32_t frames = 0;
    EXPECT_EQ(conversion->FillBuffer(Source::Proc, source, block.data(), outputBytes, &bytes,
                                     &frames, &flags),
              noErr);
    // A block short of full is only allowed once nothing is left.
    if (bytes < outputBytes / 4 * 4 && (flags & kSoundConverterHasLeftOverData)) {
      *flagsConsistent = false;
    }
    pcm.insert(pcm.end(), block.begin(), block.begin() + bytes);
    if (calls > 100000) {
      ADD_FAILURE() << "the converter never ran dry";
      break;
    }
  }
  uint32_t frames = 0;
  uint32_t bytes = 0;
  EXPECT_EQ(conversion->EndConversion(block.data(), &frames, &bytes), noErr);
  pcm.insert(pcm.end(), block.begin(), block.begin() + bytes);
  return pcm;
}

class SoundFormats : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundFormats, ConversionEqualsFfmpegsDecode) {
  const SoundCase& c = GetParam();
  const std::string file =
      MakeFixture(std::string(c.name) + ".mov",
                  std::string("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1.3 "
                              "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1.3 "
                              "-filter_complex amerge=inputs=2 ") +
                      c.encoder,
                  "mov");
  const Track track = ReadTrack(file, false);
  ASSERT_EQ(track.channels, 2);
  ASSERT_FALSE(track.packets.empty());
  // Every decoded sample, the edit list left alone, as the stand-in's media does.
  const std::vector<uint8_t> expected =
      FfmpegOutput("-ignore_editlist 1 -i " + file + " -f s16le -acodec pcm_s16le -");
  ASSERT_FALSE(expected.empty());

  std::unique_ptr<SoundConversion> conversion;
  ASSERT_EQ(SoundConversion::Open(Input(c, track), Output(track), &conversion), noErr);
  const std::vector<uint8_t> wave = WaveFor(c, track);
  if (!wave.empty()) {
    ASSERT_EQ(conversion->SetInfo(siDecompressionParams, wave.data()), noErr);
  }
  EXPECT_EQ(conversion->SetInfo(siClientAcceptsVBR, nullptr), noErr);
  ASSERT_EQ(conversion->BeginConversion(), noErr);
  const int blockBytes = c.blockBytes * track.channels;
  // Runs of 3000 frames: not a multiple of any packet or output block.
  Source source(track, c.records, blockBytes, c.framesPerBlock,
                3008 / c.framesPerBlock * c.framesPerBlock);
  bool flagsConsistent = false;
  const std::vector<uint8_t> pcm = ConvertAll(conversion.get(), &source, 65536, &flagsConsistent);
  EXPECT_TRUE(flagsConsistent);
  EXPECT_FALSE(source.calledAfterEnd) << "the procedure was asked again after it said no more";
  EXPECT_EQ(pcm.size(), expected.size()) << c.name;
  EXPECT_TRUE(pcm == expected) << c.name;

  // A second run after BeginConversion starts again from a fresh decoder, and a small
  // output block gives the same samples.
  ASSERT_EQ(conversion->BeginConversion(), noErr);
  Source again(track, c.records, blockBytes, c.framesPerBlock, 1024);
  EXPECT_TRUE(ConvertAll(conversion.get(), &again, 1000, &flagsConsistent) == expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SoundFormats,
    ::testing::Values(
        SoundCase{"twos", "-c:a pcm_s16be", k16BitBigEndianFormat, 16, Records::kFrames, 2, 1, ""},
        SoundCase{"sowt", "-c:a pcm_s16le", k16BitLittleEndianFormat, 16, Records::kFrames, 2, 1,
                  ""},
        SoundCase{"twos8", "-c:a pcm_s8", k16BitBigEndianFormat, 8, Records::kFrames, 1, 1, ""},
        SoundCase{"raw", "-c:a pcm_u8", k8BitOffsetBinaryFormat, 8, Records::kFrames, 1, 1, ""},
        SoundCase{"in24", "-c:a pcm_s24be", k24BitFormat, 24, Records::kFrames, 3, 1, ""},
        SoundCase{"in32", "-c:a pcm_s32be", k32BitFormat, 32, Records::kFrames, 4, 1, ""},
        SoundCase{"fl32", "-c:a pcm_f32be", kFloat32Format, 32, Records::kFrames, 4, 1, ""},
        SoundCase{"fl64", "-c:a pcm_f64be", kFloat64Format, 64, Records::kFrames, 8, 1, ""},
        SoundCase{"ulaw", "-c:a pcm_mulaw", kULawCompression, 16, Records::kFrames, 1, 1, ""},
        SoundCase{"alaw", "-c:a pcm_alaw", kALawCompression, 16, Records::kFrames, 1, 1, ""},
        SoundCase{"ima4", "-c:a adpcm_ima_qt", kIMACompression, 16, Records::kFrames, 34, 64, ""},
        SoundCase{"aac", "-c:a aac -b:a 128k", kMPEG4AudioFormat, 16, Records::kPackets, 0, 1,
                  "esds"},
        // Constant-rate AAC gives runs of equal-sized packets.
        SoundCase{"aac_runs", "-c:a aac -b:a 128k -aac_coder fast", kMPEG4AudioFormat, 16,
                  Records::kRuns, 0, 1, "esds"},
        SoundCase{"alac_runs", "-c:a alac", kAppleLosslessFormat, 16, Records::kRuns, 0, 1, "alac"},
        SoundCase{"alac", "-c:a alac", kAppleLosslessFormat, 16, Records::kPackets, 0, 1, "alac"},
        SoundCase{"mp3", "-c:a libmp3lame -b:a 128k", kMPEGLayer3Format, 16, Records::kPackets, 0,
                  1, ""},
        SoundCase{"mp3_cuts", "-c:a libmp3lame -b:a 128k", kMPEGLayer3Format, 16, Records::kCuts, 0,
                  1, ""}),
    [](const ::testing::TestParamInfo<SoundCase>& param) { return std::string(param.param.name); });

TEST(SoundConverter, OpenRefusesWhatNoDecoderServes) {
  SoundComponentData in{};
  in.numChannels = 2;
  in.sampleSize = 16;
  in.sampleRate = 44100u << 16;
  SoundComponentData out = in;
  out.format = kSoundNotCompressed;
  std::unique_ptr<SoundConversion> conversion;
  struct Case {
    const char* name;
    OSType format;
    int16_t channels;
    UnsignedFixed rate;
    OSErr expected;
  };
  const Case cases[] = {
      {"unknown format", FourCC('z', 'z', 'z', 'z'), 2, 44100u << 16, badFormat},
      {"no channels", k16BitBigEndianFormat, 0, 44100u << 16, badFormat},
      {"negative channels", k16BitBigEndianFormat, -3, 44100u << 16, badFormat},
      {"rate below one", k16BitBigEndianFormat, 2, 0x8000, badFormat},
      // 0: a rate that 16.16 cannot hold; the stream's own is kept.
      {"rate not given", k16BitBigEndianFormat, 2, 0, noErr},
      {"twos", k16BitBigEndianFormat, 2, 44100u << 16, noErr},
  };
  for (const Case& c : cases) {
    in.format = c.format;
    in.numChannels = c.channels;
    in.sampleRate = c.rate;
    EXPECT_EQ(SoundConversion::Open(in, out, &conversion), c.expected) << c.name;
  }
  // Output other than 16-bit PCM is not offered.
  in.format = k16BitBigEndianFormat;
  in.numChannels = 2;
  in.sampleRate = 44100u << 16;
  out.sampleSize = 8;
  EXPECT_NE(SoundConversion::Open(in, out, &conversion), noErr);
}

TEST(SoundConverter, HostileRecordsAndParametersAreRefusedCleanly) {
  SoundComponentData in{};
  in.format = kMPEG4AudioFormat;
  in.numChannels = 2;
  in.sampleSize = 16;
  in.sampleRate = 44100u << 16;
  SoundComponentData out = in;
  out.format = kSoundNotCompressed;
  std::unique_ptr<SoundConversion> conversion;
  ASSERT_EQ(SoundConversion::Open(in, out, &conversion), noErr);
  // A 'wave' atom whose size is below its header, and one absurdly large.
  const std::vector<uint8_t> tiny = {0, 0, 0, 4, 'w', 'a', 'v', 'e'};
  EXPECT_EQ(conversion->SetInfo(siDecompressionParams, tiny.data()), paramErr);
  const std::vector<uint8_t> huge = {0x7F, 0xFF, 0xFF, 0xFF, 'w', 'a', 'v', 'e'};
  EXPECT_EQ(conversion->SetInfo(siDecompressionParams, huge.data()), paramErr);
  EXPECT_EQ(conversion->SetInfo(FourCC('z', 'z', 'z', 'z'), nullptr), siUnknownInfoType);
  // Garbage packets, a negative size, a null buffer: no samples, no crash, the run ends.
  struct Garbage {
    int step = 0;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(512, 0xA5);
    ExtendedSoundComponentData record{};
    static Boolean Proc(SoundComponentDataPtr* data, void* refCon) {
      auto* self = static_cast<Garbage*>(refCon);
      std::memset(&self->record, 0, sizeof(self->record));
      self->record.desc.flags = kExtendedSoundData;
      self->record.extendedFlags =
          kExtendedSoundBufferSizeValid | kExtendedSoundCommonFrameSizeValid;
      self->record.desc.buffer = self->bytes.data();
      self->record.bufferSize = 512;
      self->record.commonFrameSize = 100;
      if (self->step == 1) {
        self->record.bufferSize = -5;
      } else if (self->step == 2) {
        self->record.desc.buffer = nullptr;
      }
      *data = &self->record.desc;
      return ++self->step <= 4;
    }
  } garbage;
  ASSERT_EQ(conversion->BeginConversion(), noErr);
  std::vector<uint8_t> block(4096);
  uint32_t bytes = 1;
  uint32_t frames = 1;
  uint32_t flags = 0;
  EXPECT_EQ(
      conversion->FillBuffer(Garbage::Proc, &garbage, block.data(), 4096, &bytes, &frames, &flags),
      noErr);
  EXPECT_EQ(flags & kSoundConverterHasLeftOverData, 0u);
  EXPECT_EQ(conversion->EndConversion(block.data(), &frames, &bytes), noErr);
  EXPECT_EQ(bytes, 0u);
}

}  // namespace
}  // namespace qts::codec

namespace qts::codec {
namespace {

// AMR: frames of mode 7 (12.2 kbit/s: a header byte and 31 bytes), remuxed into a 3GPP file
// by ffmpeg. A 3GPP AMR entry says 2 channels whatever the stream holds, and the converter
// delivers what the description says: the mono stream on both channels.
TEST(SoundConverter, AmrDecodesAsFfmpegDoes) {
  const std::string amrPath = qtcodec_test::FixturePath("frames.amr");
  std::vector<uint8_t> amr = {'#', '!', 'A', 'M', 'R', '\n'};
  for (int frame = 0; frame < 100; ++frame) {
    amr.push_back(0x3C);
    for (int i = 0; i < 31; ++i) {
      amr.push_back(uint8_t(frame * 31 + i * 7));
    }
  }
  FILE* f = fopen(amrPath.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(amr.data(), 1, amr.size(), f);
  fclose(f);
  const std::string file = MakeFixture("amr.3gp", "-i " + amrPath + " -c copy", "3gp");
  const Track track = ReadTrack(file, false);
  ASSERT_EQ(track.packets.size(), 100u);
  const std::vector<uint8_t> expected =
      FfmpegOutput("-ignore_editlist 1 -i " + file + " -ac 2 -f s16le -acodec pcm_s16le -");
  ASSERT_EQ(expected.size(), 100u * 160 * 4);

  SoundComponentData in{0, kAudioFormatAMR, 2, 16, 8000u << 16, 0, nullptr, 0};
  SoundComponentData out{0, kSoundNotCompressed, 2, 16, 8000u << 16, 0, nullptr, 0};
  for (Records records : {Records::kPackets, Records::kRuns}) {
    std::unique_ptr<SoundConversion> conversion;
    ASSERT_EQ(SoundConversion::Open(in, out, &conversion), noErr);
    ASSERT_EQ(conversion->BeginConversion(), noErr);
    Source source(track, records, 0, 1, 0);
    bool flagsConsistent = false;
    EXPECT_TRUE(ConvertAll(conversion.get(), &source, 65536, &flagsConsistent) == expected);
    EXPECT_TRUE(flagsConsistent);
  }
}

}  // namespace
}  // namespace qts::codec

namespace qts::codec {
namespace {

// The flag goes clear with the block that carries the last samples, even when that block is
// exactly full: the reader then drains with EndConversion rather than asking for an empty
// block.
TEST(SoundConverter, ExactlyFullLastBlockClearsTheFlag) {
  Track track;
  track.channels = 2;
  track.sampleRate = 44100;
  qtcodec_test::Packet packet;
  packet.data.resize(65536);
  for (size_t i = 0; i < packet.data.size(); ++i) {
    packet.data[i] = uint8_t(i * 13);
  }
  track.packets.push_back(packet);
  SoundComponentData in{0, k16BitLittleEndianFormat, 2, 16, 44100u << 16, 0, nullptr, 0};
  SoundComponentData out{0, kSoundNotCompressed, 2, 16, 44100u << 16, 0, nullptr, 0};
  std::unique_ptr<SoundConversion> conversion;
  ASSERT_EQ(SoundConversion::Open(in, out, &conversion), noErr);
  ASSERT_EQ(conversion->BeginConversion(), noErr);
  Source source(track, Records::kFrames, 4, 1, 4096);
  std::vector<uint8_t> block(65536);
  uint32_t bytes = 0;
  uint32_t frames = 0;
  uint32_t flags = 0;
  ASSERT_EQ(
      conversion->FillBuffer(Source::Proc, &source, block.data(), 65536, &bytes, &frames, &flags),
      noErr);
  EXPECT_EQ(bytes, 65536u);
  EXPECT_EQ(frames, 16384u);
  EXPECT_EQ(flags & kSoundConverterHasLeftOverData, 0u);
  EXPECT_TRUE(block == packet.data) << "'sowt' passes unchanged";
  EXPECT_EQ(conversion->EndConversion(block.data(), &frames, &bytes), noErr);
  EXPECT_EQ(bytes, 0u);
}

}  // namespace
}  // namespace qts::codec

namespace qts::codec {
namespace {

// The layout atom of version 2 linear PCM picks the decoder; layouts that no decoder here
// reads (non-interleaved, padded, odd sizes, a cut-off atom) are refused, not guessed.
TEST(SoundConverter, LinearPcmLayoutPicksTheDecoder) {
  auto layout = [](uint32_t flags, uint32_t bits, uint32_t bytesPerFrame, size_t keep = 16) {
    std::vector<uint8_t> payload;
    for (uint32_t word : {flags, bits, bytesPerFrame, 1u}) {
      for (int shift = 24; shift >= 0; shift -= 8) {
        payload.push_back(uint8_t(word >> shift));
      }
    }
    payload.resize(keep);
    return Atom("lpcm", payload);
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> atom;
    bool opens;
    AVCodecID codec;
  };
  const Case cases[] = {
      {"float32 little-endian", layout(0x1 | 0x8, 32, 8), true, AV_CODEC_ID_PCM_F32LE},
      {"float64 big-endian", layout(0x1 | 0x2 | 0x8, 64, 16), true, AV_CODEC_ID_PCM_F64BE},
      {"int24 big-endian", layout(0x2 | 0x4 | 0x8, 24, 6), true, AV_CODEC_ID_PCM_S24BE},
      {"unsigned 8", layout(0x8, 8, 2), true, AV_CODEC_ID_PCM_U8},
      {"non-interleaved", layout(0x4 | 0x20, 16, 2), false, AV_CODEC_ID_NONE},
      {"24 bits in 4-byte words", layout(0x4 | 0x10, 24, 8), false, AV_CODEC_ID_NONE},
      {"12 bits", layout(0x4, 12, 3), false, AV_CODEC_ID_NONE},
      {"float of 16 bits", layout(0x1, 16, 4), false, AV_CODEC_ID_NONE},
      {"cut off", layout(0x4, 16, 4, 6), false, AV_CODEC_ID_NONE},
  };
  SoundComponentData in{};
  in.format = kLinearPCMFormat;
  in.numChannels = 2;
  in.sampleSize = 16;
  in.sampleRate = 48000u << 16;
  for (const Case& c : cases) {
    SoundFormat format;
    EXPECT_EQ(ResolveSoundFormat(in, c.atom.data(), c.atom.size(), &format), c.opens) << c.name;
    if (c.opens) {
      EXPECT_EQ(format.codec, c.codec) << c.name;
      EXPECT_EQ(format.blockBytes, av_get_bits_per_sample(c.codec) / 8 * 2) << c.name;
    }
  }
}

}  // namespace
}  // namespace qts::codec
