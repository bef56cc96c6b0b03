// The sound device sink and its clock, over SDL2's audio callback.
//
// Threads: the renderer's streaming thread (OnSample, OnEndOfStream), the threads that
// change its state or flush, the SDL audio thread (Fill) and readers of the clock. lock_
// guards the queue and the stream's state and is the only lock Fill takes; deviceLock_
// serialises opening and closing the device and is taken before lock_, never inside Fill
// (SDL holds the device's own lock around the callback, and closing waits for it).
#include "graph/sound_device.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

namespace tarvilo::graph {
namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
// A step between the device's time and the clock larger than this is taken at once (a
// start, a seek, a late device); smaller ones are smoothed away.
constexpr REFERENCE_TIME kResyncStep = 20 * 10000;

REFERENCE_TIME MonotonicNow() {
  using namespace std::chrono;
  return duration_cast<duration<int64_t, std::ratio<1, kUnitsPerSecond>>>(
             steady_clock::now().time_since_epoch())
      .count();
}

// The clock's time: while the device plays sound, the time of the sound it is playing; else
// the monotonic time from where it was. It never goes back: it stands still instead until
// the sound catches up.
class DeviceTime {
 public:
  REFERENCE_TIME Now() {
    std::lock_guard lock(lock_);
    return NowLocked(MonotonicNow());
  }
  // A buffer of sound starts to play now; its first byte is due at `due` on the clock.
  REFERENCE_TIME Playing(REFERENCE_TIME due) {
    std::lock_guard lock(lock_);
    const REFERENCE_TIME now = MonotonicNow();
    const REFERENCE_TIME offset = due - now;
    if (!following_ || offset - offset_ > kResyncStep || offset_ - offset > kResyncStep) {
      offset_ = offset;
    } else {
      offset_ += (offset - offset_) / 8;
    }
    following_ = true;
    return NowLocked(now);
  }
  // No sound plays (paused, stopped, starved, flushed): run on with the monotonic time.
  REFERENCE_TIME RunFree() {
    std::lock_guard lock(lock_);
    const REFERENCE_TIME now = NowLocked(MonotonicNow());
    following_ = false;
    return now;
  }

 private:
  REFERENCE_TIME NowLocked(REFERENCE_TIME now) {
    REFERENCE_TIME value = following_ ? now + offset_ : last_ + (now - lastMonotonic_);
    value = std::max(value, last_);
    last_ = value;
    lastMonotonic_ = now;
    return value;
  }

  std::mutex lock_;
  // Guarded by lock_.
  REFERENCE_TIME lastMonotonic_ = MonotonicNow();
  REFERENCE_TIME last_ = lastMonotonic_;
  bool following_ = false;
  REFERENCE_TIME offset_ = 0;  // clock time minus monotonic time while following
};

std::string SdlAudioDriver() {
  const char* driver = SDL_GetCurrentAudioDriver();
  return driver != nullptr ? driver : "none";
}

std::string NoDevice(const std::string& what) {
  return what + " (SDL audio driver '" + SdlAudioDriver() + "': " + SDL_GetError() +
         "); --no-sound plays without sound";
}

class SoundDeviceSink final : public SampleSink {
 public:
  explicit SoundDeviceSink(const SoundDeviceOptions& options)
      : options_(options), time_(std::make_shared<DeviceTime>()) {}

  ~SoundDeviceSink() override {
    CloseDevice();
    if (clock_ != nullptr)
      clock_->Release();
    if (log_ != nullptr)
      std::fclose(log_);
    if (sdl_)
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  // Starts SDL's audio and opens the device once with a common format, to find out early
  // whether it can play at all.
  bool Start(std::string* error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      *error = NoDevice("cannot start the sound output");
      return false;
    }
    sdl_ = true;
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    const SDL_AudioDeviceID probe = SDL_OpenAudioDevice(
        options_.device.empty() ? nullptr : options_.device.c_str(), 0, &want, nullptr, 0);
    if (probe == 0) {
      *error = NoDevice(options_.device.empty() ? "no sound device"
                                                : "no sound device '" + options_.device + "'");
      return false;
    }
    SDL_CloseAudioDevice(probe);
    if (!options_.bufferLog.empty()) {
      log_ = std::fopen(options_.bufferLog.c_str(), "w");
      if (log_ == nullptr) {
        *error = "cannot write " + options_.bufferLog;
        return false;
      }
    }
    const std::shared_ptr<DeviceTime> time = time_;
    if (options_.clock && FAILED(TarviloCreateClock([time] { return time->Now(); }, &clock_))) {
      *error = "cannot make the sound device's clock";
      return false;
    }
    return true;
  }

