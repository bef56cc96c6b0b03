// The "Audio" pin over a scripted media: whether it can deliver a track, its one media type,
// its buffers, and FillBuffer's blocks, conversions and end of stream.
#include "audio/audio_stream_pin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fake_sound_media.h"

namespace tarvilo {
namespace {

using testing::Fake;
using testing::FakeMediaHandle;
using testing::MakeDescription;
using Bytes = std::vector<uint8_t>;

OSType Code(const char* text) {
  return OSType(uint8_t(text[0])) << 24 | OSType(uint8_t(text[1])) << 16 |
         OSType(uint8_t(text[2])) << 8 | OSType(uint8_t(text[3]));
}

class TestFilter final : public CSource {
 public:
  TestFilter() : CSource("audio pin test filter", nullptr, CLSID_NULL) {}
};

// Lets the test position the reader as the worker thread does.
class TestPin final : public AudioStreamPin {
 public:
  TestPin(HRESULT* status, CSource* filter, Media media)
      : AudioStreamPin(status, filter, u"Audio", media) {}
  void StartPlay() {
    CAutoLock lock(&streamLock);
    PositionReader(SeekFraction());
  }
};

// A media sample over a plain buffer, pre-filled with a sentinel.
class TestSample : public IMediaSample {
 public:
  explicit TestSample(LONG size) : buffer(size_t(size), 0xCC) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetPointer(BYTE** out) override {
    *out = buffer.data();
    return S_OK;
  }
  LONG GetSize() override { return LONG(buffer.size()); }
  HRESULT GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    *s = start;
    *e = stop;
    return S_OK;
  }
  HRESULT SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    start = *s;
    stop = *e;
    return S_OK;
  }
  HRESULT IsSyncPoint() override { return sync ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL value) override {
    sync = value != 0;
    return S_OK;
  }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  LONG GetActualDataLength() override { return length; }
  HRESULT SetActualDataLength(LONG value) override {
    length = value;
    return S_OK;
  }
  HRESULT GetMediaType(AM_MEDIA_TYPE**) override { return S_FALSE; }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return S_FALSE; }
  HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

  Bytes Data() const { return Bytes(buffer.begin(), buffer.begin() + length); }

  Bytes buffer;
  LONG length = -1;
  REFERENCE_TIME start = -1;
  REFERENCE_TIME stop = -1;
  bool sync = false;
};

// Grants what it is asked for, up to `largest` bytes a buffer, or fails.
class TestAllocator final : public IMemAllocator {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    asked = *request;
    if (FAILED(failure)) {
      return failure;
    }
    *actual = *request;
    actual->cbBuffer = std::min(request->cbBuffer, largest);
    return S_OK;
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT Commit() override { return S_OK; }
  HRESULT Decommit() override { return S_OK; }
  HRESULT GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT ReleaseBuffer(IMediaSample*) override { return S_OK; }

  LONG largest = 1 << 30;
  HRESULT failure = S_OK;
  ALLOCATOR_PROPERTIES asked{};
};

class AudioStreamPinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetFake();
    filter = new TestFilter();
    filter->AddRef();  // the pins' references (IMediaSeeking's too) are the filter's
  }
  void TearDown() override {
    filter->Release();  // the last reference: deletes the filter and its pins
    EXPECT_EQ(Fake().openHandles, 0);
  }

  // A stereo 44100 Hz track of `frames` one-frame samples in `format`.
  void UsePcm(const char* format, int16_t bits, int16_t channels = 2, TimeValue frames = 44100) {
    Fake().description = MakeDescription(Code(format), channels, bits, 44100);
    Fake().timeScale = 44100;
    Fake().duration = frames;
    Fake().sampleBytes = channels * std::max<int16_t>(bits / 8, 1);
  }

  TestPin* NewPin() {
    HRESULT hr = S_OK;
    return new TestPin(&hr, filter, FakeMediaHandle());
  }

  TestFilter* filter = nullptr;
};

TEST_F(AudioStreamPinTest, WhichTracksArePlayable) {
  struct Case {
    const char* format;
    bool converterOpens;
    bool supported;
  } cases[] = {
      {"ima4", true, true},  // the converter decodes anything it opens
      {"ulaw", true, true},  {"ima4", false, false}, {"ulaw", false, false}, {"raw ", false, false},
      {"twos", false, true}, {"TWOS", false, true},  {"sowt", false, true},  {"in24", false, true},
      {"in32", false, true}, {"fl32", false, true},  {"fl64", false, true},  {"mp4a", false, true},
      {"samr", false, true}, {"alac", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.converterOpens ? " converter" : " pass-through"));
    testing::ResetFake();
    UsePcm(c.format, 16);
    Fake().converterOpens = c.converterOpens;
    TestPin* pin = NewPin();
    EXPECT_EQ(pin->Supported(), c.supported);
    delete pin;
  }
  // Nothing to time the stream by: no pin, and no division by zero on the way.
  testing::ResetFake();
  Fake().timeScale = 0;
  TestPin* pin = NewPin();
  EXPECT_FALSE(pin->Supported());
  delete pin;
}

