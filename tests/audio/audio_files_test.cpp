// The reader and the pin's block conversion on real movies made by the ffmpeg tool, in every
// stored format, through the QuickTime stand-in: the samples equal ffmpeg's own decode, the
// stream is as long as the track, its time stamps run without gaps from the segment's start,
// and a seek delivers from the point sought. Pass-through mode is reached by the stand-in's
// "RefuseFormats" setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_media_type.h"
#include "audio/audio_track_reader.h"
#include "ffmpeg_tool.h"
#include "platform/quicktime.h"
#include "platform/win32.h"
#include "process_registry.h"

namespace tarvilo {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::DecodeS16;
using testing::FixtureDir;
using testing::MakeFixture;
using testing::RunCapture;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kSeconds = 8;

// Two different tones, one per channel, so that a channel swap or a shifted stream shows.
const std::string kSource =
    "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=8 "
    "-f lavfi -i sine=frequency=660:sample_rate=44100:duration=8 "
    "-filter_complex amerge=inputs=2 ";

class QuickTimeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    tarvilo::test::UseProcessRegistry(FixtureDir());
    ASSERT_EQ(InitializeQTML(0), noErr);
    ASSERT_EQ(EnterMovies(), noErr);
  }
  void TearDown() override {
    ExitMovies();
    TerminateQTML();
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QuickTimeEnvironment);

// Makes the stand-in's converter refuse these formats (comma-separated FOURCCs; "" for none).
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

struct Delivered {
  int64_t streamDuration = 0;
  bool converterMode = false;
  OSType passThroughFormat = 0;
  uint32_t rate = 0;
  int16_t channels = 0;
  AudioStreamKind kind = AudioStreamKind::kUnsupported;
  Bytes data;
  std::vector<std::pair<int64_t, int64_t>> stamps;  // per block
  std::vector<size_t> sizes;                        // per block, as delivered
};

// Opens the movie's first sound track and delivers it from `fraction` as the pin does.
Delivered Play(const std::string& path, double fraction) {
  Delivered out;
  int16_t file = 0;
  Movie movie = nullptr;
  EXPECT_EQ(OpenMovieFileFromPath(path.c_str(), &file, fsRdPerm), noErr) << path;
  EXPECT_EQ(NewMovieFromFile(&movie, file, nullptr, nullptr, newMovieActive, nullptr), noErr);
  CloseMovieFile(file);
  if (movie == nullptr) {
    return out;
  }
  Media media = nullptr;
  for (int32_t i = 1; i <= GetMovieTrackCount(movie) && media == nullptr; ++i) {
    Media candidate = GetTrackMedia(GetMovieIndTrack(movie, i));
    OSType type = 0;
    GetMediaHandlerDescription(candidate, &type, nullptr, nullptr);
    if (type == SoundMediaType) {
      media = candidate;
    }
  }
  EXPECT_NE(media, nullptr) << "no sound track in " << path;
  if (media != nullptr) {
    AudioTrackReader reader;
    out.streamDuration = reader.Open(media);
    out.converterMode = reader.ConverterMode();
    out.passThroughFormat = reader.PassThroughFormat();
    out.rate = reader.OutputSampleRate();
    out.channels = reader.OutputChannels();
    const AudioFormatPlan plan =
        PlanForPassThroughFormat(reader.PassThroughFormat(), reader.StoredLittleEndian());
    out.kind = reader.Usable() ? plan.kind : AudioStreamKind::kUnsupported;
    const bool widen = reader.SampleBits() == 8 && plan.kind == AudioStreamKind::kPcm;
    if (out.kind != AudioStreamKind::kUnsupported) {
      Bytes buffer(2 * AudioTrackReader::kBlockBytes);
      Bytes scratch(AudioTrackReader::kBlockBytes);
      reader.Seek(fraction);
      for (int blocks = 0; blocks < 200000 && !reader.EndReached(); ++blocks) {
        int32_t length = 0;
        int64_t start = 0;
        int64_t stop = 0;
        reader.ReadBlock(buffer.data(), AudioTrackReader::kBlockBytes, &length, &start, &stop);
        const size_t bytes =
            ConvertAudioBlock(plan, widen, buffer.data(), size_t(length), scratch.data());
        out.data.insert(out.data.end(), buffer.begin(), buffer.begin() + bytes);
        out.stamps.emplace_back(start, stop);
        out.sizes.push_back(bytes);
      }
      EXPECT_TRUE(reader.EndReached()) << "the stream did not end";
    }
    reader.Close();
  }
  DisposeMovie(movie);
  return out;
}

