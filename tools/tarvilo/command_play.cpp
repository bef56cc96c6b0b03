// tarvilo play FILE: plays a movie through a graph into files or nowhere. Pictures go to a
// .y4m stream, a PNG series or raw frames (video_output.h), sound to .wav, .aac, .amr or raw
// bytes (audio_output.h), each from the track chosen or every track for a name with %t;
// --timestamps writes one line per sample taken. --frames N ends the pictures after N and the
// sound where the Nth picture ends. Every output is checked and created
// before the play starts and put in place only when it succeeded (output_file.h). A progress
// bar shows on a terminal and a summary follows at the end, both on standard error.
#include "command_play.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <numeric>
#include <optional>

#include "audio_output.h"
#include "commands.h"
#include "movie_probe.h"
#include "output_file.h"
#include "play_session.h"
#include "seek_while_running.h"
#include "time_text.h"
#include "video_output.h"

namespace tarvilo {

namespace {

constexpr double kUnitsPerSecond = 10000000.0;

struct LayoutSubtype {
  PictureLayout layout;
  const GUID* subtype;
};
constexpr LayoutSubtype kLayoutSubtypes[] = {
    {PictureLayout::kYuy2, &MEDIASUBTYPE_YUY2},     {PictureLayout::kYv12, &MEDIASUBTYPE_YV12},
    {PictureLayout::kRgb24, &MEDIASUBTYPE_RGB24},   {PictureLayout::kRgb32, &MEDIASUBTYPE_RGB32},
    {PictureLayout::kRgb565, &MEDIASUBTYPE_RGB565}, {PictureLayout::kRgb555, &MEDIASUBTYPE_RGB555},
};

const GUID* SubtypeOf(PictureLayout layout) {
  for (const LayoutSubtype& entry : kLayoutSubtypes) {
    if (entry.layout == layout) {
      return entry.subtype;
    }
  }
  return &MEDIASUBTYPE_YUY2;
}

bool LayoutOfType(const AM_MEDIA_TYPE& type, PictureFormat* format) {
  if (type.formattype != FORMAT_VideoInfo || type.pbFormat == nullptr ||
      type.cbFormat < sizeof(VIDEOINFOHEADER)) {
    return false;
  }
  VIDEOINFOHEADER info;
  std::memcpy(&info, type.pbFormat, sizeof(info));
  bool known = false;
  for (const LayoutSubtype& entry : kLayoutSubtypes) {
    if (*entry.subtype == type.subtype) {
      format->layout = entry.layout;
      known = true;
    }
  }
  if (!known) {
    return false;
  }
  format->width = info.bmiHeader.biWidth;
  format->height = info.bmiHeader.biHeight < 0 ? -info.bmiHeader.biHeight : info.bmiHeader.biHeight;
  const bool rgb = format->layout != PictureLayout::kYuy2 && format->layout != PictureLayout::kYv12;
  format->bottomUp = rgb && info.bmiHeader.biHeight > 0;
  if (info.AvgTimePerFrame > 0 && info.AvgTimePerFrame <= 0xFFFFFFFFll) {
    uint64_t numerator = 10000000;
    uint64_t denominator = static_cast<uint64_t>(info.AvgTimePerFrame);
    uint64_t divisor = std::gcd(numerator, denominator);
    format->rateNumerator = static_cast<uint32_t>(numerator / divisor);
    format->rateDenominator = static_cast<uint32_t>(denominator / divisor);
  }
  return true;
}

// The bytes of a delivered picture: the type's image size, which the pin wrote at, when the
// buffer holds it.
size_t PictureLength(const AM_MEDIA_TYPE& type, IMediaSample* sample) {
  LONG length = sample->GetActualDataLength();
  size_t bytes = length > 0 ? static_cast<size_t>(length) : 0;
  if (type.pbFormat != nullptr && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    VIDEOINFOHEADER info;
    std::memcpy(&info, type.pbFormat, sizeof(info));
    if (info.bmiHeader.biSizeImage > 0 && info.bmiHeader.biSizeImage <= bytes) {
      bytes = info.bmiHeader.biSizeImage;
    }
  }
  return bytes;
}

// Counts what arrives, and writes it when an output is given. Errors end the stream.
class PictureSink final : public graph::SampleSink {
 public:
  // At most `pictureLimit` pictures are taken (below 0: all); past it the video stream stops.
  // What the movie says of its pictures beyond their type (the exact rate, the pixel aspect
  // ratio) comes in `known`; `preferred` is the layout the file wants, when it has a choice.
  // Each picture taken is reported to `soundEnd` (null: nowhere), the last one as the last.
  PictureSink(std::unique_ptr<VideoOutput> out, int64_t pictureLimit, const PictureFormat& known,
              const PictureLayout* preferred, std::shared_ptr<PictureLimit> soundEnd)
      : output(std::move(out)),
        limit(pictureLimit),
        end(std::move(soundEnd)),
        hints(known),
        wanted(preferred != nullptr ? *preferred : known.layout),
        haveWanted(preferred != nullptr) {}

  bool Full() const { return limit >= 0 && pictures.load() >= static_cast<uint64_t>(limit); }

