// The sound device renderer on SDL's disk audio driver, which writes what the device would
// play to a file, paced like a device: the sound it plays is what `tarvilo play --audio-out`
// writes, before and after a seek; its clock stands for the sound and runs on while paused;
// waits end on a flush or Stop; and under `tarvilo show` the pictures keep time with the
// sound.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "ffmpeg_tool.h"
#include "graph/sound_device.h"
#include "platform/com_ptr.h"
#include "play_rig.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

const int kEnvironment = (InstallEnvironment(), 0);

constexpr REFERENCE_TIME kSecond = 10000000;

// SDL's disk driver for the next device a test opens, writing to a file of the test's own;
// delayMs: the pause after each buffer (-1: SDL's, the buffer's duration).
std::string UseDiskDevice(const std::string& name, int delayMs = -1) {
  const std::string file = FixtureDir() + "/sound-" + name + ".raw";
  std::remove(file.c_str());
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  if (delayMs >= 0) {
    ::setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
  } else {
    ::unsetenv("SDL_DISKAUDIODELAY");
  }
  return file;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Pink noise, so that no stretch of the sound looks like another: 6 s of stereo at 44.1 kHz
// beside small pictures. The noise has a fixed seed: test processes that make the movie at the
// same time in a fresh build make the same file.
std::string NoiseMovie() {
  return tarvilo::testing::MakeWithFfmpeg(
      FixtureDir() + "/sound-noise.mov",
      "-f lavfi -i testsrc=s=64x48:r=25:d=6 -f lavfi -i anoisesrc=d=6:c=pink:r=44100:a=0.3:seed=7 "
      "-ac 2 -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le -shortest");
}

// Ten seconds of black with a white picture at the start of each second, and a 1 kHz beep
// (mono, 48 kHz) from the start of each second for 0.1 s.
std::string FlashAndBeepMovie() {
  return tarvilo::testing::MakeWithFfmpeg(
      FixtureDir() + "/sound-flash-and-beep.mov",
      "-f lavfi -i \"color=c=black:s=160x120:r=25:d=10,drawbox=enable='lt(mod(t\\,1)\\,0.04)':"
      "color=white:t=fill\" -f lavfi -i "
      "\"aevalsrc='if(lt(mod(t\\,1)\\,0.1)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:d=10\" "
      "-c:v libx264 -pix_fmt yuv420p -g 25 -bf 0 -c:a pcm_s16le");
}

// `tarvilo play FILE --audio-out`: the data of the WAVE file it writes.
Bytes PlayedByHost(const std::string& movie, const std::string& name) {
  const std::string wave = FixtureDir() + "/sound-" + name + ".wav";
  int status = 0;
  const Bytes printed =
      tarvilo::testing::RunCapture(std::string("'") + TARVILO_HOST_PATH + "' play -y '" + movie +
                                       "' --audio-out '" + wave + "' 2>&1",
                                   &status);
  EXPECT_EQ(status, 0) << std::string(printed.begin(), printed.end());
  const Bytes file = ReadAll(wave);
  for (size_t at = 12; at + 8 <= file.size();) {
    uint32_t size = 0;
    std::memcpy(&size, &file[at + 4], 4);
    if (std::memcmp(&file[at], "data", 4) == 0)
      return Bytes(file.begin() + static_cast<long>(at) + 8,
                   file.begin() + static_cast<long>(std::min<size_t>(file.size(), at + 8 + size)));
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data in " << wave;
  return {};
}

struct Buffer {
  int64_t clock;  // stream time when the device took it
  uint64_t offset;
  size_t sound, silence;
  int64_t first;  // stream time of its first sound byte, -1: none
};

std::vector<Buffer> ReadBufferLog(const std::string& path) {
  std::vector<Buffer> buffers;
  std::ifstream in(path);
  Buffer b{};
  while (in >> b.clock >> b.offset >> b.sound >> b.silence >> b.first)
    buffers.push_back(b);
  return buffers;
}

size_t SoundBytes(const std::vector<Buffer>& buffers) {
  size_t total = 0;
  for (const Buffer& b : buffers)
    total += b.sound;
  return total;
}

// What the device wrote, as its log tells it. SDL's device thread writes a buffer of silence
// without asking for it while a new device is not yet unpaused, and again while a closing
// one ends; such buffers are in no log, and lie before the first logged buffer or after the
// last. The split between the two ends is the one under which every stretch of silence the
// log tells of is silence in the output.
Bytes DeviceOutput(const std::string& path, const std::vector<Buffer>& buffers) {
  Bytes output = ReadAll(path);
  uint64_t logged = 0;
  size_t step = 0;
  for (const Buffer& b : buffers) {
    logged += b.sound + b.silence;
    step = step == 0 ? b.sound + b.silence : std::min(step, b.sound + b.silence);
  }
  if (output.size() <= logged || step == 0)
    return output;
  const size_t extra = output.size() - logged;
  const auto uniform = [&](size_t from, size_t count, BYTE value) {
    return std::all_of(output.begin() + static_cast<long>(from),
                       output.begin() + static_cast<long>(from + count),
                       [&](BYTE v) { return v == value; });
  };
  // Whole buffers before the log's first, or whole buffers after its last.
  std::vector<size_t> prefixes;
  for (size_t whole = 0; whole <= extra; whole += step) {
    prefixes.push_back(whole);
    prefixes.push_back(extra - whole);
  }
  for (const size_t prefix : prefixes) {
    const size_t suffix = extra - prefix;
    const BYTE silence = prefix > 0 ? output.front() : output.back();
    bool fits = uniform(0, prefix, silence) && uniform(output.size() - suffix, suffix, silence);
    for (const Buffer& b : buffers) {
      if (fits && b.silence > 0)
        fits = uniform(prefix + b.offset + b.sound, b.silence, silence);
    }
    if (fits)
      return Bytes(output.begin() + static_cast<long>(prefix),
                   output.end() - static_cast<long>(suffix));
  }
  ADD_FAILURE() << extra << " bytes the log does not tell of are not silence at either end";
  return output;
}

// The sound in the device's output, the silence between left out, in one piece for each
// stretch of stream times that runs on (a seek starts another). Checks that the log tells
// the whole output, buffer by buffer.
std::vector<Bytes> PlayedStretches(const std::string& path, const std::vector<Buffer>& buffers) {
  const Bytes output = DeviceOutput(path, buffers);
  std::vector<Bytes> stretches;
  uint64_t expected = 0;
  int64_t lastFirst = -1;
  for (const Buffer& b : buffers) {
    EXPECT_EQ(b.offset, expected);
    expected += b.sound + b.silence;
    if (b.sound == 0)
      continue;
    if (stretches.empty() || b.first < lastFirst)
      stretches.emplace_back();
    lastFirst = b.first;
    if (b.offset + b.sound <= output.size()) {
      stretches.back().insert(stretches.back().end(), output.begin() + static_cast<long>(b.offset),
                              output.begin() + static_cast<long>(b.offset + b.sound));
    }
  }
  EXPECT_EQ(expected, output.size());
  return stretches;
}

std::shared_ptr<tarvilo::graph::SampleSink> MakeSink(const std::string& bufferLog) {
  SoundDeviceOptions options;
  options.bufferLog = bufferLog;
  std::shared_ptr<tarvilo::graph::SampleSink> sink;
  std::string error;
  EXPECT_TRUE(TarviloCreateSoundDeviceSink(options, &sink, &error)) << error;
  return sink;
}

template <typename Condition>
bool WaitUntil(Condition ready, std::chrono::milliseconds timeout = 30s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(SoundDevice, PlaysWhatPlayWritesBeforeAndAfterASeek) {
  const std::string movie = NoiseMovie();
  ASSERT_FALSE(movie.empty());
  const Bytes reference = PlayedByHost(movie, "noise");
  ASSERT_EQ(reference.size(), 6u * 44100 * 4);

  {
    // The whole movie, at ten times the pace of a device.
    const std::string output = UseDiskDevice("whole", 2);
    const std::string log = FixtureDir() + "/sound-whole.tsv";
    {
      PlayRig rig(movie);
      rig.UseSink("Audio", MakeSink(log));
      ASSERT_EQ(rig.ConnectAll(), 2);
      ASSERT_EQ(rig.RunToCompletion(60s), EC_COMPLETE);
      // The end comes once the device has taken every byte.
      EXPECT_EQ(SoundBytes(ReadBufferLog(log)), reference.size());
    }
    const std::vector<Bytes> stretches = PlayedStretches(output, ReadBufferLog(log));
    ASSERT_EQ(stretches.size(), 1u);
    EXPECT_TRUE(stretches[0] == reference);
  }

  // A seek while playing: what was played is the movie's beginning, then its sound from the
  // new position to the end.
  const std::string output = UseDiskDevice("seek", 5);
  const std::string log = FixtureDir() + "/sound-seek.tsv";
  {
    PlayRig rig(movie);
    rig.UseSink("Audio", MakeSink(log));
    ASSERT_EQ(rig.ConnectAll(), 2);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return SoundBytes(ReadBufferLog(log)) > 44100 * 4; }));
    tarvilo::ComPtr<IMediaSeeking> seeking =
        tarvilo::QueryAs<IMediaSeeking>(rig.Graph(), IID_IMediaSeeking);
    LONGLONG position = 4 * kSecond;
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    LONG code = 0;
    ASSERT_EQ(rig.Events()->WaitForCompletion(60000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
  }
  const std::vector<Bytes> stretches = PlayedStretches(output, ReadBufferLog(log));
  ASSERT_EQ(stretches.size(), 2u);
  ASSERT_LE(stretches[0].size(), reference.size());
  EXPECT_TRUE(std::equal(stretches[0].begin(), stretches[0].end(), reference.begin()));
  // The source starts the new stream at a chunk's start at or before 4 s.
  const Bytes& after = stretches[1];
  ASSERT_GE(after.size(), 44100u * 4);
  const size_t at4s = 4 * 44100 * 4;
  size_t found = reference.size();
  for (size_t start = at4s; start + 8192 > at4s - 44100 * 4 && found == reference.size();
       start -= 4) {
    if (std::memcmp(&reference[start], after.data(), 8192) == 0)
      found = start;
  }
  ASSERT_NE(found, reference.size()) << "the sound after the seek is not the movie's from 4 s";
  EXPECT_TRUE(std::equal(after.begin(), after.end(), reference.begin() + static_cast<long>(found),
                         reference.end()));
}

TEST(SoundDevice, TimesTheGraphAndRunsOnWithoutSoundWhilePaused) {
  const std::string movie = NoiseMovie();
  ASSERT_FALSE(movie.empty());
  UseDiskDevice("clock");
  const std::string log = FixtureDir() + "/sound-clock.tsv";
  PlayRig rig(movie);
  rig.UseSink("Audio", MakeSink(log));
  ASSERT_EQ(rig.ConnectAll(), 2);
  ASSERT_EQ(rig.Pause(), S_OK);

  // The graph takes the sound renderer's clock.
  tarvilo::ComPtr<IReferenceClock> clock;
  tarvilo::ComPtr<IMediaFilter> graphFilter =
      tarvilo::QueryAs<IMediaFilter>(rig.Graph(), IID_IMediaFilter);
  ASSERT_EQ(graphFilter->GetSyncSource(clock.Out()), S_OK);
  tarvilo::ComPtr<IReferenceClock> soundClock;
  for (Branch& branch : rig.Branches()) {
    if (branch.name == "Audio")
      soundClock = tarvilo::QueryAs<IReferenceClock>(branch.renderer.Get(), IID_IReferenceClock);
  }
  ASSERT_TRUE(soundClock);
  EXPECT_EQ(clock.Get(), soundClock.Get());

  // Read from a thread of its own all along: the time never goes back.
  std::atomic<bool> reading{true};
  std::atomic<int64_t> backwards{0}, reads{0};
  std::thread reader([&] {
    REFERENCE_TIME last = 0;
    while (reading) {
      REFERENCE_TIME now = 0;
      clock->GetTime(&now);
      if (now < last)
        backwards = last - now;
      last = now;
      ++reads;
      std::this_thread::sleep_for(1ms);
    }
  });

  tarvilo::ComPtr<IMediaSeeking> seeking =
      tarvilo::QueryAs<IMediaSeeking>(rig.Graph(), IID_IMediaSeeking);
  auto position = [&] {
    LONGLONG current = 0;
    seeking->GetCurrentPosition(&current);
    return current;
  };
  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return position() > kSecond; }));

  // Paused: the stream's time and the sound stand still, the clock runs on.
  ASSERT_EQ(rig.Pause(), S_OK);
  const LONGLONG pausedAt = position();
  const size_t soundAtPause = SoundBytes(ReadBufferLog(log));
  REFERENCE_TIME before = 0, after = 0;
  clock->GetTime(&before);
  std::this_thread::sleep_for(300ms);
  clock->GetTime(&after);
  EXPECT_EQ(position(), pausedAt);
  EXPECT_EQ(SoundBytes(ReadBufferLog(log)), soundAtPause);
  EXPECT_GE(after - before, 300 * 10000);

  // A seek while paused, then on to the end.
  LONGLONG target = 3 * kSecond;
  ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  ASSERT_EQ(rig.Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(rig.Events()->WaitForCompletion(60000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  reading = false;
  reader.join();
  EXPECT_GT(reads.load(), 100);
  EXPECT_EQ(backwards.load(), 0);

  // While sound played, the clock read the time of the sound being played.
  // (Past the first buffers of a stretch, where the clock may stand still for the sound to
  // catch up with it.)
  int compared = 0, inStretch = 0;
  for (const Buffer& b : ReadBufferLog(log)) {
    inStretch = b.sound == 0 ? 0 : inStretch + 1;
    if (inStretch <= 5)
      continue;
    EXPECT_LE(std::llabs(b.clock - b.first), 40 * 10000) << b.offset;
    ++compared;
  }
  EXPECT_GT(compared, 100);
}

// A graph of the framework's memory samples, filled with the bytes given.
class Samples {
 public:
  Samples() {
    EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMemAllocator, allocator.OutVoid()),
              S_OK);
    ALLOCATOR_PROPERTIES asked{4, 1 << 16, 1, 0}, got{};
    EXPECT_EQ(allocator->SetProperties(&asked, &got), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK);
  }
  ~Samples() { allocator->Decommit(); }
  tarvilo::ComPtr<IMediaSample> Make(const Bytes& bytes, REFERENCE_TIME start) {
    tarvilo::ComPtr<IMediaSample> sample;
    EXPECT_EQ(allocator->GetBuffer(sample.Out(), nullptr, nullptr, 0), S_OK);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, bytes.data(), bytes.size());
    sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
    REFERENCE_TIME stop = start + 1;
    sample->SetTime(&start, &stop);
    return sample;
  }

 private:
  Ref<IMemAllocator> allocator;
};