// Largest difference between two streams of 16-bit samples of equal length.
int MaxSampleDifference(const Bytes& a, const Bytes& b) {
  int worst = 0;
  for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2) {
    const int x = int16_t(a[i] | (a[i + 1] << 8));
    const int y = int16_t(b[i] | (b[i + 1] << 8));
    worst = std::max(worst, std::abs(x - y));
  }
  return worst;
}

void ExpectContiguousFrom(const Delivered& d, int64_t firstStart) {
  ASSERT_FALSE(d.stamps.empty());
  EXPECT_EQ(d.stamps.front().first, firstStart);
  for (size_t i = 1; i < d.stamps.size(); ++i) {
    ASSERT_EQ(d.stamps[i].first, d.stamps[i - 1].second) << "gap or overlap at block " << i;
    ASSERT_LE(d.stamps[i].first, d.stamps[i].second);
  }
}

struct FormatCase {
  const char* name;      // stored format
  const char* file;      // fixture name
  const char* codec;     // ffmpeg encoder and options
  int tolerance;         // largest sample difference from ffmpeg's decode
  bool passThrough;      // the pin can deliver it without the converter
  int packetFrames = 0;  // lossy codecs decode whole packets: the last may run past the track
  // Added to the tolerance after a seek. ffmpeg's IMA decoder keeps its own predictor from
  // packet to packet while a header agrees with it within the 7 bits that the header leaves
  // out, so no decoder started later matches it exactly; it stays within those bits.
  int seekTolerance = 0;
};

// Tolerances: lossy decoders reach the same samples through a different output path (the
// stand-in's float to 16-bit step); the pin's own float conversion truncates x * 32767 where
// ffmpeg rounds x * 32768.
const FormatCase kFormats[] = {
    // Without noise substitution: its generator's state depends on where decoding began.
    {"mp4a", "aac.m4a", "-c:a aac -b:a 128k -aac_pns 0", 1, true, 1024},
    {"alac", "alac.mov", "-c:a alac", 0, false},
    {"ima4", "ima4.mov", "-c:a adpcm_ima_qt", 0, false, 0, 127},
    {"ulaw", "ulaw.mov", "-c:a pcm_mulaw", 0, false},
    {"alaw", "alaw.mov", "-c:a pcm_alaw", 0, false},
    {".mp3", "mp3.mov", "-c:a libmp3lame -b:a 128k", 1, false, 1152},
    {"twos", "twos.mov", "-c:a pcm_s16be", 0, true},
    {"sowt", "sowt.mov", "-c:a pcm_s16le", 0, true},
    {"in24", "in24.mov", "-c:a pcm_s24be", 0, true},
    {"in32", "in32.mov", "-c:a pcm_s32be", 0, true},
    {"fl32", "fl32.mov", "-c:a pcm_f32be", 2, true},
    {"fl64", "fl64.mov", "-c:a pcm_f64be", 2, true},
    // Little-endian samples: the description's 'enda' says so.
    {"in24", "in24le.mov", "-c:a pcm_s24le", 0, true},
    {"in32", "in32le.mov", "-c:a pcm_s32le", 0, true},
    {"fl32", "fl32le.mov", "-c:a pcm_f32le", 2, true},
    {"fl64", "fl64le.mov", "-c:a pcm_f64le", 2, true},
    {"raw ", "u8.mov", "-c:a pcm_u8", 0, false},  // 8-bit offset binary
    {"sowt", "s8.mov", "-c:a pcm_s8", 0, true},   // 8-bit signed: widened by the pin
};

std::string Fixture(const FormatCase& c) {
  const std::string path = MakeFixture(c.file, kSource + c.codec);
  EXPECT_FALSE(path.empty()) << "ffmpeg could not make " << c.file;
  return path;
}

// ffmpeg's decode of the stored samples, edit list ignored as the reader ignores it.
Bytes Oracle(const std::string& path) {
  int status = 0;
  Bytes decoded = DecodeS16(path, &status, "-ignore_editlist 1");
  EXPECT_EQ(status, 0) << "ffmpeg could not decode " << path;
  return decoded;
}

// ffmpeg's decode cut to the media's duration: a lossy codec's last packet decodes to more
// frames than the sample table gives it.
Bytes OracleToTheEnd(const std::string& path, int64_t streamDuration, int rate = kRate,
                     int channels = kChannels) {
  Bytes decoded = Oracle(path);
  const size_t frames = size_t((streamDuration * rate + 9999999) / 10000000);
  decoded.resize(std::min(decoded.size(), frames * size_t(channels) * 2));
  return decoded;
}