  void OnConnect(const AM_MEDIA_TYPE& type) override {
    CloseDevice();
    WAVEFORMATEX wave{};
    if (type.formattype != FORMAT_WaveFormatEx || type.pbFormat == nullptr ||
        type.cbFormat < sizeof wave) {
      return;
    }
    std::memcpy(&wave, type.pbFormat, sizeof wave);
    const int bits = wave.wBitsPerSample;
    if (wave.wFormatTag != WAVE_FORMAT_PCM || wave.nChannels < 1 || wave.nChannels > 8 ||
        wave.nSamplesPerSec < 1000 || wave.nSamplesPerSec > 384000 ||
        (bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
        wave.nBlockAlign != wave.nChannels * bits / 8) {
      return;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(wave.nSamplesPerSec);
    want.format = bits == 8 ? AUDIO_U8 : bits == 16 ? AUDIO_S16LSB : AUDIO_S32LSB;
    want.channels = static_cast<Uint8>(wave.nChannels);
    // About 20 ms a buffer: the clock's steps and the latency both stay small.
    want.samples = 256;
    while (want.samples < 8192 && want.samples < wave.nSamplesPerSec / 50)
      want.samples = static_cast<Uint16>(want.samples * 2);
    want.callback = &SoundDeviceSink::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    std::lock_guard device(deviceLock_);
    // SDL converts to what the device takes; the 24-bit samples it cannot take become 32-bit
    // here.
    device_ = SDL_OpenAudioDevice(options_.device.empty() ? nullptr : options_.device.c_str(), 0,
                                  &want, &have, 0);
    if (device_ == 0)
      return;
    {
      std::lock_guard lock(lock_);
      inputBits_ = bits;
      const int deviceBytes = bits == 24 ? 4 : bits / 8;
      bytesPerSecond_ = static_cast<int64_t>(wave.nSamplesPerSec) * wave.nChannels * deviceBytes;
      frameBytes_ = static_cast<size_t>(wave.nChannels) * static_cast<size_t>(deviceBytes);
      capacity_ = std::max<size_t>(static_cast<size_t>(bytesPerSecond_ / 4), frameBytes_);
      silence_ = have.silence;
    }
    // The device never pauses: Fill gives it silence while the renderer does not run, so
    // that every buffer it takes passes through Fill (and the buffer log).
    SDL_PauseAudioDevice(device_, 0);
  }

  HRESULT OnSample(const AM_MEDIA_TYPE&, IMediaSample* sample) override {
    BYTE* data = nullptr;
    const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
    if (FAILED(sample->GetPointer(&data)) || data == nullptr || length <= 0)
      return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    Chunk chunk;
    int bits = 0;
    {
      std::lock_guard lock(lock_);
      bits = inputBits_;
    }
    if (bits == 0)
      return VFW_E_TYPE_NOT_ACCEPTED;  // no device for this type
    const auto bytes = static_cast<size_t>(length);
    if (bits == 24) {
      const size_t samples = bytes / 3;
      chunk.bytes.resize(samples * 4);
      for (size_t i = 0; i < samples; ++i) {
        chunk.bytes[4 * i] = 0;
        std::memcpy(&chunk.bytes[4 * i + 1], data + 3 * i, 3);
      }
    } else {
      chunk.bytes.assign(data, data + bytes);
    }
    {
      std::unique_lock lock(lock_);
      chunk.bytes.resize(chunk.bytes.size() / frameBytes_ * frameBytes_);
      if (chunk.bytes.empty())
        return S_OK;
      changed_.wait(lock, [&] { return queuedBytes_ < capacity_ || flushing_ || stopped_; });
      if (flushing_ || stopped_)
        return S_OK;
      chunk.start = timed ? start : nextStart_;
      nextStart_ = chunk.start + DurationOf(chunk.bytes.size());
      queuedBytes_ += chunk.bytes.size();
      queue_.push_back(std::move(chunk));
      primed_ = true;
    }
    return S_OK;
  }

  void OnEndOfStream() override {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return PlayedOutLocked() || flushing_ || stopped_; });
  }

  void OnBeginFlush() override {
    {
      std::lock_guard lock(lock_);
      flushing_ = true;
      DropQueueLocked();
      changed_.notify_all();
    }
    time_->RunFree();
  }

  void OnEndFlush() override {
    std::lock_guard lock(lock_);
    flushing_ = false;
    nextStart_ = 0;
  }

  void OnRun(REFERENCE_TIME start, IReferenceClock*) override {
    {
      std::lock_guard lock(lock_);
      runStart_ = start;
      running_ = true;
      stopped_ = false;
    }
    time_->RunFree();
  }

  void OnPause() override {
    {
      std::lock_guard lock(lock_);
      running_ = false;
      stopped_ = false;
    }
    time_->RunFree();
  }

  void OnStop() override {
    {
      std::lock_guard lock(lock_);
      running_ = false;
      stopped_ = true;
      DropQueueLocked();
      nextStart_ = 0;
      changed_.notify_all();
    }
    time_->RunFree();
  }

  bool PacesItself() const override { return true; }

