// The "Audio" pin in a real graph: the source filter loads a movie made by the ffmpeg tool,
// its pin feeds the graph's audio renderer, and the renderer hands the samples to a WAV file
// (the play command's output) or to a recording sink. Checks the file against ffmpeg's decode,
// the time stamps and segments, seeking, the stop position and the end of the stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_output.h"
#include "ffmpeg_tool.h"
#include "filter/movie_source_filter.h"
#include "graph/graph_api.h"
#include "graph/sample_sink.h"
#include "movie_writer.h"
#include "platform/dshow.h"
#include "platform/win32.h"
#include "process_registry.h"

namespace tarvilo {
namespace {

using Bytes = std::vector<uint8_t>;
using graph::RecordingSink;
using testing::DecodeS16;
using testing::FixtureDir;
using testing::MakeFixture;

constexpr int kRate = 44100;
const std::string kSource =
    "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=8 "
    "-f lavfi -i sine=frequency=660:sample_rate=44100:duration=8 "
    "-filter_complex amerge=inputs=2 ";

class GraphEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    tarvilo::test::UseProcessRegistry(FixtureDir());
    CoInitialize(nullptr);
  }
  void TearDown() override { CoUninitialize(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GraphEnvironment);

void RefuseFormats(const std::string& formats) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\QuickTime\\StandIn", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueExA(key, "RefuseFormats", 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(formats.c_str()), DWORD(formats.size() + 1)),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p != nullptr) {
      p->Release();
    }
  }
  T* operator->() const { return p; }
  void** Out() { return reinterpret_cast<void**>(&p); }
};

std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

IPin* FindPinNamed(IBaseFilter* filter, const char16_t* name, PIN_DIRECTION direction) {
  Ref<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins.p))) {
    return nullptr;
  }
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    if (info.pFilter != nullptr) {
      info.pFilter->Release();
    }
    if (info.dir == direction && (name == nullptr || std::u16string(info.achName) == name)) {
      return pin;
    }
    pin->Release();
  }
  return nullptr;
}

// One graph: the source filter on `path`, its "Audio" pin connected to an audio renderer
// with `sink`.
class AudioGraph {
 public:
  AudioGraph(const std::string& path, std::shared_ptr<graph::SampleSink> sink) {
    EXPECT_EQ(TarviloCreateFilterGraph(&builder.p), S_OK);
    HRESULT hr = S_OK;
    CUnknown* object = MovieSourceFilter::CreateInstance(nullptr, &hr);
    EXPECT_NE(object, nullptr);
    if (builder.p == nullptr || object == nullptr) {
      return;
    }
    object->NonDelegatingQueryInterface(IID_IBaseFilter, source.Out());
    EXPECT_EQ(builder->AddFilter(source.p, u"source"), S_OK);
    Ref<IFileSourceFilter> file;
    source->QueryInterface(IID_IFileSourceFilter, file.Out());
    EXPECT_EQ(file->Load(Wide(path).c_str(), nullptr), S_OK);
    audioPin.p = FindPinNamed(source.p, u"Audio", PINDIR_OUTPUT);
    if (audioPin.p == nullptr) {
      return;  // the track has no deliverable sound
    }
    AudioRendererOptions options;
    options.sink = std::move(sink);
    EXPECT_EQ(TarviloCreateAudioRenderer(options, &renderer.p), S_OK);
    EXPECT_EQ(builder->AddFilter(renderer.p, u"audio"), S_OK);
    Ref<IPin> input;
    input.p = FindPinNamed(renderer.p, nullptr, PINDIR_INPUT);
    EXPECT_EQ(builder->ConnectDirect(audioPin.p, input.p, nullptr), S_OK);
    audioPin->QueryInterface(IID_IMediaSeeking, seeking.Out());
    builder->QueryInterface(IID_IMediaControl, control.Out());
    builder->QueryInterface(IID_IMediaEventEx, events.Out());
  }
  ~AudioGraph() {
    if (control.p != nullptr) {
      control->Stop();
    }
  }

  bool HasAudioPin() const { return audioPin.p != nullptr; }

  // Runs until the renderer had end of stream; returns the event code (EC_COMPLETE).
  LONG RunToCompletion() {
    EXPECT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    control->Stop();
    return code;
  }

