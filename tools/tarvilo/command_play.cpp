// tarvilo play FILE: plays a movie through a graph into files or nowhere. Pictures go to a
// .y4m stream, a PNG series or raw frames (video_output.h), sound to .wav or raw bytes;
// --timestamps writes one line per delivered sample; a progress bar shows on a terminal and
// a summary follows at the end.
#include "command_play.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>

#include "audio_output.h"
#include "commands.h"
#include "play_session.h"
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
  PictureSink(std::unique_ptr<VideoOutput> out, int64_t pictureLimit)
      : output(std::move(out)), limit(pictureLimit) {}

  bool Full() const { return limit >= 0 && pictures.load() >= static_cast<uint64_t>(limit); }

  HRESULT OnSample(const AM_MEDIA_TYPE& type, IMediaSample* sample) override {
    if (Full()) {
      return S_FALSE;
    }
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
      lastStop.store(stop);
    }
    if (output != nullptr) {
      std::lock_guard lock(mutex);
      BYTE* data = nullptr;
      if (!haveFormat) {
        PictureFormat format;
        if (!LayoutOfType(type, &format) || !output->SetFormat(format, &error)) {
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
    return S_OK;
  }

  bool Close(std::string* message) {
    std::lock_guard lock(mutex);
    if (!error.empty()) {
      *message = error;
      return false;
    }
    return output == nullptr || output->Close(message);
  }

  std::atomic<uint64_t> pictures{0};
  std::atomic<REFERENCE_TIME> lastStop{0};

 private:
  std::mutex mutex;
  std::unique_ptr<VideoOutput> output;  // guarded by mutex
  const int64_t limit;
  bool haveFormat = false;
  std::string error;
};

// One TSV line per delivered sample, then the sample goes on to the pin's own sink.
class TimestampLog {
 public:
  explicit TimestampLog(std::FILE* f) : file(f) {
    std::fprintf(file, "pin\tstart\tstop\tsync\tlength\n");
  }
  ~TimestampLog() { std::fclose(file); }
  void Write(const std::string& pin, IMediaSample* sample) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT timed = sample->GetTime(&start, &stop);
    std::lock_guard lock(mutex);
    if (FAILED(timed)) {
      std::fprintf(file, "%s\t\t\t%d\t%d\n", pin.c_str(), sample->IsSyncPoint() == S_OK ? 1 : 0,
                   static_cast<int>(sample->GetActualDataLength()));
      return;
    }
    std::fprintf(file, "%s\t%lld\t%lld\t%d\t%d\n", pin.c_str(), static_cast<long long>(start),
                 static_cast<long long>(stop), sample->IsSyncPoint() == S_OK ? 1 : 0,
                 static_cast<int>(sample->GetActualDataLength()));
  }

 private:
  std::mutex mutex;
  std::FILE* file;  // owned; guarded by mutex
};

class TimestampSink final : public graph::SampleSink {
 public:
  TimestampSink(TimestampLog* timestampLog, std::string pin,
                std::shared_ptr<graph::SampleSink> sink)
      : log(timestampLog), pinName(std::move(pin)), next(std::move(sink)) {}
  void OnConnect(const AM_MEDIA_TYPE& type) override {
    if (next != nullptr) {
      next->OnConnect(type);
    }
  }
  HRESULT OnSample(const AM_MEDIA_TYPE& type, IMediaSample* sample) override {
    log->Write(pinName, sample);
    return next != nullptr ? next->OnSample(type, sample) : S_OK;
  }
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    if (next != nullptr) {
      next->OnNewSegment(start, stop, rate);
    }
  }
  void OnEndOfStream() override {
    if (next != nullptr) {
      next->OnEndOfStream();
    }
  }

 private:
  TimestampLog* log;
  std::string pinName;
  std::shared_ptr<graph::SampleSink> next;
};

std::shared_ptr<graph::SampleSink> WrapWithTimestamps(void* context, const std::string& pinName,
                                                      bool,
                                                      std::shared_ptr<graph::SampleSink> sink) {
  return std::make_shared<TimestampSink>(static_cast<TimestampLog*>(context), pinName,
                                         std::move(sink));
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

}  // namespace