TEST(AudioFiles, ConverterModeDeliversFfmpegsDecode) {
  RefuseFormats("");
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.file);
    const std::string path = Fixture(c);
    if (path.empty()) {
      continue;
    }
    const Delivered d = Play(path, 0.0);
    ASSERT_TRUE(d.converterMode);
    EXPECT_EQ(d.kind, AudioStreamKind::kPcm);
    EXPECT_EQ(d.rate, kRate);
    EXPECT_EQ(d.channels, kChannels);
    const Bytes expected = OracleToTheEnd(path, d.streamDuration);
    EXPECT_EQ(d.data.size(), expected.size());
    EXPECT_LE(MaxSampleDifference(d.data, expected), c.tolerance);
    // As long as the track, to the 100-ns unit.
    ExpectContiguousFrom(d, 0);
    EXPECT_EQ(d.stamps.back().second, d.streamDuration);
    EXPECT_GE(d.streamDuration, int64_t(kSeconds) * 10000000);
  }
}

// After a seek anywhere, the samples are ffmpeg's decode from that very frame on, to the
// end: compressed sound is decoded from the packet before the point, so the first packet
// equals continuous decoding, and nothing before the point is delivered.
TEST(AudioFiles, SeeksAnywhereDeliverFfmpegsDecodeFromThePoint) {
  RefuseFormats("");
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.file);
    const std::string path = Fixture(c);
    if (path.empty()) {
      continue;
    }
    const Delivered whole = Play(path, 0.0);
    const Bytes expected = OracleToTheEnd(path, whole.streamDuration);
    const int64_t mediaFrames = int64_t(expected.size()) / (kChannels * 2);
    for (int k = 1; k <= 13; ++k) {
      // Points inside packets of every codec here, and one at the very end.
      const int64_t point = k == 13 ? mediaFrames : k * 26111 + k * k * 7;
      SCOPED_TRACE(point);
      const Delivered d = Play(path, (double(point) + 0.5) / double(mediaFrames));
      ExpectContiguousFrom(d, 0);
      EXPECT_EQ(d.stamps.back().second, (mediaFrames - point) * 10000000 / kRate);
      ASSERT_EQ(d.data.size(), expected.size() - size_t(point) * kChannels * 2);
      // Lossy codecs up to the tone's end: in the encoder's quiet tail the decoder's noise
      // substitution draws from a generator whose state depends on where decoding began.
      size_t end = d.data.size();
      if (c.packetFrames != 0) {
        end = size_t(std::max<int64_t>(int64_t(kSeconds) * kRate - point, 0)) * kChannels * 2;
      }
      const Bytes part(d.data.begin(), d.data.begin() + end);
      const Bytes wanted(expected.begin() + point * kChannels * 2,
                         expected.begin() + point * kChannels * 2 + end);
      EXPECT_LE(MaxSampleDifference(part, wanted), c.tolerance + c.seekTolerance);
    }
  }
}

TEST(AudioFiles, PassThroughModeConvertsStoredPcm) {
  std::string all;
  for (const FormatCase& c : kFormats) {
    all += std::string(c.name) + ",";
  }
  RefuseFormats(all);
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.file);
    const std::string path = Fixture(c);
    if (path.empty()) {
      continue;
    }
    const Delivered d = Play(path, 0.0);
    ASSERT_FALSE(d.converterMode);
    if (!c.passThrough) {
      // ima4, ulaw and the others cannot be delivered without the converter: no pin.
      EXPECT_EQ(d.kind, AudioStreamKind::kUnsupported);
      continue;
    }
    ExpectContiguousFrom(d, 0);
    EXPECT_EQ(d.stamps.back().second, d.streamDuration);
    if (d.kind == AudioStreamKind::kRawAac) {
      // The stored packets, unchanged.
      int status = 0;
      const Bytes packets = RunCapture(
          "ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -c copy -f data -", &status);
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(d.data == packets) << d.data.size() << " bytes, expected " << packets.size();
      // One access unit to a block, as ffprobe lists the packets (the last block is the
      // empty one past the end).
      const Bytes list = RunCapture(
          "ffprobe -v error -select_streams a:0 -show_entries "
          "packet=size -of csv=p=0 '" +
              path + "'",
          &status);
      std::vector<size_t> sizes;
      size_t value = 0;
      bool inNumber = false;
      for (const uint8_t ch : list) {  // the numbers of the list ("371," and blank lines)
        if (ch >= '0' && ch <= '9') {
          value = value * 10 + size_t(ch - '0');
          inNumber = true;
        } else if (inNumber) {
          sizes.push_back(value);
          value = 0;
          inNumber = false;
        }
      }
      ASSERT_FALSE(d.sizes.empty());
      EXPECT_EQ(std::vector<size_t>(d.sizes.begin(), d.sizes.end() - 1), sizes);
      continue;
    }
    ASSERT_EQ(d.kind, AudioStreamKind::kPcm);
    const Bytes expected = Oracle(path);
    EXPECT_EQ(d.data.size(), expected.size());
    EXPECT_LE(MaxSampleDifference(d.data, expected), c.tolerance);
  }
  RefuseFormats("");
}