  Ref<IGraphBuilder> builder;
  Ref<IBaseFilter> source;
  Ref<IBaseFilter> renderer;
  Ref<IPin> audioPin;
  Ref<IMediaSeeking> seeking;
  Ref<IMediaControl> control;
  Ref<IMediaEventEx> events;
};

int MaxSampleDifference(const Bytes& a, const Bytes& b) {
  int worst = 0;
  for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2) {
    const int x = int16_t(a[i] | (a[i + 1] << 8));
    const int y = int16_t(b[i] | (b[i + 1] << 8));
    worst = std::max(worst, std::abs(x - y));
  }
  return worst;
}

void ExpectContiguous(const std::vector<RecordingSink::Sample>& samples) {
  for (size_t i = 1; i < samples.size(); ++i) {
    ASSERT_EQ(samples[i].start, samples[i - 1].stop) << "gap or overlap at sample " << i;
  }
}

// The WAV file that the play command would write holds ffmpeg's own decode of the track.
TEST(AudioGraph, PlaysIntoAWavFileEqualToFfmpegsDecode) {
  struct Case {
    const char* file;
    const char* codec;
    const char* refuse;  // formats the converter refuses: pass-through
    int tolerance;
  } cases[] = {
      {"aac.m4a", "-c:a aac -b:a 128k", "", 1},
      {"twos.mov", "-c:a pcm_s16be", "twos", 0},  // swapped by the pin
      {"s8.mov", "-c:a pcm_s8", "sowt", 0},       // widened by the pin
      {"in24.mov", "-c:a pcm_s24be", "in24", 0},
      {"ulaw.mov", "-c:a pcm_mulaw", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string movie = MakeFixture(c.file, kSource + c.codec);
    ASSERT_FALSE(movie.empty());
    RefuseFormats(c.refuse);
    const std::string wav = FixtureDir() + "/graph-" + std::string(c.file) + ".wav";
    std::string error;
    std::shared_ptr<AudioOutput> output = OpenAudioOutput(wav, "", Overwrite::kAlways, &error);
    ASSERT_TRUE(output) << error;
    LONGLONG duration = 0;
    {
      AudioGraph g(movie, output);
      ASSERT_TRUE(g.HasAudioPin());
      g.seeking->GetDuration(&duration);
      EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
    }
    ASSERT_TRUE(output->Close(&error)) << error;
    EXPECT_FALSE(output->Failed(&error)) << error;
    ASSERT_TRUE(output->Commit(&error)) << error;
    int status = 0;
    Bytes expected = DecodeS16(movie, &status, "-ignore_editlist 1");
    const Bytes written = DecodeS16(wav, &status);
    // The file ends with the track: a decoder's padding after its last frame is cut.
    const size_t trackBytes = size_t(std::llround(double(duration) * kRate / 1e7)) * 4;
    expected.resize(std::min(expected.size(), trackBytes));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_LE(MaxSampleDifference(written, expected), c.tolerance);
  }
  RefuseFormats("");
}

// Time stamps run from 0 without gaps inside one segment (0, duration, 1.0), the stream ends
// once, and a stop position ends it there.
TEST(AudioGraph, TimeStampsSegmentsAndTheStopPosition) {
  const std::string movie = MakeFixture("twos.mov", kSource + "-c:a pcm_s16be");
  ASSERT_FALSE(movie.empty());
  for (const char* refuse : {"", "twos"}) {
    SCOPED_TRACE(*refuse ? "pass-through" : "converter");
    RefuseFormats(refuse);
    auto sink = std::make_shared<RecordingSink>();
    AudioGraph g(movie, sink);
    ASSERT_TRUE(g.HasAudioPin());
    LONGLONG duration = 0;
    ASSERT_EQ(g.seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 80000000);
    EXPECT_EQ(g.seeking->SetRate(2.0), S_OK);
    LONGLONG stop = 20000000;  // 2 s
    ASSERT_EQ(g.seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                      AM_SEEKING_AbsolutePositioning),
              S_OK);
    EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
    const auto samples = sink->Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front().start, 0);
    ExpectContiguous(samples);
    EXPECT_LT(samples.back().start, stop);
    EXPECT_GE(samples.back().stop, stop);
    for (const auto& s : samples) {
      EXPECT_TRUE(s.syncPoint);
    }
    const auto segments = sink->Segments();
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.back().start, 0);
    EXPECT_EQ(segments.back().stop, stop);
    EXPECT_EQ(segments.back().rate, 1.0);
    EXPECT_EQ(sink->EndsOfStream(), 1);
  }
  RefuseFormats("");
}