int RunPlay(const PlayOptions& options) {
  auto fail = [&](const std::string& message) {
    return Fail("play", options.file + ": " + message);
  };
  // Each time was checked on its own as it was read; together they are checked before
  // anything is opened.
  if (options.stop100ns >= 0 && options.stop100ns < options.start100ns) {
    return fail("--stop lies before --start (start before stop, please)");
  }
  std::string error;
  PlaySessionOptions sessionOptions;
  sessionOptions.realtime = options.realtime;

  // The colour space: as asked, or what suits the output file.
  std::unique_ptr<VideoOutput> videoOutput;
  PictureLayout layout = PictureLayout::kYuy2;
  bool haveLayout = false;
  if (!options.videoFormat.empty()) {
    if (!ParsePictureLayout(options.videoFormat, &layout)) {
      return fail("unknown video format " + options.videoFormat +
                  " (YUY2, YV12, RGB24, RGB32, RGB565 or RGB555)");
    }
    haveLayout = true;
  }
  if (!options.videoOut.empty()) {
    videoOutput = VideoOutput::Create(options.videoOut, &error);
    if (videoOutput == nullptr) {
      return fail(error);
    }
    if (haveLayout) {
      if (!videoOutput->CanHold(layout, &error)) {
        return fail(error);
      }
      sessionOptions.videoSubtypes.push_back(*SubtypeOf(layout));
    } else {
      // No format asked: the file's usual layout first, then every other one it can hold, so
      // that a colour space the user switched off on the property page is not a dead end.
      const PictureLayout preferred = VideoOutput::DefaultLayout(videoOutput->kind());
      sessionOptions.videoSubtypes.push_back(*SubtypeOf(preferred));
      for (const LayoutSubtype& entry : kLayoutSubtypes) {
        std::string ignored;
        if (entry.layout != preferred && videoOutput->CanHold(entry.layout, &ignored)) {
          sessionOptions.videoSubtypes.push_back(*entry.subtype);
        }
      }
    }
  } else if (haveLayout) {
    sessionOptions.videoSubtypes.push_back(*SubtypeOf(layout));
  }
  sessionOptions.acceptTopDown = !options.bottomUp;
  sessionOptions.acceptBottomUp = options.bottomUp;
  auto pictures = std::make_shared<PictureSink>(std::move(videoOutput), options.frames);
  sessionOptions.videoSink = pictures;

  std::shared_ptr<AudioOutput> sound;
  if (!options.audioOut.empty()) {
    sound = OpenAudioOutput(options.audioOut, &error);
    if (sound == nullptr) {
      return fail(error);
    }
    sessionOptions.audioSink = sound;
    sessionOptions.audioSinkAccepts = [sound](const AM_MEDIA_TYPE& type, std::string* reason) {
      return sound->CanHold(type, reason);
    };
  }

  std::unique_ptr<TimestampLog> timestamps;
  if (!options.timestamps.empty()) {
    std::FILE* file = std::fopen(options.timestamps.c_str(), "w");
    if (file == nullptr) {
      return fail("cannot create " + options.timestamps + ": " + std::strerror(errno));
    }
    timestamps = std::make_unique<TimestampLog>(file);
    sessionOptions.wrapSink = WrapWithTimestamps;
    sessionOptions.wrapContext = timestamps.get();
  }

  const auto began = std::chrono::steady_clock::now();
  int result = 0;
  double playedSeconds = 0;
  {
    PlaySession session;
    if (!session.Open(options.file, sessionOptions, &error)) {
      if (sound != nullptr) {
        sound->Discard();
      }
      return fail(error);
    }
    // A pin whose sound the output cannot hold is left out; the rest plays.
    for (const std::string& notice : session.notices()) {
      std::fprintf(stderr, "tarvilo play: %s: %s; the rest plays\n", options.file.c_str(),
                   notice.c_str());
    }
    if (sound != nullptr && session.audioPins() == 0 && !session.notices().empty()) {
      sound->Discard();
      sound.reset();
    }
    const double durationSeconds = static_cast<double>(session.Duration()) / kUnitsPerSecond;
    const double startSeconds = static_cast<double>(options.start100ns) / kUnitsPerSecond;
    const double askedStopSeconds = static_cast<double>(options.stop100ns) / kUnitsPerSecond;
    const double stopSeconds = options.stop100ns >= 0 && askedStopSeconds < durationSeconds
                                   ? askedStopSeconds
                                   : durationSeconds;
    if (options.start100ns > 0 || options.stop100ns >= 0) {
      if (!session.SetPositions(options.start100ns, options.stop100ns, &error)) {
        return fail(error);
      }
    }
    const bool terminal = isatty(STDERR_FILENO) != 0;
    if (!session.Run(&error)) {
      return fail(error);
    }
    int state = 0;
    // With a picture limit the play ends as soon as the last picture is in.
    const long waitMilliseconds = options.frames >= 0 ? 20 : terminal ? 200 : 1000;
    while ((state = session.WaitForCompletion(waitMilliseconds, &error)) == 0) {
      if (pictures->Full()) {
        state = 1;
        break;
      }
      if (terminal) {
        ShowProgress(
            startSeconds + static_cast<double>(pictures->lastStop.load()) / kUnitsPerSecond,
            stopSeconds, pictures->pictures.load());
      }
    }
    session.Stop();
    if (terminal) {
      ShowProgress(stopSeconds, stopSeconds, pictures->pictures.load());
      std::fprintf(stderr, "\n");
    }
    if (state < 0) {
      // A write that failed stopped the stream: its own reason says more.
      std::string writeError;
      result = fail(!pictures->Close(&writeError) ? writeError : error);
      return result;
    }
    // Stopped at the picture limit: as far as the last picture reached (its stop, stream time).
    playedSeconds = pictures->Full()
                        ? static_cast<double>(pictures->lastStop.load()) / kUnitsPerSecond
                        : stopSeconds - startSeconds;
  }
  std::string closeError;
  if (!pictures->Close(&closeError) || (sound != nullptr && !sound->Close(&closeError)) ||
      (sound != nullptr && sound->Failed(&closeError))) {
    return fail(closeError);
  }
  if (result != 0) {
    return result;
  }
  const double wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const uint64_t count = pictures->pictures.load();
  std::printf("%llu pictures, %.3f s of movie in %.3f s: %.1f pictures/s, %.1fx real time\n",
              static_cast<unsigned long long>(count), playedSeconds < 0 ? 0 : playedSeconds,
              wallSeconds, wallSeconds > 0 ? static_cast<double>(count) / wallSeconds : 0.0,
              wallSeconds > 0 ? playedSeconds / wallSeconds : 0.0);
  if (sound != nullptr) {
    std::printf("%llu bytes of sound\n", static_cast<unsigned long long>(sound->Bytes()));
  }
  return 0;
}