  HRESULT OnSample(const AM_MEDIA_TYPE& type, IMediaSample* sample) override {
    if (Full()) {
      return S_FALSE;
    }
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = lastStop.load();
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
      lastStop.store(stop);
    }
    if (output != nullptr) {
      std::lock_guard lock(mutex);
      BYTE* data = nullptr;
      if (!haveFormat) {
        PictureFormat format;
        const bool described = LayoutOfType(type, &format);
        if (hints.rateNumerator > 0 && hints.rateDenominator > 0) {
          format.rateNumerator = hints.rateNumerator;
          format.rateDenominator = hints.rateDenominator;
        }
        format.aspectNumerator = hints.aspectNumerator;
        format.aspectDenominator = hints.aspectDenominator;
        if (described && haveWanted && format.layout != wanted) {
          fallback = std::string("the pictures are written as ") +
                     PictureLayoutName(format.layout) + ", as " + PictureLayoutName(wanted) +
                     " is switched off (see tarvilo configure)";
        }
        if (!described || !output->SetFormat(format, &error)) {
          if (error.empty()) {
            error = "the pictures arrive in a layout that cannot be written";
          }
          return E_FAIL;
        }
        haveFormat = true;
      }
      if (FAILED(sample->GetPointer(&data)) || data == nullptr ||
          !output->Write(data, PictureLength(type, sample), &error)) {
        return E_FAIL;
      }
    }
    pictures.fetch_add(1);
    if (end != nullptr) {
      end->Picture(stop, Full());
    }
    return S_OK;
  }
  // No more pictures: the sound waits for none.
  void OnEndOfStream() override { Release(); }
  void OnBeginFlush() override { Release(); }
  void OnStop() override { Release(); }

  bool Close(std::string* message) {
    std::lock_guard lock(mutex);
    if (!error.empty()) {
      *message = error;
      return false;
    }
    return output == nullptr || output->Close(message);
  }
  bool Commit(std::string* message) {
    std::lock_guard lock(mutex);
    return output == nullptr || output->Commit(message);
  }
  void Abandon() {
    std::lock_guard lock(mutex);
    if (output != nullptr) {
      output->Abandon();
    }
  }
  // Set when the pictures came in another layout than the file wants.
  std::string Fallback() {
    std::lock_guard lock(mutex);
    return fallback;
  }

  std::atomic<uint64_t> pictures{0};
  std::atomic<REFERENCE_TIME> lastStop{0};

 private:
  void Release() {
    if (end != nullptr) {
      end->Release();
    }
  }

  std::mutex mutex;
  std::unique_ptr<VideoOutput> output;  // guarded by mutex
  const int64_t limit;
  const std::shared_ptr<PictureLimit> end;
  const PictureFormat hints;
  const PictureLayout wanted;
  const bool haveWanted;
  bool haveFormat = false;
  std::string error;
  std::string fallback;
};

// One TSV line per delivered sample, then the sample goes on to the pin's own sink. A failed
// write is kept and reported when the log is closed.
class TimestampLog {
 public:
  explicit TimestampLog(std::unique_ptr<OutputFile> output) : file(std::move(output)) {
    Put("pin\tstart\tstop\tsync\tlength\ttrack\n");
  }
  // A sample as taken: `timed` says whether it has times, `length` is what was kept of it.
  void Write(const PinTrack& pin, IMediaSample* sample, bool timed, REFERENCE_TIME start,
             REFERENCE_TIME stop, LONG length) {
    char times[64] = "\t";
    if (timed) {
      std::snprintf(times, sizeof times, "%lld\t%lld", static_cast<long long>(start),
                    static_cast<long long>(stop));
    }
    char rest[48];
    std::snprintf(rest, sizeof rest, "\t%d\t%d\t%d\n", sample->IsSyncPoint() == S_OK ? 1 : 0,
                  static_cast<int>(length), pin.track);
    Put(pin.name + "\t" + times + rest);
  }
  bool Close(std::string* message) {
    std::lock_guard lock(mutex);
    return file->Close(message);
  }
  bool Commit(std::string* message) {
    std::lock_guard lock(mutex);
    return file->Commit(message);
  }
  void Abandon() {
    std::lock_guard lock(mutex);
    file->Abandon();
  }

 private:
  void Put(const std::string& line) {
    std::lock_guard lock(mutex);
    std::string ignored;  // the first failure is kept by the file and comes back at Close
    file->Write(line.data(), line.size(), &ignored);
  }