// A seek to 5 s while paused: the new segment starts at 5 s, the samples from there are the
// track's own from 5 s on, stamped from 0; in both modes.
TEST(AudioGraph, SeekToFiveSecondsWhilePaused) {
  const std::string movie = MakeFixture("twos.mov", kSource + "-c:a pcm_s16be");
  ASSERT_FALSE(movie.empty());
  int status = 0;
  const Bytes whole = DecodeS16(movie, &status);
  ASSERT_EQ(status, 0);
  const size_t fiveSeconds = size_t(5) * kRate * 4;
  for (const char* refuse : {"", "twos"}) {
    SCOPED_TRACE(*refuse ? "pass-through" : "converter");
    RefuseFormats(refuse);
    auto sink = std::make_shared<RecordingSink>(true);
    AudioGraph g(movie, sink);
    ASSERT_TRUE(g.HasAudioPin());
    // Paused, the renderer holds what arrives and hands nothing on until it runs.
    ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
    OAFilterState state = 0;
    g.control->GetState(5000, &state);
    sink->Clear();
    LONGLONG start = 50000000;
    ASSERT_EQ(g.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                      AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
    const auto segments = sink->Segments();
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.back().start, 50000000);
    EXPECT_EQ(segments.back().stop, 80000000);
    EXPECT_EQ(segments.back().rate, 1.0);
    EXPECT_GE(sink->Flushes(), 1);
    const auto samples = sink->Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front().start, 0);
    ExpectContiguous(samples);
    Bytes delivered;
    for (const auto& s : samples) {
      delivered.insert(delivered.end(), s.bytes.begin(), s.bytes.end());
    }
    ASSERT_EQ(delivered.size(), whole.size() - fiveSeconds);
    EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), whole.begin() + fiveSeconds));
  }
  RefuseFormats("");
}

// A player that loops: after the end of stream, a seek on the running pin delivers the sound
// from there again and the graph completes once more; in both modes.
TEST(AudioGraph, SeekAfterTheEndWhileRunningPlaysAgain) {
  const std::string movie = MakeFixture("twos.mov", kSource + "-c:a pcm_s16be");
  ASSERT_FALSE(movie.empty());
  int status = 0;
  const Bytes whole = DecodeS16(movie, &status);
  ASSERT_EQ(status, 0);
  const size_t sixSeconds = size_t(6) * kRate * 4;
  for (const char* refuse : {"", "twos"}) {
    SCOPED_TRACE(*refuse ? "pass-through" : "converter");
    RefuseFormats(refuse);
    auto sink = std::make_shared<RecordingSink>(true);
    AudioGraph g(movie, sink);
    ASSERT_TRUE(g.HasAudioPin());
    ASSERT_EQ(g.control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(g.events->WaitForCompletion(20000, &code), S_OK);
    ASSERT_TRUE(sink->WaitForEndOfStream(1, std::chrono::seconds(10)));
    sink->Clear();
    LONGLONG start = 60000000;
    ASSERT_EQ(g.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                      AM_SEEKING_NoPositioning),
              S_OK);
    // The graph completes again, after the second end.
    ASSERT_EQ(g.events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(sink->EndsOfStream(), 1);
    const auto samples = sink->Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front().start, 0);
    ExpectContiguous(samples);
    Bytes delivered;
    for (const auto& s : samples) {
      delivered.insert(delivered.end(), s.bytes.begin(), s.bytes.end());
    }
    ASSERT_EQ(delivered.size(), whole.size() - sixSeconds);
    EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), whole.begin() + sixSeconds));
  }
  RefuseFormats("");
}

// A format that only the converter can decode gives no pin when the converter is refused.
TEST(AudioGraph, UndeliverableTrackHasNoPin) {
  const std::string movie = MakeFixture("ima4.mov", kSource + "-c:a adpcm_ima_qt");
  ASSERT_FALSE(movie.empty());
  RefuseFormats("ima4");
  {
    AudioGraph g(movie, nullptr);
    EXPECT_FALSE(g.HasAudioPin());
  }
  RefuseFormats("");
  AudioGraph g(movie, nullptr);
  EXPECT_TRUE(g.HasAudioPin());
}