TEST_F(AudioStreamPinTest, OffersOneAudioType) {
  UsePcm("twos", 16);
  Fake().dataSize = 176400;  // a second of it
  TestPin* pin = NewPin();
  CMediaType type;
  EXPECT_EQ(pin->GetMediaType(0, nullptr), E_POINTER);
  EXPECT_EQ(pin->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
  ASSERT_EQ(pin->GetMediaType(-1, &type), S_OK);
  EXPECT_EQ(*type.Type(), MEDIATYPE_Audio);
  EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_PCM);
  EXPECT_EQ(*type.FormatType(), FORMAT_WaveFormatEx);
  EXPECT_FALSE(type.IsFixedSize());
  EXPECT_FALSE(type.IsTemporalCompressed());
  ASSERT_EQ(type.FormatLength(), 66u);
  WAVEFORMATEX wave;
  std::memcpy(&wave, type.Format(), sizeof wave);
  EXPECT_EQ(wave.nChannels, 2);
  EXPECT_EQ(wave.nSamplesPerSec, 44100u);
  EXPECT_EQ(wave.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(type.Format() + 35)), "twos Audio");

  CMediaType zero;
  ASSERT_EQ(pin->GetMediaType(0, &zero), S_OK);
  EXPECT_TRUE(zero == type);
}

TEST_F(AudioStreamPinTest, AcceptsAnyAudioType) {
  TestPin* pin = NewPin();
  CMediaType audio(&MEDIATYPE_Audio);
  const GUID odd = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  audio.SetSubtype(&odd);
  EXPECT_EQ(pin->CheckMediaType(&audio), S_OK);
  CMediaType video(&MEDIATYPE_Video);
  EXPECT_EQ(pin->CheckMediaType(&video), E_FAIL);
  EXPECT_EQ(pin->CheckMediaType(nullptr), E_POINTER);
}

TEST_F(AudioStreamPinTest, AsksForFourBuffersOfTwiceABlock) {
  TestPin* pin = NewPin();
  TestAllocator allocator;
  ALLOCATOR_PROPERTIES request{1, 100, 16, 8};
  EXPECT_EQ(pin->DecideBufferSize(&allocator, &request), S_OK);
  EXPECT_EQ(allocator.asked.cBuffers, 4);
  EXPECT_EQ(allocator.asked.cbBuffer, 131072);
  EXPECT_EQ(allocator.asked.cbAlign, 1);
  EXPECT_EQ(allocator.asked.cbPrefix, 0);
  allocator.largest = 131071;
  EXPECT_EQ(pin->DecideBufferSize(&allocator, &request), E_FAIL);
  allocator.failure = E_OUTOFMEMORY;
  EXPECT_EQ(pin->DecideBufferSize(&allocator, &request), E_OUTOFMEMORY);
}

TEST_F(AudioStreamPinTest, SetRateSucceedsWithoutEffect) {
  TestPin* pin = NewPin();
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(pin->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)),
            S_OK);
  EXPECT_EQ(seeking->SetRate(2.0), S_OK);
  double rate = 0;
  EXPECT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  seeking->Release();
}

// Pass-through 'twos': each block is swapped in place, stamped, and the rest of the buffer
// is cleared. The failed fetch past the end gives an empty block at the stop position, which
// is not delivered: the stream ends there.
TEST_F(AudioStreamPinTest, DeliversConvertedBlocksThenEnds) {
  UsePcm("twos", 16, 2, 6000);
  Fake().converterOpens = false;
  TestPin* pin = NewPin();
  ASSERT_TRUE(pin->Supported());
  pin->StartPlay();

  std::vector<std::unique_ptr<TestSample>> samples;
  HRESULT hr = S_OK;
  for (int i = 0; i < 10 && hr == S_OK; ++i) {
    samples.push_back(std::make_unique<TestSample>(131072));
    hr = pin->FillBuffer(samples.back().get());
  }
  EXPECT_EQ(hr, S_FALSE);
  ASSERT_EQ(samples.size(), 3u);  // 4000 + 2000 frames, then the end
  const size_t fetchesAtEnd = Fake().fetches.size();
  EXPECT_EQ(pin->FillBuffer(samples.back().get()), S_FALSE);
  EXPECT_EQ(Fake().fetches.size(), fetchesAtEnd);

  const TestSample& first = *samples[0];
  ASSERT_EQ(first.length, 16000);
  EXPECT_EQ(first.start, 0);
  EXPECT_EQ(first.stop, 4000LL * 10000000 / 44100);
  EXPECT_TRUE(first.sync);
  // The fake stores byte i of the media as i & 0xFF; delivered swapped in pairs.
  EXPECT_EQ(first.buffer[0], 1);
  EXPECT_EQ(first.buffer[1], 0);
  EXPECT_EQ(first.buffer[2], 3);
  EXPECT_EQ(first.buffer[3], 2);
  EXPECT_EQ(first.buffer[16000], 0);  // cleared, not the sentinel
  EXPECT_EQ(first.buffer[131071], 0);
  EXPECT_EQ(samples[1]->start, first.stop);
  EXPECT_EQ(samples[1]->length, 8000);
}