namespace {

// A time option, read with ParseTime; a value it refuses stops the command line's parse.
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

}  // namespace

Subcommand AddPlayCommand(CLI::App& program) {
  auto options = std::make_shared<PlayOptions>();
  CLI::App* parser = program.add_subcommand("play", "Play a movie through a graph into files.");
  parser->add_option("FILE", options->file, "the movie file")->required();
  parser
      ->add_option("--video-out", options->videoOut,
                   "pictures to a .y4m file, a PNG series (NAME.png or NAME-%06d.png) or raw "
                   "frames (any other name)")
      ->check(NotEmpty());
  parser
      ->add_option("--video-format", options->videoFormat,
                   "YUY2, YV12, RGB24, RGB32, RGB565 or RGB555")
      ->check(NotEmpty());
  parser->add_flag("--bottom-up", options->bottomUp, "RGB rows bottom-up");
  parser
      ->add_option("--audio-out", options->audioOut,
                   "sound to a .wav file (16-bit PCM at the track's rate and channels; RF64 "
                   "past 4 GiB), a .aac file (ADTS) or .amr file for AAC or AMR that the "
                   "track passes through undecoded, or raw sample bytes (any other name); "
                   "without it, nowhere")
      ->check(NotEmpty());
  AddTimeOption(parser, "--start", &options->start100ns,
                "start position: seconds (12.5) or [[HH:]MM:]SS[.frac] (1:02:03.5); default 0");
  AddTimeOption(parser, "--stop", &options->stop100ns,
                "stop position, written as --start; default: the end");
  parser->add_option("--frames", options->frames, "stop after N pictures (N > 0)")
      ->type_name("N")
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
                   "one TSV line per delivered sample (pin, start, stop, sync, length)")
      ->check(NotEmpty());
  parser->add_flag("--realtime", options->realtime, "play against the reference clock");
  return {parser, [options] { return RunPlay(*options); }};
}

}  // namespace tarvilo