  HRESULT RendererInterface(REFIID riid, void** object) override {
    if (riid == IID_IReferenceClock && clock_ != nullptr)
      return clock_->QueryInterface(riid, object);
    return E_NOINTERFACE;
  }

 private:
  struct Chunk {
    std::vector<BYTE> bytes;  // in the device's format
    size_t used = 0;
    REFERENCE_TIME start = 0;  // the stream time of bytes[0]
  };

  static void SDLCALL Callback(void* self, Uint8* out, int length) {
    static_cast<SoundDeviceSink*>(self)->Fill(out, static_cast<size_t>(length));
  }

  REFERENCE_TIME DurationOf(size_t bytes) const {
    return static_cast<REFERENCE_TIME>(bytes) * kUnitsPerSecond / bytesPerSecond_;
  }

  // The device asks for its next buffer: the queue's head, silence after it.
  void Fill(Uint8* out, size_t length) {
    std::lock_guard lock(lock_);
    size_t written = 0;
    REFERENCE_TIME first = -1;
    while (running_ && written < length && !queue_.empty()) {
      Chunk& chunk = queue_.front();
      if (first < 0)
        first = chunk.start + DurationOf(chunk.used);
      const size_t count = std::min(length - written, chunk.bytes.size() - chunk.used);
      std::memcpy(out + written, chunk.bytes.data() + chunk.used, count);
      chunk.used += count;
      written += count;
      queuedBytes_ -= count;
      if (chunk.used == chunk.bytes.size())
        queue_.pop_front();
    }
    std::memset(out + written, silence_, length - written);
    const REFERENCE_TIME clock = written > 0 ? time_->Playing(runStart_ + first) : time_->RunFree();
    if (written > 0)
      lastSoundBuffer_ = buffers_;
    if (log_ != nullptr) {
      std::fprintf(log_, "%lld\t%llu\t%zu\t%zu\t%lld\n", static_cast<long long>(clock - runStart_),
                   static_cast<unsigned long long>(outputBytes_), written, length - written,
                   static_cast<long long>(first));
      std::fflush(log_);
    }
    outputBytes_ += length;
    ++buffers_;
    changed_.notify_all();
  }

  // The device took the last sound and then asked for one more buffer: it has played it.
  bool PlayedOutLocked() const {
    return !primed_ || (queue_.empty() && buffers_ >= lastSoundBuffer_ + 2);
  }

  void DropQueueLocked() {
    queue_.clear();
    queuedBytes_ = 0;
    primed_ = false;
  }

  void CloseDevice() {
    std::lock_guard device(deviceLock_);
    if (device_ != 0)
      SDL_CloseAudioDevice(device_);
    device_ = 0;
    std::lock_guard lock(lock_);
    inputBits_ = 0;
  }

  const SoundDeviceOptions options_;
  const std::shared_ptr<DeviceTime> time_;
  IReferenceClock* clock_ = nullptr;  // reads time_; holds a reference
  bool sdl_ = false;
  FILE* log_ = nullptr;  // written by Fill

  std::mutex deviceLock_;
  SDL_AudioDeviceID device_ = 0;  // guarded by deviceLock_

  std::mutex lock_;
  std::condition_variable changed_;
  // Guarded by lock_.
  int inputBits_ = 0;  // 0: no device open
  int64_t bytesPerSecond_ = 1;
  size_t frameBytes_ = 1;
  size_t capacity_ = 0;
  Uint8 silence_ = 0;
  std::deque<Chunk> queue_;
  size_t queuedBytes_ = 0;
  REFERENCE_TIME nextStart_ = 0;  // for a sample without times
  REFERENCE_TIME runStart_ = 0;
  bool running_ = false, stopped_ = true, flushing_ = false;
  bool primed_ = false;  // sound came since the start or the last flush
  uint64_t buffers_ = 0, lastSoundBuffer_ = 0;
  uint64_t outputBytes_ = 0;
};

}  // namespace
}  // namespace tarvilo::graph

bool TarviloCreateSoundDeviceSink(const SoundDeviceOptions& options,
                                  std::shared_ptr<tarvilo::graph::SampleSink>* sink,
                                  std::string* error) {
  std::string ignored;
  if (error == nullptr)
    error = &ignored;
  if (sink == nullptr) {
    *error = "no place for the sink";
    return false;
  }
  auto made = std::make_shared<tarvilo::graph::SoundDeviceSink>(options);
  if (!made->Start(error))
    return false;
  *sink = std::move(made);
  return true;
}

HRESULT TarviloCreateSoundDeviceRenderer(const SoundDeviceOptions& options, IBaseFilter** renderer,
                                         std::string* error) {
  if (renderer == nullptr)
    return E_POINTER;
  *renderer = nullptr;
  AudioRendererOptions rendererOptions;
  if (!TarviloCreateSoundDeviceSink(options, &rendererOptions.sink, error))
    return E_FAIL;
  return TarviloCreateAudioRenderer(rendererOptions, renderer);
}
