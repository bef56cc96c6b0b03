/*
 * Writes small audio files through AudioFileWriter and checks them byte by byte, and for some WAV
 * files also through ffprobe and a decode back to 16-bit samples. A test opens a writer on a path
 * in the fixture directory, sets the format block, writes data, commits, and only then reads the
 * file. The raw kind is written with no format at all, while WAV and ADTS writers are expected to
 * refuse data that comes before one. Synthetic data from one generator makes the expected bytes
 * known without stored reference files.
 */
#include "audio_file_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "ffmpeg_tool.h"

namespace tarvilo {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::DecodeS16;
using testing::FixtureDir;
using testing::RunCapture;

// The pin's PCM block: WAVEFORMATEX for 16-bit stereo 48000 Hz, cbSize 0, then its trailer.
Bytes PinPcmFormat() {
  // 18 bytes of WAVEFORMATEX and a 48-byte trailer; what the text below does not cover stays zero.
  Bytes f(66, 0);
  // Little-endian fields: 0xBB80 is 48000 Hz, 0x2EE00 is 192000 bytes per second (48000 x 4), then
  // block align 4 and 16 bits.
  const uint8_t head[18] = {1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 2, 0, 4, 0, 16, 0, 0, 0};
  std::copy(head, head + 18, f.begin());
  const char text[] = "QT Audio";
  std::copy(text, text + 8, f.begin() + 18);
  return f;
}

Bytes Ramp(size_t bytes) {
  Bytes data(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, which wraps to 1. Data shifted by 256 bytes therefore does not compare equal.
    data[i] = uint8_t(i * 7 + i / 251);
  }
  return data;
}

Bytes ReadFile(const std::string& path) {
  // A file that cannot be opened reads as empty, so tests check the size before they index into
  // the result.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t Le32(const Bytes& b, size_t at) {
  // Each byte is widened before its shift, so a top byte of 0x80 or more does not land in the sign
  // bit of an int. The caller ensures that at + 3 is inside the block.
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

std::string Probe(const std::string& path, const std::string& entries) {
  int status = 0;
  // The output options drop section lines and keys, leaving one value per line. The path sits in
  // single quotes for the shell, so it must not contain one.
  Bytes out = RunCapture(
      "ffprobe -v error -show_entries " + entries + " -of default=nw=1:nk=1 '" + path + "'",
      &status);
  return std::string(out.begin(), out.end());
}

// A writer into `path`, which replaces any file there once committed.
std::unique_ptr<AudioFileWriter> OpenWriter(
    const std::string& path, AudioFileWriter::Kind kind, std::string* error,
    uint64_t riffSizeLimit = AudioFileWriter::kRiffSizeLimit) {
  // When the path cannot be prepared, the result is null and the reason is in *error.
  auto output = OutputFile::Prepare(path, Overwrite::kAlways, error);
  return output != nullptr ? AudioFileWriter::Create(std::move(output), kind, riffSizeLimit)
                           : nullptr;
}

// Writes `data` in blocks of an odd size, as blocks of a stream arrive.
void WriteInBlocks(AudioFileWriter& writer, const Bytes& data) {
  std::string error;
  for (size_t at = 0; at < data.size(); at += 10001) {
    // 10001 is not a multiple of the 4-byte stereo frame, so block borders fall inside samples.
    // 120000 bytes go out as 11 full blocks and one of 9989.
    const size_t n = std::min<size_t>(10001, data.size() - at);
    // A failed assertion leaves only this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(writer.Write(data.data() + at, n, &error)) << error;
  }
}

TEST(AudioFileWriter, WavHeaderCarriesTheSizesAndFfmpegReadsTheSamples) {
  const std::string path = FixtureDir() + "/writer_plain.wav";
  const Bytes data = Ramp(4 * 30000);
  std::string error;
  auto writer = OpenWriter(path, AudioFileWriter::Kind::kWav, &error);
  ASSERT_TRUE(writer) << error;
  const Bytes format = PinPcmFormat();
  ASSERT_TRUE(writer->SetFormat(format.data(), format.size(), &error)) << error;
  WriteInBlocks(*writer, data);
  ASSERT_TRUE(writer->Commit(&error)) << error;

  const Bytes file = ReadFile(path);
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  // The RIFF size leaves out the tag and the size field itself, 8 bytes.
  EXPECT_EQ(Le32(file, 4), file.size() - 8);
  EXPECT_EQ(Probe(path, "stream=codec_name,sample_rate,channels"), "pcm_s16le\n48000\n2\n");
  int status = 0;
  EXPECT_EQ(DecodeS16(path, &status), data);
  EXPECT_EQ(status, 0);
}

TEST(AudioFileWriter, PastTheRiffLimitTheFileBecomesRf64) {
  const std::string path = FixtureDir() + "/writer_rf64.wav";
  const Bytes data = Ramp(4 * 25000);
  std::string error;
  // A limit of 64 KiB stands in for 4 GiB.
  auto writer = OpenWriter(path, AudioFileWriter::Kind::kWav, &error, 65536);
  ASSERT_TRUE(writer) << error;
  const Bytes format = PinPcmFormat();
  ASSERT_TRUE(writer->SetFormat(format.data(), format.size(), &error)) << error;
  // 100000 bytes pass the 65536 limit part way through the stream, after the format has been set.
  WriteInBlocks(*writer, data);
  ASSERT_TRUE(writer->Commit(&error)) << error;

  const Bytes file = ReadFile(path);
  ASSERT_GE(file.size(), 40u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RF64");
  // In RF64 this value marks the 32-bit size as unused; the real sizes are in the ds64 chunk.
  EXPECT_EQ(Le32(file, 4), 0xFFFFFFFFu);
  // ds64 sits right after the 12-byte RIFF header, where the AAC test below counts a JUNK chunk.
  EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "ds64");
  EXPECT_EQ(Le32(file, 28), data.size());  // low half of the data size
  int status = 0;
  EXPECT_EQ(DecodeS16(path, &status), data);
  EXPECT_EQ(status, 0);
}

TEST(AudioFileWriter, AacFormatKeepsItsConfigurationAndOddDataIsPadded) {
  const std::string path = FixtureDir() + "/writer_aac.wav";
  // Tag 0x00FF, 2 channels, 44100 Hz, cbSize 2, configuration 0x12 0x10.
  const Bytes format = {0xFF, 0, 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 2, 0, 0x12, 0x10};
  std::string error;
  auto writer = OpenWriter(path, AudioFileWriter::Kind::kWav, &error);
  ASSERT_TRUE(writer) << error;
  ASSERT_TRUE(writer->SetFormat(format.data(), format.size(), &error)) << error;
  const Bytes data = {1, 2, 3};
  ASSERT_TRUE(writer->Write(data.data(), data.size(), &error)) << error;
  ASSERT_TRUE(writer->Commit(&error)) << error;
  const Bytes file = ReadFile(path);
  // RIFF(12) JUNK(36) 'fmt '(8 + 20) 'data'(8) 3 bytes + pad.
  ASSERT_EQ(file.size(), 12u + 36 + 28 + 8 + 4);
  // The pad byte counts here: 88 - 8 = 80.
  EXPECT_EQ(Le32(file, 4), file.size() - 8);
  // The 'fmt ' chunk starts at 12 + 36 = 48, so its size is at 52 and its body at 56;
  // configuration bytes 18 and 19 of the body land at 74 and 75.
  EXPECT_EQ(Le32(file, 52), 20u);
  EXPECT_EQ(file[74], 0x12);
  EXPECT_EQ(file[75], 0x10);
  // The data size stays 3, without the pad byte, so a reader does not take the padding for audio.
  EXPECT_EQ(Le32(file, 80), 3u);
}

TEST(AudioFileWriter, RawFileHoldsExactlyTheBytes) {
  const std::string path = FixtureDir() + "/writer.raw";
  const Bytes data = Ramp(12345);
  std::string error;
  auto writer = OpenWriter(path, AudioFileWriter::Kind::kRaw, &error);
  ASSERT_TRUE(writer) << error;
  WriteInBlocks(*writer, data);
  ASSERT_TRUE(writer->Commit(&error)) << error;
  EXPECT_EQ(ReadFile(path), data);
}

// A block of several equal frames gets one ADTS header per frame; configurations that ADTS
// headers cannot express are refused.
TEST(AudioFileWriter, AdtsFramesEachBlockFrameAndRefusesWhatItCannotSay) {
  const std::string path = FixtureDir() + "/writer.aac";
  // Tag 0x00FF, cbSize 2, AudioSpecificConfig 0x12 0x10: AAC LC, 44100 Hz (index 4), stereo.
  Bytes format = {0xFF, 0, 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 2, 0, 0x12, 0x10};
  std::string error;
  auto writer = OpenWriter(path, AudioFileWriter::Kind::kAdts, &error);
  ASSERT_TRUE(writer) << error;
  const uint8_t byte = 0;
  EXPECT_FALSE(writer->Write(&byte, 1, &error));  // before the format
  ASSERT_TRUE(writer->SetFormat(format.data(), format.size(), &error)) << error;
  const Bytes frames = Ramp(20);
  // The last argument is the number of frames in the block: 20 bytes make two frames of 10.
  ASSERT_TRUE(writer->Write(frames.data(), frames.size(), &error, 2)) << error;
  EXPECT_FALSE(writer->Write(frames.data(), 19, &error, 2));  // not two equal frames
  ASSERT_TRUE(writer->Commit(&error)) << error;
  // Length 17 = 7 + 10: bits 30..42 of the header.
  const Bytes header = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x3F, 0xFC};
  // The length 17 is split across bytes: 17 >> 3 = 2 gives the 0x02, and the remaining 1 fills the
  // top three bits of 0x3F.
  Bytes expected;
  for (int i = 0; i < 2; ++i) {
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), frames.begin() + 10 * i, frames.begin() + 10 * (i + 1));
  }
  // An exact match also shows that the two refused writes left nothing in the file.
  EXPECT_EQ(ReadFile(path), expected);

  // Each case spoils one thing in the accepted setup. The configuration packs 5 bits of object
  // type, 4 of rate index and 4 of channels, so 0x12 0x40 reads as 2, 4 and 8, and 8 does not fit
  // the 3-bit channel field of ADTS.
  struct Refused {
    uint8_t config0, config1;
    uint16_t tag;
    const char* why;
  } refused[] = {
      {0x12, 0x10, 1, "PCM, not AAC"},
      {0x2A, 0x10, 0xFF, "object type 5 (SBR)"},
      {0x17, 0x90, 0xFF, "rate index 15 (an explicit rate)"},
      {0x12, 0x00, 0xFF, "no channel configuration"},
      {0x12, 0x40, 0xFF, "8 channels"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.why);
    // Tag and configuration are both rewritten every round, so nothing carries over from the case
    // before.
    format[0] = uint8_t(r.tag);
    format[1] = uint8_t(r.tag >> 8);
    format[18] = r.config0;
    format[19] = r.config1;
    auto refusing = OpenWriter(path, AudioFileWriter::Kind::kAdts, &error);
    ASSERT_TRUE(refusing) << error;
    EXPECT_FALSE(refusing->SetFormat(format.data(), format.size(), &error));
  }
}

TEST(AudioFileWriter, ErrorsAreClearValues) {
  std::string error;
  EXPECT_FALSE(OpenWriter("/nonexistent-dir/x.wav", AudioFileWriter::Kind::kWav, &error));
  EXPECT_NE(error.find("/nonexistent-dir/x.wav"), std::string::npos);

  const std::string path = FixtureDir() + "/writer_noformat.wav";
  auto writer = OpenWriter(path, AudioFileWriter::Kind::kWav, &error);
  ASSERT_TRUE(writer) << error;
  const uint8_t byte = 0;
  EXPECT_FALSE(writer->Write(&byte, 1, &error));
  // One byte is too short to hold a format.
  EXPECT_FALSE(writer->SetFormat(&byte, 1, &error));
  // Closed without a format: still a valid, empty WAV file.
  ASSERT_TRUE(writer->Commit(&error)) << error;
  EXPECT_EQ(Probe(path, "stream=codec_name"), "pcm_s16le\n");
}

}  // namespace
}  // namespace tarvilo