CMediaType PcmType(WORD bits, WORD channels, DWORD rate) {
  CMediaType type(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_PCM);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  *wave = WAVEFORMATEX{};
  wave->wFormatTag = WAVE_FORMAT_PCM;
  wave->nChannels = channels;
  wave->nSamplesPerSec = rate;
  wave->wBitsPerSample = bits;
  wave->nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wave->nAvgBytesPerSec = rate * wave->nBlockAlign;
  return type;
}

TEST(SoundDevice, PlaysEachSampleSizeConvertingWhatSdlCannotTake) {
  Bytes source(1200);
  for (size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<uint8_t>(i * 7 + 3);
  Bytes as32;  // 24-bit samples as the device gets them: 32 bits, the low byte zero
  for (size_t i = 0; i + 3 <= source.size(); i += 3)
    as32.insert(as32.end(), {0, source[i], source[i + 1], source[i + 2]});
  const struct {
    WORD bits;
    WORD channels;
    Bytes played;
  } cases[] = {{8, 1, source}, {16, 2, source}, {24, 2, as32}, {32, 1, source}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const std::string output = UseDiskDevice("bits" + std::to_string(c.bits), 1);
    const std::string log = FixtureDir() + "/sound-bits" + std::to_string(c.bits) + ".tsv";
    {
      std::shared_ptr<tarvilo::graph::SampleSink> sink = MakeSink(log);
      ASSERT_TRUE(sink);
      const CMediaType type = PcmType(c.bits, c.channels, 8000);
      sink->OnConnect(type);
      sink->OnPause();
      sink->OnRun(0, nullptr);
      Samples samples;
      ASSERT_EQ(sink->OnSample(type, samples.Make(source, 0).Get()), S_OK);
      sink->OnEndOfStream();  // returns once played out
      EXPECT_EQ(SoundBytes(ReadBufferLog(log)), c.played.size());
      sink->OnStop();
    }
    const std::vector<Bytes> stretches = PlayedStretches(output, ReadBufferLog(log));
    ASSERT_EQ(stretches.size(), 1u);
    EXPECT_TRUE(stretches[0] == c.played);
  }
}

TEST(SoundDevice, WaitsForTheDeviceEndOnAFlushOrStop) {
  UseDiskDevice("waits", 1);
  std::shared_ptr<tarvilo::graph::SampleSink> sink = MakeSink("");
  ASSERT_TRUE(sink);
  const CMediaType type = PcmType(16, 1, 8000);  // a quarter second: 4000 bytes
  sink->OnConnect(type);
  sink->OnPause();  // paused: the device takes nothing
  Samples samples;
  const Bytes second(8000, 1);
  ASSERT_EQ(sink->OnSample(type, samples.Make(second, 0).Get()), S_OK);
  // The device holds enough: the next sample waits, until a flush.
  auto waiting = std::async(std::launch::async, [&] {
    return sink->OnSample(type, samples.Make(second, kSecond).Get());
  });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  sink->OnBeginFlush();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), S_OK);
  sink->OnEndFlush();

  // The end waits for sound that does not play while paused, until Stop.
  ASSERT_EQ(sink->OnSample(type, samples.Make(second, 0).Get()), S_OK);
  auto ending = std::async(std::launch::async, [&] { sink->OnEndOfStream(); });
  EXPECT_EQ(ending.wait_for(100ms), std::future_status::timeout);
  sink->OnStop();
  EXPECT_EQ(ending.wait_for(10s), std::future_status::ready);
}

