// tarvilo show FILE: plays a movie on the screen, through the same filter and graph as play.
// The chosen video track goes to a window (graph/video_window.h), each picture at its time on
// the graph's reference clock; keys and clicks pause and seek through the graph's
// IMediaSeeking, as any application's would. The window's title shows the file's name and the
// time. The command ends at the movie's end, on q or Esc, or when the window is closed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "command_play.h"
#include "commands.h"
#include "graph/sound_device.h"
#include "graph/video_window.h"
#include "play_session.h"

namespace tarvilo {

namespace {

constexpr double kUnitsPerSecond = 10000000.0;
// A picture more than this late is dropped rather than shown behind its time.
constexpr REFERENCE_TIME kDropLaterThan = 200000;  // 20 ms
// Pictures reach the window this much before their time, to be uploaded and drawn ahead.
constexpr REFERENCE_TIME kHandOverEarly = 300000;  // 30 ms

struct ShowOptions {
  std::string file;
  int64_t start100ns = 0;
  int videoTrack = 0;  // 0: the first
  int audioTrack = 0;
  bool noSound = false;
  bool fullscreen = false;
  std::string presentationLog;
  std::string soundLog;
};

// "1:02:03" or "2:03".
std::string ClockText(int64_t units100ns) {
  const long long seconds = units100ns < 0 ? 0 : units100ns / 10000000;
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int RunShow(const ShowOptions& options) {
  auto fail = [](const std::string& message) { return Fail("show", message); };
  std::string error;
  const std::string name = BaseName(options.file);
  graph::VideoWindowOptions windowOptions;
  windowOptions.title = name;
  windowOptions.fullscreen = options.fullscreen;
  windowOptions.presentationLog = options.presentationLog;
  // No display is the first thing a user is told; nothing is opened before.
  std::shared_ptr<graph::VideoWindow> window = graph::VideoWindow::Create(windowOptions, &error);
  if (window == nullptr) {
    return fail(error);
  }

  PlaySessionOptions sessionOptions;
  sessionOptions.realtime = true;
  sessionOptions.dropLaterThan = kDropLaterThan;
  sessionOptions.handOverEarly = kHandOverEarly;
  sessionOptions.renderAudio = !options.noSound;
  bool haveVideo = false, haveSound = false;
  int videoTrack = 0;
  std::string soundError;
  sessionOptions.pinSink = [&](const PinTrack& pin, const AM_MEDIA_TYPE&,
                               std::shared_ptr<graph::SampleSink>* sink, std::string*) {
    const int wanted = pin.video ? options.videoTrack : options.audioTrack;
    bool& taken = pin.video ? haveVideo : haveSound;
    if (taken || (wanted > 0 && pin.track != wanted)) {
      return false;  // one track of each kind plays; the others stay unconnected
    }
    taken = true;
    if (pin.video) {
      videoTrack = pin.track;
      *sink = window;
    } else {
      // The sound device times the graph; without one, the command stops and says so.
      SoundDeviceOptions soundOptions;
      soundOptions.bufferLog = options.soundLog;
      if (!TarviloCreateSoundDeviceSink(soundOptions, sink, &soundError)) {
        return false;
      }
    }
    return true;
  };

  PlaySession session;
  const bool opened = session.Open(options.file, sessionOptions, &error);
  if (!soundError.empty()) {
    return fail(soundError);
  }
  if (!opened) {
    return fail(error);
  }
  for (const auto& [asked, found, kind] :
       {std::tuple{options.videoTrack, haveVideo, "video"},
        std::tuple{options.noSound ? 0 : options.audioTrack, haveSound, "sound"}}) {
    if (asked > 0 && !found) {
      return fail("track " + std::to_string(asked) + " is not a " + kind +
                  " track that plays (see tarvilo info)");
    }
  }
  for (const std::string& notice : session.notices()) {
    Notice(notice);
  }
  const REFERENCE_TIME duration = session.Duration();
  if (duration > 0 && options.start100ns >= duration) {
    char text[96];
    std::snprintf(text, sizeof text, "--start %.3f is past the end of the movie (%.3f s)",
                  static_cast<double>(options.start100ns) / kUnitsPerSecond,
                  static_cast<double>(duration) / kUnitsPerSecond);
    return fail(text);
  }
  uint32_t aspectNumerator = 1, aspectDenominator = 1;
  std::optional<MovieProbe> probe;
  if (haveVideo) {
    PixelAspectOf(options.file, videoTrack, &probe, &aspectNumerator, &aspectDenominator);
  }
  if (!window->Open(aspectNumerator, aspectDenominator, &error)) {
    return fail(error);
  }
  if (options.start100ns > 0 && !session.SetPositions(options.start100ns, -1, &error)) {
    return fail(error);
  }
  // Paused first, so that the clock starts once the first picture is ready rather than while
  // the decoder starts up (which would make the first pictures late).
  if (!session.Pause(&error)) {
    return fail(error);
  }
  std::vector<graph::WindowInput> inputs;
  const auto prerollEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (haveVideo && !window->HasStill() && std::chrono::steady_clock::now() < prerollEnd) {
    window->Pump(20, &inputs);
  }
  inputs.clear();
  if (!session.Run(&error)) {
    return fail(error);
  }

  bool paused = false;
  bool done = false;
  int state = 0;
  std::string shownTitle;
  while (!done) {
    inputs.clear();
    window->Pump(20, &inputs);
    for (const graph::WindowInput& input : inputs) {
      using Kind = graph::WindowInput::Kind;
      if (input.kind == Kind::kQuit) {
        done = true;
        break;
      }
      if (input.kind == Kind::kPause) {
        if (!(paused ? session.Run(&error) : session.Pause(&error))) {
          session.Stop();
          return fail(error);
        }
        paused = !paused;
        continue;
      }
      const REFERENCE_TIME now =
          window->Position() >= 0 ? window->Position() : session.CurrentPosition();
      REFERENCE_TIME target =
          input.kind == Kind::kSeekBy
              ? now + static_cast<REFERENCE_TIME>(input.value * kUnitsPerSecond)
              : static_cast<REFERENCE_TIME>(input.value * static_cast<double>(duration));
      target = std::clamp<REFERENCE_TIME>(target, 0, duration > 0 ? duration : 0);
      if (!session.SetPositions(target, -1, &error)) {
        session.Stop();
        return fail(error);
      }
    }
    if (!done && (state = session.WaitForCompletion(0, &error)) != 0) {
      done = true;
    }
    const REFERENCE_TIME position =
        window->Position() >= 0 ? window->Position() : session.CurrentPosition();
    const std::string title = name + " - " + ClockText(position) + " / " + ClockText(duration) +
                              (paused ? " (paused)" : "");
    if (title != shownTitle) {
      window->SetTitle(title);
      shownTitle = title;
    }
  }
  session.Stop();
  if (!window->CloseLog(&error)) {
    return fail(error);
  }
  if (state < 0) {
    return fail(error);
  }
  if (haveVideo && Saying(Verbosity::kInfo)) {
    std::fprintf(stderr, "%llu pictures shown, %llu dropped\n",
                 static_cast<unsigned long long>(window->Presented()),
                 static_cast<unsigned long long>(window->Dropped()));
  }
  return 0;
}

}  // namespace

Subcommand AddShowCommand(CLI::App& program) {
  auto options = std::make_shared<ShowOptions>();
  CLI::App* parser = program.add_subcommand("show", "Play a movie on the screen.");
  parser->add_option("FILE", options->file, "the movie file")->required();
  AddTimeOption(parser, "--start", &options->start100ns,
                "start position: seconds (12.5) or [[HH:]MM:]SS[.frac] (1:02:03.5); default 0");
  parser
      ->add_option("--video-track", options->videoTrack,
                   "the video track to show, by its number in tarvilo info (default: the first)")
      ->check(CLI::PositiveNumber);
  parser
      ->add_option("--audio-track", options->audioTrack,
                   "the sound track to play, as --video-track")
      ->check(CLI::PositiveNumber);
  parser->add_flag("--no-sound", options->noSound, "play no sound");
  parser->add_flag("--fullscreen", options->fullscreen, "start in full screen");
  parser
      ->add_option("--log-presentation", options->presentationLog,
                   "diagnostics: one TSV line per picture after a header line: start (its "
                   "start time, 100 ns), presented (the stream time it was shown or dropped "
                   "at, 100 ns), dropped (1 or 0), position (its place in the movie, 100 ns)")
      ->check(NotEmpty());
  parser
      ->add_option("--log-sound", options->soundLog,
                   "diagnostics: one TSV line per buffer the sound device took: the stream "
                   "time then (100 ns), its byte offset in the device's output, its bytes of "
                   "sound and of silence, the stream time of its first sound byte (-1: none)")
      ->check(NotEmpty());
  parser->footer(
      "Keys: space pauses, left/right seek 10 s back/on, down/up 60 s, f switches full "
      "screen, q or Esc quits; a click seeks to that fraction of the movie. Exit status: 0 at "
      "the end or on quitting; 1 on failure (no display, a movie that does not play).");
  return {parser, [options] { return RunShow(*options); }};
}

}  // namespace tarvilo
