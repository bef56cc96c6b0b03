// The play command's sound output as the audio renderer drives it.
#include "audio_output.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "ffmpeg_tool.h"

namespace tarvilo {
namespace {

using Bytes = std::vector<uint8_t>;

// Stands in for a renderer's sample over its own copy of the data. The reference counts are
// constants because the tests keep these objects on the stack, so Release must not delete. Setters
// report success and change nothing, which leaves the data, length and times as constructed.
class BytesSample final : public IMediaSample {
 public:
  explicit BytesSample(Bytes data, REFERENCE_TIME from = -1, REFERENCE_TIME to = -1)
      : bytes(std::move(data)), start(from), stop(to) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetPointer(BYTE** out) override {
    *out = bytes.data();
    return S_OK;
  }
  LONG GetSize() override { return LONG(bytes.size()); }
  HRESULT GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    // A negative start, the constructor's default, marks a sample without times. The outputs are
    // left untouched then, so a caller must look at the result before using them.
    if (start < 0) {
      return E_FAIL;  // VFW_E_SAMPLE_TIME_NOT_SET in spirit
    }
    *s = start;
    *e = stop;
    return S_OK;
  }
  HRESULT SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT IsSyncPoint() override { return S_OK; }
  HRESULT SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  // The data fills the whole buffer, so the valid length equals the size from GetSize.
  LONG GetActualDataLength() override { return LONG(bytes.size()); }
  HRESULT SetActualDataLength(LONG) override { return S_OK; }
  HRESULT GetMediaType(AM_MEDIA_TYPE**) override { return S_FALSE; }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return S_FALSE; }
  HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

 private:
  Bytes bytes;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
};

// The pin's PCM type: 16-bit mono 8000 Hz with the 48-byte trailer.
struct PcmType {
  // The type points into this object's own block, so the block has to outlive any use of the type,
  // and a copied PcmType would still point at the original's bytes.
  PcmType() {
    block.assign(66, 0);
    const uint8_t head[18] = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 0, 0};
    std::copy(head, head + 18, block.begin());
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    // The length covers the 18-byte head and the 48 zero bytes after it, although the head's last
    // field announces no extra bytes.
    type.cbFormat = 66;
    type.pbFormat = block.data();
  }
  Bytes block;
  AM_MEDIA_TYPE type{};
};

// A writer into `path`, which replaces any file there once committed.
std::shared_ptr<AudioOutput> OpenAudioOutput(const std::string& path, std::string* error) {
  // An empty format leaves the kind to be worked out from the path's name, and kAlways lets a test
  // run again over the files of an earlier run.
  return tarvilo::OpenAudioOutput(path, "", Overwrite::kAlways, error);
}