// Sound tracks that cannot be timed or described load without a crash and give no pin; the
// same track with a sound description plays its known samples exactly.
TEST(AudioGraph, HostileDescriptionsGiveNoPin) {
  using namespace moviewriter;
  const std::vector<int16_t> known = KnownPcm(2, 44100);
  struct Case {
    const char* name;
    uint16_t channels;
    uint32_t rate;
    uint32_t timeScale;
    bool dropDescriptions;
    bool playable;
  } cases[] = {
      {"sound", 2, 44100, 44100, false, true},
      {"no channels", 0, 44100, 44100, false, false},
      {"no rate", 2, 0, 44100, false, false},
      {"time scale 0", 2, 44100, 0, false, false},
      {"no description", 2, 44100, 44100, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieSpec movie;
    TrackSpec track = PcmSoundTrack(kTwos, 2, 44100, known, 4410);
    SoundEntryFields fields;
    fields.format = kTwos;
    fields.channels = c.channels;
    fields.sampleRate = c.rate;
    track.descriptions[0] = SoundEntry(fields);
    track.timeScale = c.timeScale;
    movie.tracks.push_back(track);
    Bytes bytes = WriteMovie(movie);
    if (c.dropDescriptions) {
      ASSERT_TRUE(PatchTableCount(bytes, "moov/trak[0]/mdia/minf/stbl/stsd", 0));
    }
    const std::string path = FixtureDir() + "/hostile-" + std::to_string(&c - cases) + ".mov";
    ASSERT_TRUE(WriteFile(path, bytes));
    auto sink = std::make_shared<RecordingSink>(true);
    AudioGraph g(path, sink);
    ASSERT_EQ(g.HasAudioPin(), c.playable);
    if (c.playable) {
      EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
      Bytes delivered;
      for (const auto& s : sink->Samples()) {
        delivered.insert(delivered.end(), s.bytes.begin(), s.bytes.end());
      }
      const Bytes expected(reinterpret_cast<const uint8_t*>(known.data()),
                           reinterpret_cast<const uint8_t*>(known.data() + known.size()));
      EXPECT_TRUE(delivered == expected) << delivered.size() << " bytes";
    }
  }
}

// 8-bit signed 'twos' in pass-through: each byte becomes the high byte of a 16-bit sample, in
// stored order (no 16-bit swap first); the converter gives the same samples.
TEST(AudioGraph, EightBitTwosIsWidenedNotSwapped) {
  using namespace moviewriter;
  MovieSpec movie;
  TrackSpec track = PcmSoundTrack(kRaw8, 2, 22050, KnownPcm(2, 22050), 2205);
  SoundEntryFields fields;
  fields.format = kTwos;
  fields.channels = 2;
  fields.sampleBits = 8;
  fields.sampleRate = 22050;
  track.descriptions[0] = SoundEntry(fields);
  Bytes expected;
  for (SampleSpec& chunk : track.samples) {
    for (uint8_t& b : chunk.data) {
      b ^= 0x80;  // offset binary to signed
      expected.push_back(0);
      expected.push_back(b);
    }
  }
  movie.tracks.push_back(track);
  const std::string path = FixtureDir() + "/twos8.mov";
  ASSERT_TRUE(WriteFile(path, WriteMovie(movie)));
  for (const char* refuse : {"twos", ""}) {
    SCOPED_TRACE(*refuse ? "pass-through" : "converter");
    RefuseFormats(refuse);
    auto sink = std::make_shared<RecordingSink>(true);
    AudioGraph g(path, sink);
    ASSERT_TRUE(g.HasAudioPin());
    EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
    Bytes delivered;
    for (const auto& sample : sink->Samples()) {
      delivered.insert(delivered.end(), sample.bytes.begin(), sample.bytes.end());
    }
    EXPECT_TRUE(delivered == expected)
        << delivered.size() << " bytes, expected " << expected.size();
  }
  RefuseFormats("");
}

}  // namespace
}  // namespace tarvilo
