// Linear PCM of version 2 descriptions ('lpcm' with its format flags) converts exactly: the
// layout reaches the converter through the description's 'wave' parameters, as the audio
// track reader passes them.
#include <cmath>
#include <cstring>

#include "qt_test_env.h"

namespace {

using namespace moviewriter;

// Bits of the format flags. The cases below combine the first three; kPacked is added only when
// the description is written, and EncodeLayout ignores it.
constexpr uint32_t kFloat = 0x1, kBigEndian = 0x2, kSigned = 0x4, kPacked = 0x8;

// The 16-bit samples as the layout stores them: integers in the top bits, floats as
// value / 32768.
Bytes EncodeLayout(const std::vector<int16_t>& samples, uint32_t flags, int bits) {
  // Each sample becomes one 64-bit word first, and its low `bytes` bytes are then written in the
  // wanted order.
  Bytes out;
  const int bytes = bits / 8;
  for (int16_t sample : samples) {
    uint64_t word = 0;
    if (flags & kFloat) {
      if (bits == 32) {
        // Exact: a float's 24-bit significand holds any 16-bit integer, and dividing by a power of
        // two changes only the exponent.
        float value = float(sample) / 32768.0f;
        uint32_t w = 0;
        std::memcpy(&w, &value, 4);
        word = w;
      } else {
        double value = double(sample) / 32768.0;
        std::memcpy(&word, &value, 8);
      }
    } else {
      // Widening to 64 bits keeps the sign: -2 at 24 bits becomes ...FFFE00, whose low three bytes
      // are the sample.
      word = uint64_t(int64_t(sample)) << (bits - 16);
      // Flipping the top bit moves the range up by half: at 16 bits -32768 becomes 0 and 0 becomes
      // 0x8000.
      if (!(flags & kSigned))
        word ^= uint64_t(1) << (bits - 1);  // offset binary
    }
    for (int i = 0; i < bytes; ++i) {
      // For 24 bits the shifts run 16, 8, 0 in big-endian order and 0, 8, 16 in little-endian
      // order.
      const int shift = (flags & kBigEndian) ? 8 * (bytes - 1 - i) : 8 * i;
      out.push_back(uint8_t(word >> shift));
    }
  }
  return out;
}

// Input for the converter, which pulls it through Proc: the first call hands over all the data as
// one buffer, later calls return false to say that the input has ended. The converter gets
// pointers to `record` and `data`, so the object must stay in place until the conversion ends.
struct Source {
  Bytes data;
  int frames = 0;
  bool given = false;
  ExtendedSoundComponentData record{};
  static Boolean Proc(SoundComponentDataPtr* out, void* refCon) {
    auto* self = static_cast<Source*>(refCon);
    if (self->given)
      return false;
    self->given = true;
    std::memset(&self->record, 0, sizeof self->record);
    self->record.desc.flags = kExtendedSoundData;
    self->record.recordSize = kExtendedSoundComponentDataRecordSize;
    self->record.extendedFlags = kExtendedSoundBufferSizeValid;
    self->record.desc.buffer = self->data.data();
    self->record.desc.sampleCount = self->frames;
    self->record.bufferSize = int32_t(self->data.size());
    *out = &self->record.desc;
    return true;
  }
};

struct Case {
  const char* name;
  uint32_t flags;
  int bits;
};

class LinearPcm : public qttest::QuickTimeTest, public ::testing::WithParamInterface<Case> {};

// Writes a one-track movie in the case's layout, opens it, sets up a converter from the
// description read back, and expects the original 16-bit samples.
TEST_P(LinearPcm, ConvertsExactly) {
  const Case& c = GetParam();
  constexpr int kChannels = 2, kFrames = 3000, kRate = 32000;
  const std::vector<int16_t> samples = KnownPcm(kChannels, kFrames);
  TrackSpec track;
  track.handlerType = kSoun;
  track.timeScale = kRate;
  track.soundFrameModel = true;
  SoundEntryFields fields;
  fields.format = kLpcm;
  fields.version = 2;
  fields.channels = kChannels;
  fields.sampleRate = kRate;
  fields.sampleBits = uint16_t(c.bits);
  fields.lpcmFlags = c.flags | kPacked;
  // Bytes for all channels together: 24-bit stereo gives 24 / 8 * 2 = 6.
  fields.bytesPerFrame = uint32_t(c.bits / 8 * kChannels);
  track.descriptions = {SoundEntry(fields)};
  SampleSpec chunk;
  chunk.frames = kFrames;
  chunk.data = EncodeLayout(samples, c.flags, c.bits);
  track.samples = {chunk};
  MovieSpec spec;
  spec.tracks = {track};
  Movie movie = qttest::OpenWritten(std::string("lpcm_") + c.name + ".mov", spec);
  ASSERT_NE(movie, nullptr);
  Media media = qttest::TrackMedia(movie, 1);

  // What the reader does: the description's figures, its 'wave' parameters.
  Handle h = NewHandle(0);
  GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(h));
  auto description = reinterpret_cast<SoundDescriptionHandle>(h);
  SoundDescriptionV2 v2;
  ASSERT_GE(GetHandleSize(h), Size(sizeof v2));
  std::memcpy(&v2, *h, sizeof v2);
  Handle wave = NewHandle(0);
  ASSERT_EQ(GetSoundDescriptionExtension(description, &wave, siDecompressionParams), noErr);
  SoundComponentData in{};
  in.format = v2.dataFormat;
  in.numChannels = int16_t(v2.numAudioChannels);
  in.sampleSize = int16_t(v2.constBitsPerChannel);
  // The rate is 16.16 fixed point, so 32000 becomes 0x7D000000.
  in.sampleRate = UnsignedFixed(std::lround(v2.audioSampleRate)) << 16;
  // Rate and channel count stay equal on both sides, so nothing is resampled or mixed and the
  // output can be compared exactly.
  SoundComponentData out = in;
  out.format = kSoundNotCompressed;
  out.sampleSize = 16;
  SoundConverter converter = nullptr;
  ASSERT_EQ(SoundConverterOpen(&in, &out, &converter), noErr);
  ASSERT_EQ(SoundConverterSetInfo(converter, siDecompressionParams, *wave), noErr);
  ASSERT_EQ(SoundConverterBeginConversion(converter), noErr);