// Converter mode: the block that reaches the media's end is delivered and carries the end;
// what the converter would give past the end (the fake's drain) is not. The next call ends
// the stream without asking the reader for more.
TEST_F(AudioStreamPinTest, LastBlockIsDeliveredThenTheStreamEnds) {
  UsePcm("ima4", 16, 2, 20000);  // 80000 bytes: blocks of 65536 and 14464
  Fake().drainBytes = 400;
  TestPin* pin = NewPin();
  ASSERT_TRUE(pin->Supported());
  pin->StartPlay();
  std::vector<LONG> lengths;
  HRESULT hr = S_OK;
  while (hr == S_OK && lengths.size() < 10) {
    TestSample sample(131072);
    hr = pin->FillBuffer(&sample);
    if (hr == S_OK) {
      lengths.push_back(sample.length);
    }
  }
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(lengths, (std::vector<LONG>{65536, 14464}));
  const size_t fetches = Fake().fetches.size();
  TestSample after(131072);
  EXPECT_EQ(pin->FillBuffer(&after), S_FALSE);
  EXPECT_EQ(Fake().fetches.size(), fetches);
  EXPECT_EQ(after.length, -1);  // nothing set
}

TEST_F(AudioStreamPinTest, WidensEightBitSamples) {
  UsePcm("sowt", 8, 1, 3000);
  Fake().converterOpens = false;
  TestPin* pin = NewPin();
  ASSERT_TRUE(pin->Supported());
  pin->StartPlay();
  // A buffer that cannot hold a widened block is refused rather than overrun.
  TestSample small(65536);
  EXPECT_EQ(pin->FillBuffer(&small), E_FAIL);
  // A sample without memory is a null pointer, as on the video pin.
  struct NoMemory final : TestSample {
    NoMemory() : TestSample(131072) {}
    HRESULT GetPointer(BYTE** out) override {
      *out = nullptr;
      return S_OK;
    }
  } noMemory;
  EXPECT_EQ(pin->FillBuffer(&noMemory), E_POINTER);
  TestSample sample(131072);
  ASSERT_EQ(pin->FillBuffer(&sample), S_OK);
  ASSERT_EQ(sample.length, 6000);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(sample.buffer[2 * i], 0);
    ASSERT_EQ(sample.buffer[2 * i + 1], uint8_t(i));
  }
}

TEST_F(AudioStreamPinTest, StreamEndsAtTheStopPosition) {
  UsePcm("sowt", 16, 2, 44100 * 2);
  Fake().converterOpens = false;
  TestPin* pin = NewPin();
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(pin->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)),
            S_OK);
  LONGLONG stop = 5000000;  // 0.5 s
  ASSERT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                  AM_SEEKING_AbsolutePositioning),
            S_OK);
  seeking->Release();
  pin->StartPlay();
  REFERENCE_TIME lastStop = -1;
  HRESULT hr = S_OK;
  int delivered = 0;
  LONG bytes = 0;
  while (hr == S_OK && delivered < 100) {
    TestSample sample(131072);
    hr = pin->FillBuffer(&sample);
    if (hr == S_OK) {
      lastStop = sample.stop;
      bytes += sample.length;
      ++delivered;
    }
  }
  EXPECT_EQ(hr, S_FALSE);
  // Blocks of 4000 frames: the sixth starts at 0.45 s and is cut at the stop, in its stamps
  // and its data.
  EXPECT_EQ(delivered, 6);
  EXPECT_EQ(lastStop, stop);
  EXPECT_EQ(bytes, 22050 * 4);
}

// A start equal to the stop is at the stop before anything plays, also where the packet that
// holds that point starts earlier (pass-through stamps it before 0).
TEST_F(AudioStreamPinTest, StartEqualToStopDeliversNothing) {
  for (const bool converter : {true, false}) {
    SCOPED_TRACE(converter ? "converter" : "pass-through");
    Fake().description = MakeDescription(kMPEG4AudioFormat, 2, 16, 44100, kVariableCompression);
    Fake().converterOpens = converter;
    Fake().sampleDuration = 1024;
    Fake().sampleBytes = 300;
    Fake().duration = 1024 * 100;
    TestPin* pin = NewPin();
    ASSERT_TRUE(pin->Supported());
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(
        pin->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)),
        S_OK);
    LONGLONG point = (1024 * 50 + 500) * 10000000LL / 44100;  // inside packet 50
    ASSERT_EQ(seeking->SetPositions(&point, AM_SEEKING_AbsolutePositioning, &point,
                                    AM_SEEKING_AbsolutePositioning),
              S_OK);
    seeking->Release();
    pin->StartPlay();
    TestSample sample(131072);
    EXPECT_EQ(pin->FillBuffer(&sample), S_FALSE);
    EXPECT_EQ(sample.length, -1);  // nothing delivered
  }
}

}  // namespace
}  // namespace tarvilo