// AMR in a .3gp file: frames that ffmpeg remuxes from an AMR file written here (mode 7,
// 12.2 kbit/s: a header byte 0x3C and 31 bytes each), delivered unchanged in pass-through.
TEST(AudioFiles, AmrPassesThroughUnchanged) {
  const std::string amrPath = FixtureDir() + "/frames.amr";
  Bytes amr = {'#', '!', 'A', 'M', 'R', '\n'};
  for (int frame = 0; frame < 250; ++frame) {  // 5 s of 20 ms frames
    amr.push_back(0x3C);
    for (int i = 0; i < 31; ++i) {
      amr.push_back(uint8_t(frame * 31 + i * 7));
    }
  }
  std::FILE* f = std::fopen(amrPath.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(amr.data(), 1, amr.size(), f);
  std::fclose(f);
  // The frames' hash in the arguments: the remuxed file is made anew when they change.
  const std::string frames =
      std::to_string(std::hash<std::string>{}(std::string(amr.begin(), amr.end())));
  const std::string path =
      MakeFixture("amr.3gp", "-i '" + amrPath + "' -c copy -metadata comment=" + frames);
  ASSERT_FALSE(path.empty());

  RefuseFormats("samr");
  const Delivered d = Play(path, 0.0);
  RefuseFormats("");
  ASSERT_FALSE(d.converterMode);
  EXPECT_EQ(d.passThroughFormat, kAudioFormatAMR);
  EXPECT_EQ(d.kind, AudioStreamKind::kAmr);
  EXPECT_EQ(d.rate, 8000);
  // A 3GPP AMR entry's channel count is a fixed 2; the stream is mono.
  EXPECT_EQ(d.channels, 1);
  EXPECT_TRUE(d.data == Bytes(amr.begin() + 6, amr.end())) << d.data.size() << " bytes";
  ExpectContiguousFrom(d, 0);
  EXPECT_EQ(d.stamps.back().second, 50000000);

  // Decoded: one channel, ffmpeg's own samples.
  const Delivered decoded = Play(path, 0.0);
  ASSERT_TRUE(decoded.converterMode);
  EXPECT_EQ(decoded.channels, 1);
  const Bytes expected = OracleToTheEnd(path, decoded.streamDuration, 8000, 1);
  EXPECT_EQ(decoded.data.size(), size_t(250 * 160 * 2));
  EXPECT_TRUE(decoded.data == expected);
}

// A seek to 5 s delivers from 5 s, with time stamps counted from there, in both modes.
TEST(AudioFiles, SeekToFiveSecondsDeliversFromThere) {
  const FormatCase& twos = kFormats[6];
  const std::string pcmPath = Fixture(twos);
  ASSERT_FALSE(pcmPath.empty());
  const size_t fiveSecondsBytes = size_t(5) * kRate * kChannels * 2;

  for (const bool passThrough : {false, true}) {
    SCOPED_TRACE(passThrough ? "pass-through" : "converter");
    RefuseFormats(passThrough ? "twos" : "");
    const Delivered whole = Play(pcmPath, 0.0);
    const Delivered d = Play(pcmPath, 50000000.0 / double(whole.streamDuration));
    EXPECT_EQ(d.converterMode, !passThrough);
    ExpectContiguousFrom(d, 0);
    ASSERT_EQ(d.data.size(), whole.data.size() - fiveSecondsBytes);
    EXPECT_TRUE(std::equal(d.data.begin(), d.data.end(), whole.data.begin() + fiveSecondsBytes));
  }
  RefuseFormats("");
}

// Rates that 16.16 cannot hold play at their true rate: version 2 descriptions carry them
// (QuickTime files), and an ISO entry that stores 0 gets the rate of the AAC configuration.
TEST(AudioFiles, RatesOf65536HzAndAbovePlayAtTheirTrueRate) {
  struct Case {
    const char* file;
    const char* arguments;
    uint32_t rate;
    int tolerance;
    bool passThrough;  // the pin delivers it without the converter
  } cases[] = {
      {"lpcm96k.mov", "-c:a pcm_s24le", 96000, 0, false},
      {"lpcm88k.mov", "-c:a pcm_s16be", 88200, 0, false},
      {"aac96k.m4a", "-c:a aac -aac_pns 0", 96000, 1, true},
      {"aac96k.mov", "-c:a aac -aac_pns 0", 96000, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path =
        MakeFixture(c.file, "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(c.rate) +
                                ":duration=2 " + c.arguments);
    ASSERT_FALSE(path.empty());
    RefuseFormats("");
    const Delivered d = Play(path, 0.0);
    ASSERT_TRUE(d.converterMode);
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.channels, 1);
    const Bytes expected = OracleToTheEnd(path, d.streamDuration, int(c.rate), 1);
    EXPECT_EQ(d.data.size(), expected.size());
    EXPECT_LE(MaxSampleDifference(d.data, expected), c.tolerance);
    ExpectContiguousFrom(d, 0);
    EXPECT_EQ(d.stamps.back().second, d.streamDuration);
    EXPECT_GE(d.streamDuration, 20000000);

    RefuseFormats("mp4a,lpcm");
    const Delivered stored = Play(path, 0.0);
    RefuseFormats("");
    EXPECT_EQ(stored.kind,
              c.passThrough ? AudioStreamKind::kRawAac : AudioStreamKind::kUnsupported);
    if (c.passThrough) {
      EXPECT_EQ(stored.rate, c.rate);
    }
  }
}

// Float samples past full scale, infinite or not a number give the same 16-bit samples in
// both modes: saturated, NaN as silence. (Within full scale the converter rounds x * 32768
// as ffmpeg does, the pin truncates x * 32767.)
TEST(AudioFiles, ExtremeFloatSamplesAreTheSameInBothModes) {
  const double values[] = {1e10, -1e10, 2.0, -2.0, INFINITY, -INFINITY, NAN, 1.5, -3e38};
  const int16_t wanted[] = {32767, -32768, 32767, -32768, 32767, -32768, 0, 32767, -32768};
  for (const char* format : {"f32be", "f64le"}) {
    SCOPED_TRACE(format);
    const bool isDouble = format[1] == '6';
    const bool little = format[3] == 'l';
    Bytes raw;
    for (int repeat = 0; repeat < 1000; ++repeat) {
      for (double v : values) {
        uint8_t bytes[8];
        if (isDouble) {
          std::memcpy(bytes, &v, 8);
        } else {
          const float f = float(v);
          std::memcpy(bytes, &f, 4);
        }
        const size_t n = isDouble ? 8 : 4;
        for (size_t i = 0; i < n; ++i) {
          raw.push_back(little ? bytes[i] : bytes[n - 1 - i]);
        }
      }
    }
    const std::string rawPath = FixtureDir() + "/extremes." + format;
    std::FILE* f = std::fopen(rawPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(raw.data(), 1, raw.size(), f);
    std::fclose(f);
    // The samples' hash in the arguments: the movie is made anew when they change.
    const std::string path = MakeFixture(
        std::string("extremes-") + format + ".mov",
        std::string("-f ") + format + " -ar 44100 -ac 1 -i '" + rawPath +
            "' -c:a copy -metadata comment=" +
            std::to_string(std::hash<std::string>{}(std::string(raw.begin(), raw.end()))));
    ASSERT_FALSE(path.empty());
    RefuseFormats("");
    const Delivered converted = Play(path, 0.0);
    RefuseFormats("fl32,fl64");
    const Delivered stored = Play(path, 0.0);
    RefuseFormats("");
    ASSERT_TRUE(converted.converterMode);
    ASSERT_FALSE(stored.converterMode);
    EXPECT_TRUE(converted.data == stored.data);
    ASSERT_EQ(converted.data.size(), raw.size() / (isDouble ? 4 : 2));
    for (size_t i = 0; i < std::size(values); ++i) {
      const int16_t got = int16_t(converted.data[2 * i] | (converted.data[2 * i + 1] << 8));
      EXPECT_EQ(got, wanted[i]) << values[i];
    }
  }
}

}  // namespace
}  // namespace tarvilo