TEST(SoundDevice, WithoutADeviceSaysWhyInOneLine) {
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  std::shared_ptr<tarvilo::graph::SampleSink> sink;
  std::string error;
  EXPECT_FALSE(TarviloCreateSoundDeviceSink({}, &sink, &error));
  EXPECT_FALSE(sink);
  EXPECT_NE(error.find("no-such-driver"), std::string::npos) << error;
  EXPECT_NE(error.find("--no-sound"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// Runs `tarvilo show` on a virtual display (SDL's X11 driver) with the sound driver given
// (and its settings); its exit status. In a leak-checked build the window's libraries (X11
// and D-Bus, loaded by SDL) leave blocks behind at exit, without sound as well: the leak
// check of the sound device is this process's own, so the host is not leak-checked here.
int Show(const std::string& sound, const std::string& arguments, std::string* output) {
  int status = 0;
  const Bytes printed = tarvilo::testing::RunCapture(
      "ASAN_OPTIONS=detect_leaks=0 SDL_VIDEODRIVER=x11 " + sound + " timeout 120 xvfb-run -a '" +
          TARVILO_HOST_PATH + "' show " + arguments + " 2>&1",
      &status);
  output->assign(printed.begin(), printed.end());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SoundDevice, ShowKeepsThePicturesInTimeWithTheSound) {
  ::unsetenv("SDL_DISKAUDIODELAY");
  const std::string movie = FlashAndBeepMovie();
  ASSERT_FALSE(movie.empty());
  const std::string sound = FixtureDir() + "/sound-show.raw";
  const std::string soundLog = FixtureDir() + "/sound-show.tsv";
  const std::string pictureLog = FixtureDir() + "/sound-show-pictures.tsv";
  std::string printed;
  ASSERT_EQ(
      Show("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + sound + "'",
           "'" + movie + "' --log-presentation '" + pictureLog + "' --log-sound '" + soundLog + "'",
           &printed),
      0)
      << printed;

  // When each picture was shown, on the clock's stream time.
  std::map<int64_t, int64_t> shownAt;
  std::ifstream pictures(pictureLog);
  std::string line;
  std::getline(pictures, line);  // the header
  while (std::getline(pictures, line)) {
    std::istringstream fields(line);
    int64_t start = 0, presented = 0, dropped = 0;
    fields >> start >> presented >> dropped;
    if (dropped == 0)
      shownAt[start] = presented;
  }
  // When each beep began in what the device wrote, on the same time: the buffer that holds
  // its first loud byte, and the byte's place in it.
  const std::vector<Buffer> buffers = ReadBufferLog(soundLog);
  ASSERT_FALSE(buffers.empty());
  const Bytes output = DeviceOutput(sound, buffers);
  constexpr int64_t kBytesPerSecond = 48000 * 2;
  std::vector<int64_t> beeps;
  size_t quiet = kBytesPerSecond;
  for (size_t at = 0; at + 2 <= output.size(); at += 2) {
    int16_t value = 0;
    std::memcpy(&value, &output[at], 2);
    if (std::abs(value) > 1000) {
      if (quiet >= kBytesPerSecond / 2) {
        const auto buffer = std::find_if(buffers.begin(), buffers.end(), [&](const Buffer& b) {
          return b.offset <= at && at < b.offset + b.sound + b.silence;
        });
        ASSERT_NE(buffer, buffers.end());
        beeps.push_back(buffer->clock +
                        static_cast<int64_t>(at - buffer->offset) * kSecond / kBytesPerSecond);
      }
      quiet = 0;
    } else {
      quiet += 2;
    }
  }
  ASSERT_EQ(beeps.size(), 10u);
  // A picture that comes too late is dropped, not shown (a loaded machine): the flashes that
  // were shown are compared, and most must have been.
  int compared = 0;
  for (size_t second = 0; second < beeps.size(); ++second) {
    const auto flash = shownAt.find(static_cast<int64_t>(second) * kSecond);
    if (flash == shownAt.end())
      continue;
    ++compared;
    EXPECT_LE(std::llabs(flash->second - beeps[second]), 40 * 10000)
        << "second " << second << ": picture at " << flash->second << ", sound at "
        << beeps[second];
  }
  EXPECT_GE(compared, 7) << "too many flashes were dropped";
}

TEST(SoundDevice, ShowWithoutASoundDeviceSuggestsNoSound) {
  const std::string movie = FlashAndBeepMovie();
  ASSERT_FALSE(movie.empty());
  std::string printed;
  EXPECT_EQ(Show("SDL_AUDIODRIVER=no-such-driver", "--start 9.5 '" + movie + "'", &printed), 1);
  EXPECT_NE(printed.find("no-such-driver"), std::string::npos) << printed;
  EXPECT_NE(printed.find("--no-sound"), std::string::npos) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_EQ(
      Show("SDL_AUDIODRIVER=no-such-driver", "--no-sound --start 9.5 '" + movie + "'", &printed), 0)
      << printed;
}

}  // namespace
}  // namespace reliability