TEST(AudioOutput, KindsByNameAndRawOnlyWhenAskedFor) {
  // A format that is given decides over the name: "out.bin" with "AMR" is accepted, while
  // "out.wav" with "ogg" is refused in spite of its extension. The kind in the refused rows is
  // only a filler, since those rows check for an error text instead.
  struct Case {
    const char* name;
    const char* format;
    bool known;
    AudioOutput::Kind kind;
  } cases[] = {
      {"", "", true, AudioOutput::Kind::kNowhere},
      {"out.wav", "", true, AudioOutput::Kind::kWav},
      {"OUT.WAV", "", true, AudioOutput::Kind::kWav},
      {"out.pcm", "", true, AudioOutput::Kind::kRaw},
      {"out.raw", "", true, AudioOutput::Kind::kRaw},
      {"out.aac", "", true, AudioOutput::Kind::kAdts},
      {"-", "", true, AudioOutput::Kind::kWav},          // standard output: a streamed WAV
      {"/dev/null", "", true, AudioOutput::Kind::kWav},  // a device
      {"-", "raw", true, AudioOutput::Kind::kRaw},
      {"out.bin", "AMR", true, AudioOutput::Kind::kAmr},
      {"wav", "", false, AudioOutput::Kind::kNowhere},  // no extension
      {"out.mp3", "", false, AudioOutput::Kind::kNowhere},
      {"out.wav", "ogg", false, AudioOutput::Kind::kNowhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.format);
    AudioOutput::Kind kind = AudioOutput::Kind::kNowhere;
    std::string error;
    EXPECT_EQ(AudioOutput::KindForName(c.name, c.format, &kind, &error), c.known) << error;
    if (c.known) {
      EXPECT_EQ(kind, c.kind);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(AudioOutput, WritesAWavFileFromTheConnectionsFormat) {
  const std::string path = testing::FixtureDir() + "/output.wav";
  std::string error;
  auto output = OpenAudioOutput(path, &error);
  ASSERT_TRUE(output) << error;
  PcmType pcm;
  // The format is handed over before the first sample, in the order a connection delivers it.
  output->OnConnect(pcm.type);
  Bytes all;
  for (int i = 0; i < 3; ++i) {
    Bytes data(1000);
    for (size_t j = 0; j < data.size(); ++j) {
      // Each block starts 31 higher than the one before, so a lost, repeated or swapped block
      // changes the result. Values wrap at 256: i = 2, j = 200 gives 262, stored as 6.
      data[j] = uint8_t(i * 31 + j);
    }
    all.insert(all.end(), data.begin(), data.end());
    BytesSample sample(data);
    EXPECT_EQ(output->OnSample(pcm.type, &sample), S_OK);
  }
  ASSERT_TRUE(output->Commit(&error)) << error;
  // The count is of sample data alone, 3 * 1000 bytes, without the WAV header.
  EXPECT_EQ(output->Bytes(), 3000u);
  int status = 0;
  EXPECT_EQ(testing::DecodeS16(path, &status), all);
  EXPECT_EQ(status, 0);
  // After Close nothing more is taken.
  BytesSample late(Bytes(2));
  EXPECT_EQ(output->OnSample(pcm.type, &late), E_FAIL);
}

// --stop: PCM past the segment's stop is cut at the last whole frame before it.
TEST(AudioOutput, PcmEndsAtTheSegmentsStop) {
  const std::string path = testing::FixtureDir() + "/output-stop.raw";
  std::string error;
  auto output = OpenAudioOutput(path, &error);
  ASSERT_TRUE(output) << error;
  PcmType pcm;  // 8000 Hz mono: 16000 bytes a second
  output->OnConnect(pcm.type);
  // Segment times are in units of 100 ns, and sample times count from the segment's start. The
  // segment is 5000000 units long, which is 8000 bytes at this rate.
  output->OnNewSegment(20000000, 25000000, 1.0);  // 0.5 s long
  BytesSample first(Bytes(6400, 1), 0, 4000000);
  // This sample starts at 0.4 s, leaving 0.1 s before the stop, so 1600 of its 6400 bytes are
  // kept. The next one starts at 0.8 s and adds nothing.
  BytesSample straddling(Bytes(6400, 2), 4000000, 8000000);
  BytesSample after(Bytes(6400, 3), 8000000, 12000000);
  EXPECT_EQ(output->OnSample(pcm.type, &first), S_OK);
  EXPECT_EQ(output->OnSample(pcm.type, &straddling), S_OK);
  // Data beyond the stop is dropped without an error, so the caller still sees success.
  EXPECT_EQ(output->OnSample(pcm.type, &after), S_OK);
  ASSERT_TRUE(output->Commit(&error)) << error;
  EXPECT_EQ(output->Bytes(), 8000u);
  std::ifstream in(path, std::ios::binary);
  Bytes expected(6400, 1);
  expected.insert(expected.end(), 1600, 2);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), expected);
}

TEST(AudioOutput, NowhereCountsAndRawKeepsTheBytes) {
  std::string error;
  auto nowhere = OpenAudioOutput("", &error);
  ASSERT_TRUE(nowhere);
  PcmType pcm;
  BytesSample sample(Bytes{1, 2, 3, 4});
  // Neither output here gets OnConnect first; the type passed along with the sample is enough.
  EXPECT_EQ(nowhere->OnSample(pcm.type, &sample), S_OK);
  EXPECT_EQ(nowhere->Bytes(), 4u);
  EXPECT_EQ(nowhere->Samples(), 1u);

  const std::string path = testing::FixtureDir() + "/output.raw";
  auto raw = OpenAudioOutput(path, &error);
  ASSERT_TRUE(raw) << error;
  EXPECT_EQ(raw->OnSample(pcm.type, &sample), S_OK);
  ASSERT_TRUE(raw->Commit(&error));
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), (Bytes{1, 2, 3, 4}));
}

TEST(AudioOutput, ErrorsAreReportedNotCrashed) {
  std::string error;
  // A missing directory is reported on opening, before any sample arrives.
  EXPECT_FALSE(OpenAudioOutput("/nonexistent-dir/out.wav", &error));
  EXPECT_FALSE(error.empty());

  auto output = OpenAudioOutput(testing::FixtureDir() + "/output-video.wav", &error);
  ASSERT_TRUE(output);
  // The type is zeroed apart from its major type, so it carries no format block. Opening the file
  // succeeds, and the failure comes only with the first sample.
  AM_MEDIA_TYPE video{};
  video.majortype = MEDIATYPE_Video;
  BytesSample sample(Bytes{1, 2});
  EXPECT_EQ(output->OnSample(video, &sample), E_FAIL);
  // The failure outlasts the call that caused it, so its text can be fetched afterwards.
  EXPECT_TRUE(output->Failed(&error));
  EXPECT_NE(error.find("wave format"), std::string::npos);
}

}  // namespace
}  // namespace tarvilo