  Source source;
  source.data = chunk.data;
  source.frames = kFrames;
  std::vector<int16_t> converted;
  // Room for 2048 stereo frames, fewer than the 3000 in the source, so the loop needs more than
  // one call.
  std::vector<int16_t> block(4096);
  uint32_t flags = kSoundConverterHasLeftOverData;
  // The flag is set beforehand to enter the loop; the call limit keeps a converter that never
  // clears it from hanging the test.
  for (int calls = 0; (flags & kSoundConverterHasLeftOverData) && calls < 1000; ++calls) {
    uint32_t bytes = 0, frames = 0;
    ASSERT_EQ(SoundConverterFillBuffer(converter, Source::Proc, &source, block.data(),
                                       uint32_t(block.size() * 2), &bytes, &frames, &flags),
              noErr);
    converted.insert(converted.end(), block.begin(), block.begin() + bytes / 2);
  }
  // Output still held by the converter comes out here and belongs to the result. This call takes
  // the frame count before the byte count, the reverse of SoundConverterFillBuffer.
  uint32_t frames = 0, bytes = 0;
  ASSERT_EQ(SoundConverterEndConversion(converter, block.data(), &frames, &bytes), noErr);
  converted.insert(converted.end(), block.begin(), block.begin() + bytes / 2);
  EXPECT_EQ(converted, samples) << c.name;
  SoundConverterClose(converter);
  DisposeHandle(wave);
  DisposeHandle(h);
  DisposeMovie(movie);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LinearPcm,
    ::testing::Values(Case{"float32_le", kFloat, 32}, Case{"float32_be", kFloat | kBigEndian, 32},
                      Case{"float64_le", kFloat, 64}, Case{"int16_le", kSigned, 16},
                      Case{"int16_be", kSigned | kBigEndian, 16}, Case{"int24_le", kSigned, 24},
                      Case{"int24_be", kSigned | kBigEndian, 24}, Case{"int32_le", kSigned, 32},
                      Case{"int32_be", kSigned | kBigEndian, 32},
                      Case{"uint16_be", kBigEndian, 16}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