  std::mutex mutex;
  std::unique_ptr<OutputFile> file;  // guarded by mutex
};

// What one pin delivered, for the summary.
struct PinCount {
  PinTrack pin;
  std::string output;  // the file it goes to; empty: nowhere
  std::shared_ptr<PictureSink> pictures;
  std::shared_ptr<AudioOutput> sound;
  std::atomic<uint64_t> samples{0};
  // A sound pin of a play limited to N pictures: it reached their end, or its own.
  std::atomic<bool> soundEnded{false};
};

// Counts the samples a pin's own sink takes and logs their times, as kept. A sound pin of a
// play limited to N pictures goes no further than their end (PictureLimit): of the block that
// holds the end only what lies before it is taken, and nothing after it.
class PinSink final : public graph::ForwardingSink {
 public:
  PinSink(PinCount* pinCount, TimestampLog* timestampLog, std::shared_ptr<graph::SampleSink> sink,
          std::shared_ptr<PictureLimit> pictureEnd)
      : ForwardingSink(std::move(sink)),
        count(pinCount),
        log(timestampLog),
        end(std::move(pictureEnd)) {}
  HRESULT OnSample(const AM_MEDIA_TYPE& type, IMediaSample* sample) override {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    const HRESULT timeResult = sample->GetTime(&start, &stop);
    const bool timed = SUCCEEDED(timeResult);  // a start at least
    LONG length = sample->GetActualDataLength();
    if (end != nullptr && timeResult == S_OK) {
      if (count->soundEnded.load()) {
        return S_FALSE;
      }
      const REFERENCE_TIME at = end->WaitUntilCovered(stop);
      if (at != PictureLimit::kNoEnd && stop >= at) {
        count->soundEnded.store(true);
        const LONG kept = AudioOutput::BytesBefore(type, start, stop, length, at);
        if (kept == 0) {
          return S_FALSE;
        }
        if (count->sound != nullptr) {
          count->sound->EndAt(at);
        }
        stop = kept < length ? at : stop;
        length = kept;
      }
    }
    const HRESULT result = ForwardingSink::OnSample(type, sample);
    if (result == S_OK) {
      count->samples.fetch_add(1);
      if (log != nullptr) {
        log->Write(count->pin, sample, timed, start, stop, length);
      }
    }
    return result;
  }
  void OnEndOfStream() override {
    count->soundEnded.store(true);
    ForwardingSink::OnEndOfStream();
  }
  void OnBeginFlush() override {
    Release();
    count->soundEnded.store(false);  // a seek plays the stream again
    ForwardingSink::OnBeginFlush();
  }
  void OnStop() override {
    Release();
    ForwardingSink::OnStop();
  }

 private:
  // A sound pin that is flushed or stopped waits for no picture.
  void Release() {
    if (end != nullptr) {
      end->Release();
    }
  }

  PinCount* count;
  TimestampLog* log;                        // null: no log
  const std::shared_ptr<PictureLimit> end;  // sound pins of a limited play; else null
};

// Every output of one play, made as the session connects its pins (before anything plays),
// and finished, put in place or removed together.
struct PlayOutputs {
  std::vector<std::shared_ptr<PictureSink>> pictures;  // [0] is the one the progress follows
  std::vector<std::shared_ptr<AudioOutput>> sounds;
  std::unique_ptr<TimestampLog> timestamps;
  std::deque<PinCount> pins;
  std::string failure;  // an output that could not be made while the pins were connected

  // Every picture file has its pictures, and every sound pin has reached their end.
  bool AllFull() const {
    const auto full = [](const auto& sink) { return sink->Full(); };
    const auto soundDone = [](const PinCount& pin) {
      return pin.pin.video || pin.soundEnded.load();
    };
    return !pictures.empty() && std::all_of(pictures.begin(), pictures.end(), full) &&
           std::all_of(pins.begin(), pins.end(), soundDone);
  }
  uint64_t Pictures() const { return pictures.empty() ? 0 : pictures[0]->pictures.load(); }
  REFERENCE_TIME LastStop() const { return pictures.empty() ? 0 : pictures[0]->lastStop.load(); }
  bool WroteNothing() const {
    for (const auto& sink : pictures) {
      if (sink->pictures.load() > 0) {
        return false;
      }
    }
    for (const auto& sound : sounds) {
      if (sound->Bytes() > 0) {
        return false;
      }
    }
    return true;
  }
  // The first failure of a write while streaming.
  bool Failed(std::string* error) {
    for (const auto& sink : pictures) {
      if (!sink->Close(error)) {
        return true;
      }
    }
    for (const auto& sound : sounds) {
      if (sound->Failed(error)) {
        return true;
      }
    }
    return false;
  }
  bool Close(std::string* error) {
    for (const auto& sink : pictures) {
      if (!sink->Close(error)) {
        return false;
      }
    }
    for (const auto& sound : sounds) {
      if (!sound->Close(error) || sound->Failed(error)) {
        return false;
      }
    }
    return timestamps == nullptr || timestamps->Close(error);
  }
  bool Commit(std::string* error) {
    for (const auto& sink : pictures) {
      if (!sink->Commit(error)) {
        return false;
      }
    }
    for (const auto& sound : sounds) {
      if (!sound->Commit(error)) {
        return false;
      }
    }
    return timestamps == nullptr || timestamps->Commit(error);
  }
  void Abandon() {
    for (const auto& sink : pictures) {
      sink->Abandon();
    }
    for (const auto& sound : sounds) {
      sound->Abandon();
    }
    if (timestamps != nullptr) {
      timestamps->Abandon();
    }
  }
};

// An output name with "%t" stands for one file per track: the track's number in its place.
bool NamesEveryTrack(const std::string& name) {
  return name.find("%t") != std::string::npos;
}
std::string TrackFileName(const std::string& name, int track) {
  std::string result = name;
  for (size_t at = result.find("%t"); at != std::string::npos; at = result.find("%t", at)) {
    result.replace(at, 2, std::to_string(track));
  }
  return result;
}

void ShowProgress(double seconds, double totalSeconds, uint64_t pictures) {
  constexpr int kBarWidth = 30;
  double fraction = totalSeconds > 0 ? seconds / totalSeconds : 0;
  fraction = fraction < 0 ? 0 : (fraction > 1 ? 1 : fraction);
  char bar[kBarWidth + 1];
  int filled = static_cast<int>(fraction * kBarWidth);
  for (int i = 0; i < kBarWidth; ++i) {
    bar[i] = i < filled ? '#' : '.';
  }
  bar[kBarWidth] = 0;
  std::fprintf(stderr, "\r[%s] %7.2f / %.2f s  %llu pictures", bar, seconds, totalSeconds,
               static_cast<unsigned long long>(pictures));
  std::fflush(stderr);
}

// Set by SIGINT or SIGTERM: the play stops, and what was written is finished.
volatile std::sig_atomic_t interruptSignal = 0;

void OnInterrupt(int signal) {
  interruptSignal = signal;
  OutputFile::StopWaitingForReaders();
}

void CatchInterrupts() {
#if defined(_WIN32)
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
#else
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // A second signal ends the process the usual way, should stopping hang.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A reader that goes away (a pipe into a program that has read enough) makes the write
  // fail with its reason instead of ending the process silently.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

// The kind of picture file and the colour space that --video-format asks for: a list of a
// kind (y4m, png, raw) and a layout, such as "raw,RGB24"; either may be left out.
bool ParseVideoFormat(const std::string& text, std::string* kind, PictureLayout* layout,
                      bool* haveLayout, std::string* error) {
  size_t at = 0;
  while (at <= text.size() && !text.empty()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    if (VideoOutput::IsKindName(item) && kind->empty()) {
      *kind = item;
    } else if (!*haveLayout && ParsePictureLayout(item, layout)) {
      *haveLayout = true;
    } else {
      *error = "unknown video format " + item +
               " (YUY2, YV12, RGB24, RGB32, RGB565 or RGB555, and y4m, png or raw for the kind "
               "of file)";
      return false;
    }
    at = comma + 1;
  }
  return true;
}

// No two outputs (nor the movie itself) may be the same file.
bool CheckDistinctOutputs(const PlayOptions& options, const std::string& firstPictureFile,
                          std::string* error) {
  struct Named {
    const char* option;
    std::string name;
  };
  const Named names[] = {
      {"the movie", options.file},
      {"--video-out", firstPictureFile},
      {"--audio-out", TrackFileName(options.audioOut, 1)},
      {"--timestamps", options.timestamps},
  };
  for (size_t i = 0; i < std::size(names); ++i) {
    for (size_t j = i + 1; j < std::size(names); ++j) {
      if (names[i].name.empty() || names[j].name.empty() || OutputMayRepeat(names[j].name) ||
          OutputIdentity(names[i].name) != OutputIdentity(names[j].name)) {
        continue;
      }
      *error = std::string(names[j].option) + " " + names[j].name + " is the same file as " +
               (i == 0 ? std::string("the movie") : names[i].option);
      return false;
    }
  }
  return true;
}

// Exit codes beyond Fail's 1: part of the request could not be met (the rest is written).
constexpr int kExitPartial = 3;

}  // namespace

int RunPlay(const PlayOptions& options) {
  auto fail = [&](const std::string& message) {
    return Fail("play", options.file + ": " + message);
  };
  auto warn = [&](const std::string& message) {
    if (Saying(Verbosity::kError)) {
      std::fprintf(stderr, "tarvilo play: %s: %s\n", options.file.c_str(), message.c_str());
    }
  };
  // The module reads this override of the stored edit-list choice as the movie is loaded;
  // it lasts as long as this process.
  if (options.editLists) {
    ::setenv("TARVILO_EDIT_LISTS", "1", 1);
  }
  std::string error;
  PlaySessionOptions sessionOptions;
  sessionOptions.realtime = options.realtime;

  // Everything the command line says is checked before any output is created. Each time
  // was checked on its own as it was read; together they are checked here.
  if (options.stop100ns >= 0 && options.stop100ns < options.start100ns) {
    return fail("--stop lies before --start (start before stop, please)");
  }
  if (options.seekAt100ns >= 0 && options.stop100ns >= 0 &&
      (options.seekAt100ns >= options.stop100ns || options.seekTo100ns >= options.stop100ns)) {
    return fail("--seek-at and --seek-to must lie before --stop");
  }
  std::string videoKindName;
  PictureLayout layout = PictureLayout::kYuy2;
  bool haveLayout = false;
  if (!ParseVideoFormat(options.videoFormat, &videoKindName, &layout, &haveLayout, &error)) {
    return fail(error);
  }
  VideoOutput::Kind videoKind = VideoOutput::Kind::kY4m;
  if (!options.videoOut.empty() &&
      !VideoOutput::KindForName(options.videoOut, videoKindName, &videoKind, &error)) {
    return fail(error);
  }
  AudioOutput::Kind audioKind = AudioOutput::Kind::kNowhere;
  if (!AudioOutput::KindForName(options.audioOut, options.audioFormat, &audioKind, &error)) {
    return fail(error);
  }
  // Names with %t are checked as the first track's.
  const std::string firstVideoOut = TrackFileName(options.videoOut, 1);
  const std::string firstPictureFile = videoKind == VideoOutput::Kind::kPngSeries
                                           ? VideoOutput::PngSeriesName(firstVideoOut, 0)
                                           : firstVideoOut;
  if (!CheckDistinctOutputs(options, firstPictureFile, &error)) {
    return fail(error);
  }

  // The colour spaces that the picture file can hold, the one asked for first.
  if (haveLayout) {
    if (!options.videoOut.empty() && !VideoOutput::KindCanHold(videoKind, layout, &error)) {
      return fail(error);
    }
    sessionOptions.videoSubtypes.push_back(*SubtypeOf(layout));
  } else if (!options.videoOut.empty()) {
    // No format asked: the file's usual layout first, then every other one it can hold, so
    // that a colour space the user switched off on the property page is not a dead end.
    const PictureLayout preferred = VideoOutput::DefaultLayout(videoKind);
    sessionOptions.videoSubtypes.push_back(*SubtypeOf(preferred));
    for (const LayoutSubtype& entry : kLayoutSubtypes) {
      std::string ignored;
      if (entry.layout != preferred &&
          VideoOutput::KindCanHold(videoKind, entry.layout, &ignored)) {
        sessionOptions.videoSubtypes.push_back(*entry.subtype);
      }
    }
  }
  sessionOptions.acceptTopDown = !options.bottomUp;
  sessionOptions.acceptBottomUp = options.bottomUp;

  // Every output is created (or opened) before anything plays: the log now, the picture and
  // sound files as the session connects the pins they are for. A name that cannot be written
  // fails the run before it starts.
  PlayOutputs outputs;
  if (!options.timestamps.empty()) {
    std::unique_ptr<OutputFile> file =
        OutputFile::Prepare(options.timestamps, options.overwrite, &error, /*ownThread=*/true);
    if (file == nullptr) {
      return fail(error);
    }
    outputs.timestamps = std::make_unique<TimestampLog>(std::move(file));
  }
  const bool videoAsked = !options.videoOut.empty();
  const bool soundAsked = !options.audioOut.empty();
  std::vector<std::string> soundRefusals;  // sound pins that the file cannot hold
  std::optional<MovieProbe> probe;         // read when a picture file needs it
  // With a picture limit, the sound ends where the last picture does.
  const std::shared_ptr<PictureLimit> pictureEnd =
      options.frames >= 0 ? std::make_shared<PictureLimit>() : nullptr;
  std::unique_ptr<SeekWhileRunning> seekGate;
  if (options.seekAt100ns >= 0) {
    seekGate = std::make_unique<SeekWhileRunning>(options.seekAt100ns);
  }
  sessionOptions.pinSink = [&](const PinTrack& pin, const AM_MEDIA_TYPE& type,
                               std::shared_ptr<graph::SampleSink>* sink, std::string*) {
    if (!outputs.failure.empty()) {
      return false;
    }
    PinCount& count = outputs.pins.emplace_back();
    count.pin = pin;
    if (pin.video) {
      // The chosen track (the first, unless asked), or every track for a name with %t.
      const bool chosen =
          NamesEveryTrack(options.videoOut) ||
          (options.videoTrack > 0 ? pin.track == options.videoTrack : outputs.pictures.empty());
      if (chosen) {
        std::unique_ptr<VideoOutput> file;
        if (videoAsked) {
          count.output = TrackFileName(options.videoOut, pin.track);
          file = VideoOutput::Create(count.output, videoKind, options.overwrite, &outputs.failure,
                                     /*ownThread=*/true);
          if (file == nullptr) {
            return false;
          }
        }
        // The exact rate and the pixel aspect ratio, for a .y4m header.
        PictureFormat known;
        if (pin.rateNumerator > 0 && pin.rateDenominator > 0 && pin.rateNumerator <= UINT32_MAX &&
            pin.rateDenominator <= UINT32_MAX) {
          known.rateNumerator = static_cast<uint32_t>(pin.rateNumerator);
          known.rateDenominator = static_cast<uint32_t>(pin.rateDenominator);
        }
        if (videoAsked && videoKind == VideoOutput::Kind::kY4m) {
          PixelAspectOf(options.file, pin.track, &probe, &known.aspectNumerator,
                        &known.aspectDenominator);
        }
        const PictureLayout preferred = VideoOutput::DefaultLayout(videoKind);
        // The first picture file's pictures decide where the sound ends.
        count.pictures =
            std::make_shared<PictureSink>(std::move(file), options.frames, known,
                                          videoAsked && !haveLayout ? &preferred : nullptr,
                                          outputs.pictures.empty() ? pictureEnd : nullptr);
        outputs.pictures.push_back(count.pictures);
      }
    } else if (soundAsked && (NamesEveryTrack(options.audioOut) ||
                              (options.audioTrack > 0 ? pin.track == options.audioTrack
                                                      : outputs.sounds.empty()))) {
      // A sound the file cannot hold leaves its pin out; without a track asked for, the next
      // sound pin is asked in its place.
      std::string reason;
      if (!AudioOutput::KindCanHold(audioKind, type, &reason)) {
        soundRefusals.push_back(pin.name + ": " + reason);
      } else {
        count.output = TrackFileName(options.audioOut, pin.track);
        count.sound = OpenAudioOutput(count.output, options.audioFormat, options.overwrite,
                                      &outputs.failure, /*ownThread=*/true);
        if (count.sound == nullptr) {
          return false;
        }
        outputs.sounds.push_back(count.sound);
      }
    }
    std::shared_ptr<graph::SampleSink> next =
        count.pictures != nullptr ? std::shared_ptr<graph::SampleSink>(count.pictures)
                                  : std::shared_ptr<graph::SampleSink>(count.sound);
    *sink = std::make_shared<PinSink>(&count, outputs.timestamps.get(), std::move(next),
                                      pin.video ? nullptr : pictureEnd);
    if (seekGate != nullptr) {
      *sink = seekGate->Guard(std::move(*sink));
    }
    return true;
  };

  auto failAll = [&](const std::string& message) {
    outputs.Abandon();
    return fail(message);
  };

  const auto began = std::chrono::steady_clock::now();
  double playedSeconds = 0;
  double playedBeforeSeek = 0;     // with a seek while running: the part before it
  std::vector<std::string> unmet;  // what was asked for and cannot be written
  int signal = 0;
  {
    PlaySession session;
    if (!session.Open(options.file, sessionOptions, &error) || !outputs.failure.empty()) {
      return failAll(!outputs.failure.empty() ? outputs.failure : error);
    }
    if (pictureEnd != nullptr && outputs.pictures.empty()) {
      pictureEnd->Release();  // no pictures to end the sound
    }
    auto trackIs = [&](bool video, int track) {
      for (const PinTrack& pin : session.pins()) {
        if (pin.video == video && pin.track == track) {
          return true;
        }
      }
      return false;
    };
    if (videoAsked && outputs.pictures.empty()) {
      unmet.push_back(options.videoTrack > 0 && !trackIs(true, options.videoTrack)
                          ? "track " + std::to_string(options.videoTrack) +
                                " is not a video track that plays (see tarvilo info)"
                          : "the movie has no video track for --video-out");
    }
    if (soundAsked && outputs.sounds.empty()) {
      unmet.push_back(!soundRefusals.empty() ? soundRefusals.front()
                      : options.audioTrack > 0 && !trackIs(false, options.audioTrack)
                          ? "track " + std::to_string(options.audioTrack) +
                                " is not a sound track that plays (see tarvilo info)"
                          : "the movie has no sound track for --audio-out");
    } else {
      // A sound pin that the output cannot hold is left out when another one can.
      for (const std::string& notice : soundRefusals) {
        warn(notice + "; another sound track plays");
      }
    }
    const bool somethingElse = (videoAsked && !outputs.pictures.empty()) ||
                               !outputs.sounds.empty() || outputs.timestamps != nullptr;
    if (!unmet.empty() && !somethingElse) {
      return failAll(unmet.front());
    }
    const double durationSeconds = static_cast<double>(session.Duration()) / kUnitsPerSecond;
    const double startSeconds = static_cast<double>(options.start100ns) / kUnitsPerSecond;
    if (durationSeconds > 0 && startSeconds >= durationSeconds) {
      char text[96];
      std::snprintf(text, sizeof text, "--start %.3f is past the end of the movie (%.3f s)",
                    startSeconds, durationSeconds);
      return failAll(text);
    }
    for (const int64_t position : {options.seekAt100ns, options.seekTo100ns}) {
      const double seconds = static_cast<double>(position) / kUnitsPerSecond;
      if (durationSeconds > 0 && seconds >= durationSeconds) {
        char text[96];
        std::snprintf(text, sizeof text, "%s %.3f is past the end of the movie (%.3f s)",
                      position == options.seekAt100ns ? "--seek-at" : "--seek-to", seconds,
                      durationSeconds);
        return failAll(text);
      }
    }
    const double askedStopSeconds = static_cast<double>(options.stop100ns) / kUnitsPerSecond;
    const double stopSeconds = options.stop100ns >= 0 && askedStopSeconds < durationSeconds
                                   ? askedStopSeconds
                                   : durationSeconds;
    if (options.start100ns > 0 || options.stop100ns >= 0) {
      if (!session.SetPositions(options.start100ns, options.stop100ns, &error)) {
        return failAll(error);
      }
    }
    const bool terminal = isatty(STDERR_FILENO) != 0 && Saying(Verbosity::kInfo);
    CatchInterrupts();
    if (!session.Run(&error)) {
      return failAll(error);
    }
    int state = 0;
    double positionSeconds = startSeconds;  // where the stream times count from
    // With a picture limit the play ends as soon as the last picture is in.
    const long waitMilliseconds = options.frames >= 0 ? 20 : terminal ? 200 : 100;
    while ((state = session.WaitForCompletion(waitMilliseconds, &error)) == 0 &&
           interruptSignal == 0) {
      if (outputs.AllFull()) {
        state = 1;
        break;
      }
      if (seekGate != nullptr && seekGate->Due(0)) {
        if (!session.SetPositions(options.seekTo100ns, options.stop100ns, &error)) {
          session.Stop();
          return failAll(error);
        }
        positionSeconds = static_cast<double>(options.seekTo100ns) / kUnitsPerSecond;
        playedBeforeSeek =
            static_cast<double>(options.seekAt100ns) / kUnitsPerSecond - startSeconds;
      }
      if (terminal) {
        ShowProgress(positionSeconds + static_cast<double>(outputs.LastStop()) / kUnitsPerSecond,
                     stopSeconds, outputs.Pictures());
      }
    }
    session.Stop();
    signal = interruptSignal;
    if (terminal) {
      if (signal == 0) {
        ShowProgress(stopSeconds, stopSeconds, outputs.Pictures());
      }
      std::fprintf(stderr, "\n");
    }
    if (state < 0) {
      // A write that failed stopped the stream: its own reason says more.
      std::string writeError;
      return failAll(outputs.Failed(&writeError) ? writeError : error);
    }
    // Stopped at the picture limit or by a signal: as far as the last picture reached (its
    // stop, stream time).
    playedSeconds =
        playedBeforeSeek + (signal != 0 || outputs.AllFull()
                                ? static_cast<double>(outputs.LastStop()) / kUnitsPerSecond
                                : stopSeconds - positionSeconds);
    if (signal == 0 && !outputs.pictures.empty() && outputs.Pictures() == 0) {
      unmet.push_back("the video track gave no pictures (nothing here decodes it)");
    }
  }
  // Every output finishes (its header completed) and is checked, then all go in place.
  std::string closeError;
  if (!outputs.Close(&closeError)) {
    // An interrupt that came while the outputs were being finished (a FIFO whose reader
    // never came) still ends the run as interrupted.
    failAll(closeError);
    return interruptSignal != 0 ? 128 + interruptSignal : 1;
  }
  if (!unmet.empty() && outputs.WroteNothing() && signal == 0) {
    return failAll(unmet.back());
  }
  if (!outputs.Commit(&closeError)) {
    return failAll(closeError);
  }
  const double wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const uint64_t count = outputs.Pictures();
  // The summary goes to standard error, so that standard output can carry a stream: the
  // whole play, then what each pin delivered and where it went.
  if (Saying(Verbosity::kInfo)) {
    std::fprintf(stderr,
                 "%s%llu pictures, %.3f s of movie in %.3f s: %.1f pictures/s, %.1fx real time\n",
                 signal != 0 ? "interrupted: " : "", static_cast<unsigned long long>(count),
                 playedSeconds < 0 ? 0 : playedSeconds, wallSeconds,
                 wallSeconds > 0 ? static_cast<double>(count) / wallSeconds : 0.0,
                 wallSeconds > 0 ? playedSeconds / wallSeconds : 0.0);
  }
  for (const PinCount& pin : outputs.pins) {
    if (!Saying(Verbosity::kInfo)) {
      break;
    }
    const unsigned long long amount = pin.sound != nullptr      ? pin.sound->Bytes()
                                      : pin.pictures != nullptr ? pin.pictures->pictures.load()
                                                                : pin.samples.load();
    const char* unit = pin.sound != nullptr      ? "bytes of sound"
                       : pin.pictures != nullptr ? "pictures"
                       : pin.pin.video           ? "pictures"
                                                 : "sound blocks";
    std::fprintf(stderr, "  %s, track %d: %llu %s%s%s\n", pin.pin.name.c_str(), pin.pin.track,
                 amount, unit, pin.output.empty() ? "" : " -> ", pin.output.c_str());
  }
  if (signal != 0) {
    return 128 + signal;
  }
  for (const auto& sink : outputs.pictures) {
    if (!sink->Fallback().empty()) {
      warn(sink->Fallback());
    }
  }
  for (const std::string& line : unmet) {
    warn(line);
  }
  return unmet.empty() ? 0 : kExitPartial;
}

bool PixelAspectOf(const std::string& file, int track, std::optional<MovieProbe>* probe,
                   uint32_t* numerator, uint32_t* denominator) {
  if (!probe->has_value()) {
    *probe = ProbeMovie(file);
  }
  const nlohmann::json& streams = (*probe)->streams;
  if (track < 1 || static_cast<size_t>(track) > streams.size()) {
    return false;
  }
  const nlohmann::json& stream = streams[static_cast<size_t>(track - 1)];
  unsigned num = 0;
  unsigned den = 0;
  if (stream.value("codec_type", "") != "video" || !stream.contains("sample_aspect_ratio") ||
      std::sscanf(stream["sample_aspect_ratio"].get<std::string>().c_str(), "%u:%u", &num, &den) !=
          2 ||
      num == 0 || den == 0) {
    return false;
  }
  *numerator = num;
  *denominator = den;
  return true;
}

void AddOverwriteFlags(CLI::App* parser, Overwrite* overwrite) {
  CLI::Option* yes = parser->add_flag_callback(
      "-y", [overwrite] { *overwrite = Overwrite::kAlways; },
      "replace existing output files without asking");
  CLI::Option* no = parser->add_flag_callback(
      "-n", [overwrite] { *overwrite = Overwrite::kNever; },
      "never replace an existing output file (without either, ask on a terminal and refuse "
      "otherwise)");
  yes->excludes(no);
}

void AddTimeOption(CLI::App* parser, const std::string& name, int64_t* units100ns,
                   const std::string& description) {
  parser
      ->add_option_function<std::string>(
          name,
          [name, units100ns](const std::string& text) {
            std::string reason;
            if (!ParseTime(text, units100ns, &reason)) {
              throw CLI::ValidationError(name, reason);
            }
          },
          description)
      ->type_name("TIME");
}

Subcommand AddPlayCommand(CLI::App& program) {
  auto options = std::make_shared<PlayOptions>();
  CLI::App* parser = program.add_subcommand("play", "Play a movie through a graph into files.");
  parser->add_option("FILE", options->file, "the movie file")->required();
  parser
      ->add_option("--video-out", options->videoOut,
                   "pictures to a .y4m file, a PNG series (NAME.png or NAME-%06d.png) or raw "
                   "frames (.raw, .yuv, .rgb); - is standard output (a .y4m stream)")
      ->check(NotEmpty());
  parser
      ->add_option("--video-format", options->videoFormat,
                   "YUY2, YV12, RGB24, RGB32, RGB565 or RGB555; and/or the kind of file, "
                   "y4m, png or raw (raw,RGB24)")
      ->check(NotEmpty());
  parser->add_flag("--bottom-up", options->bottomUp, "RGB rows bottom-up");
  parser
      ->add_option("--audio-out", options->audioOut,
                   "sound to a .wav file (16-bit PCM at the track's rate and channels; RF64 "
                   "past 4 GiB), a .aac file (ADTS) or .amr file for AAC or AMR that the "
                   "track passes through undecoded, or raw sample bytes (.raw, .pcm); - is "
                   "standard output (a streamed WAV); without it, nowhere")
      ->check(NotEmpty());
  parser
      ->add_option("--audio-format", options->audioFormat,
                   "the kind of sound file apart from its name: wav, aac, amr or raw")
      ->check(NotEmpty());
  AddTimeOption(parser, "--start", &options->start100ns,
                "start position: seconds (12.5) or [[HH:]MM:]SS[.frac] (1:02:03.5); default 0");
  AddTimeOption(parser, "--stop", &options->stop100ns,
                "stop position, written as --start; default: the end");
  AddTimeOption(parser, "--seek-at", &options->seekAt100ns,
                "seek while playing: when every stream reaches this movie time, jump to "
                "--seek-to (what lies from the one to the other is skipped; one jump, forwards "
                "or back)");
  AddTimeOption(parser, "--seek-to", &options->seekTo100ns,
                "where --seek-at jumps to, written as --start");
  parser->get_option("--seek-at")->needs("--seek-to");
  parser->get_option("--seek-to")->needs("--seek-at");
  parser
      ->add_option("--frames", options->frames,
                   "stop after N pictures (N > 0), the sound with them: it ends where the Nth "
                   "picture ends (its stop time, counted from --start; PCM to the sample, sound "
                   "passed through undecoded at the last packet that begins before it); "
                   "default: all")
      ->type_name("N")
      ->default_str("")
      ->check(CLI::Validator(
          [](const std::string& text) {
            const bool digits = !text.empty() && text.size() <= 18 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            return digits && std::stoll(text) > 0 ? std::string()
                                                  : "'" + text + "' is not a whole number above 0";
          },
          ""));
  parser
      ->add_option("--timestamps", options->timestamps,
                   "one TSV line per delivered sample (pin, start, stop, sync, length, track)")
      ->check(NotEmpty());
  parser->add_flag("--realtime", options->realtime, "play against the reference clock");
  parser
      ->add_option("--video-track", options->videoTrack,
                   "the video track to write, by its number in tarvilo info (default: the "
                   "first); a --video-out name with %t writes every video track to its own file")
      ->check(CLI::PositiveNumber);
  parser
      ->add_option("--audio-track", options->audioTrack,
                   "the sound track to write, as --video-track; %t in --audio-out likewise")
      ->check(CLI::PositiveNumber);
  parser->add_flag("--edit-lists", options->editLists,
                   "stamp movie time: apply each track's edit list (for this run)");
  AddOverwriteFlags(parser, &options->overwrite);
  parser->footer(
      "Exit status: 0 when everything asked for was written; 1 on failure (nothing is left "
      "behind, and existing files are kept); 3 when part of the request could not be met "
      "(the rest is written); 128 + the signal's number when interrupted (what was written "
      "is finished).");
  return {parser, [options] { return RunPlay(*options); }};
}

}  // namespace tarvilo
