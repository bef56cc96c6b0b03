#include "video_window.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace tarvilo::graph {
namespace {

// How the connected pictures lie in a sample and which texture takes them.
struct PictureLayout {
  Uint32 format = SDL_PIXELFORMAT_UNKNOWN;
  int width = 0;
  int height = 0;
  bool bottomUp = false;
  bool planar = false;  // YV12: luma pitch 2f, then V and U planes of pitch f
  int64_t pitch = 0;    // bytes a row (the luma row's for YV12)
  int64_t chromaPitch = 0;
  int64_t vOffset = 0, uOffset = 0;
  int64_t bytes = 0;  // what a sample must hold
};

struct SubtypeFormat {
  const GUID* subtype;
  Uint32 format;
  int bitsPerPixel;
};
const SubtypeFormat kFormats[] = {
    {&MEDIASUBTYPE_YUY2, SDL_PIXELFORMAT_YUY2, 16},
    {&MEDIASUBTYPE_YV12, SDL_PIXELFORMAT_YV12, 12},
    // Packed RGB in memory order B, G, R (and X): SDL names these by their value.
    {&MEDIASUBTYPE_RGB24, SDL_PIXELFORMAT_BGR24, 24},
    {&MEDIASUBTYPE_RGB32, SDL_PIXELFORMAT_RGB888, 32},
    {&MEDIASUBTYPE_RGB565, SDL_PIXELFORMAT_RGB565, 16},
    {&MEDIASUBTYPE_RGB555, SDL_PIXELFORMAT_RGB555, 16},
};

// The layout of a connected type; false for one the window cannot show. Sizes come from a
// peer: the renderer checked the dimensions, the buffer's size is checked here.
bool LayoutOf(const AM_MEDIA_TYPE& type, PictureLayout* layout) {
  if (type.formattype != FORMAT_VideoInfo || type.pbFormat == nullptr ||
      type.cbFormat < sizeof(VIDEOINFOHEADER)) {
    return false;
  }
  VIDEOINFOHEADER info;
  std::memcpy(&info, type.pbFormat, sizeof info);
  const SubtypeFormat* known = nullptr;
  for (const SubtypeFormat& entry : kFormats) {
    if (*entry.subtype == type.subtype)
      known = &entry;
  }
  const int64_t width = info.bmiHeader.biWidth;
  const int64_t height = std::llabs(static_cast<int64_t>(info.bmiHeader.biHeight));
  if (known == nullptr || width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return false;
  layout->format = known->format;
  layout->width = static_cast<int>(width);
  layout->height = static_cast<int>(height);
  layout->planar = known->format == SDL_PIXELFORMAT_YV12;
  layout->bottomUp =
      !layout->planar && known->format != SDL_PIXELFORMAT_YUY2 && info.bmiHeader.biHeight > 0;
  // Rows of whole 32-bit words, or the pitch the buffer's size gives (as the source writes).
  int64_t bytes = (width * known->bitsPerPixel + 31) / 32 * 4 * height;
  if (info.bmiHeader.biSizeImage > bytes)
    bytes = info.bmiHeader.biSizeImage;
  const int64_t pitch = bytes / height;
  if (layout->planar) {
    const int64_t f = pitch / 3;
    const int64_t chromaRows = (height + 1) / 2;
    if (2 * f < width || f < (width + 1) / 2)
      return false;
    layout->pitch = 2 * f;
    layout->chromaPitch = f;
    layout->vOffset = 2 * f * height;
    layout->uOffset = layout->vOffset + (f * height) / 2;
    layout->bytes = layout->uOffset + f * chromaRows;
  } else {
    if (pitch < width * (known->bitsPerPixel / 8))
      return false;
    layout->pitch = pitch;
    layout->bytes = pitch * height;
  }
  return true;
}

// Whether the renderer SDL would choose draws with OpenGL rasterised on the CPU (Mesa's
// llvmpipe or softpipe, as on a virtual display). There the pictures are better converted and
// copied by SDL's own software renderer, which costs a fraction of the CPU time. Asked of a
// hidden window of its own, before the real one opens.
bool OpenGlIsRasterisedInSoftware() {
  SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
  if (probe == nullptr)
    return false;
  bool software = false;
  SDL_Renderer* renderer = SDL_CreateRenderer(probe, -1, 0);
  SDL_RendererInfo info;
  if (renderer != nullptr && SDL_GetRendererInfo(renderer, &info) == 0 &&
      std::strncmp(info.name, "opengl", 6) == 0) {
    // glGetString(GL_RENDERER), with the renderer's context current on this thread.
    using GetString = const unsigned char* (*)(unsigned);
    constexpr unsigned kGlRenderer = 0x1F01;
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString != nullptr ? getString(kGlRenderer) : nullptr;
    const char* text = reinterpret_cast<const char*>(name);
    software = text != nullptr && (std::strstr(text, "llvmpipe") != nullptr ||
                                   std::strstr(text, "softpipe") != nullptr ||
                                   std::strstr(text, "Software Rasterizer") != nullptr);
  }
  if (renderer != nullptr)
    SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(probe);
  return software;
}

REFERENCE_TIME ClockTime(IReferenceClock* clock) {
  REFERENCE_TIME now = 0;
  if (clock == nullptr || FAILED(clock->GetTime(&now)))
    return 0;
  return now;
}

}  // namespace

struct VideoWindow::State {
  VideoWindowOptions options;
  Uint32 pictureEvent = 0;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;  // the connected layout's; holds the picture shown last
  bool haveLayout = false;
  PictureLayout layout;  // set by OnConnect, before streaming
  int displayWidth = 480, displayHeight = 270;

  mutable std::mutex lock;
  // Guarded by lock.
  std::vector<uint8_t> pending;  // a picture waiting to be presented
  bool havePending = false;
  REFERENCE_TIME pendingStart = 0;
  REFERENCE_TIME pendingPosition = 0;
  bool pendingStill = false;  // held by a paused renderer: shown at once, not logged
  bool stillSeen = false;
  bool tookThisGeneration = false;  // a picture or still came since the last flush or stop
  bool wakeSent = false;
  IReferenceClock* clock = nullptr;  // from OnRun; holds a reference
  REFERENCE_TIME runStart = 0;
  REFERENCE_TIME segmentStart = 0;
  bool running = false;  // from OnRun to OnPause or OnStop
  bool waiting = false;  // a picture is prepared and not presented yet (mirrors `prepared`)
  std::condition_variable shownAll;  // no picture pending or waiting, or a new generation
  uint64_t generation = 0;           // counts flushes and stops: what came before is not shown

  // The window's thread's: the picture in the texture, drawn and waiting for its time.
  std::vector<uint8_t> shown;
  bool haveShown = false;  // the texture holds a picture
  bool prepared = false;   // ... which is not presented yet
  REFERENCE_TIME preparedStart = 0, preparedPosition = 0;
  bool preparedStill = false;
  uint64_t preparedGeneration = 0;
  // How long a present takes, on average: it is started that much before the picture's time.
  double presentCost = 0;
  std::atomic<int64_t> position{-1};
  std::atomic<uint64_t> presented{0}, dropped{0};

  std::mutex logLock;
  std::FILE* log = nullptr;  // guarded by logLock
  bool logFailed = false;

  // The stream time now; under lock.
  REFERENCE_TIME StreamTimeLocked() const { return ClockTime(clock) - runStart; }

  void Log(REFERENCE_TIME start, REFERENCE_TIME presentedAt, bool wasDropped,
           REFERENCE_TIME place) {
    std::lock_guard guard(logLock);
    if (log != nullptr && std::fprintf(log, "%lld\t%lld\t%d\t%lld\n", static_cast<long long>(start),
                                       static_cast<long long>(presentedAt), wasDropped ? 1 : 0,
                                       static_cast<long long>(place)) < 0) {
      logFailed = true;
    }
    // Whole lines, so that a reader sees each picture as it is handled.
    if (log != nullptr && std::fflush(log) != 0)
      logFailed = true;
  }

  // A picture for the window (a still from a paused renderer, or one to present at its
  // time), copied; the window's thread is woken for it.
  HRESULT Take(IMediaSample* sample, bool still);

  // Draws the texture, scaled to the largest rectangle of the display's aspect ratio that
  // fits the window, centred; the next present shows it.
  void Draw() {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (texture != nullptr && haveShown) {
      int outputWidth = 0, outputHeight = 0;
      SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight);
      SDL_Rect target{0, 0, outputWidth, outputHeight};
      const int64_t wide = int64_t{outputWidth} * displayHeight;
      const int64_t tall = int64_t{outputHeight} * displayWidth;
      if (wide > tall) {
        target.w = static_cast<int>(tall / displayHeight);
        target.x = (outputWidth - target.w) / 2;
      } else {
        target.h = static_cast<int>(wide / displayWidth);
        target.y = (outputHeight - target.h) / 2;
      }
      SDL_RenderCopyEx(renderer, texture, nullptr, &target, 0, nullptr,
                       layout.bottomUp ? SDL_FLIP_VERTICAL : SDL_FLIP_NONE);
    }
    SDL_RenderFlush(renderer);
  }

  void Paint() {
    Draw();
    SDL_RenderPresent(renderer);
  }

  bool Upload() {
    const uint8_t* data = shown.data();
    if (layout.planar) {
      return SDL_UpdateYUVTexture(texture, nullptr, data, static_cast<int>(layout.pitch),
                                  data + layout.uOffset, static_cast<int>(layout.chromaPitch),
                                  data + layout.vOffset, static_cast<int>(layout.chromaPitch)) == 0;
    }
    return SDL_UpdateTexture(texture, nullptr, data, static_cast<int>(layout.pitch)) == 0;
  }

  // Uploads and draws the pending picture, if any, unless one is still waiting for its time.
  void Prepare() {
    if (prepared)
      return;
    {
      std::lock_guard guard(lock);
      wakeSent = false;
      if (!havePending)
        return;
      shown.swap(pending);
      havePending = false;
      preparedStart = pendingStart;
      preparedPosition = pendingPosition;
      preparedStill = pendingStill;
      preparedGeneration = generation;
      waiting = true;
    }
    haveShown = Upload();
    Draw();
    prepared = true;
  }

  // How long until the prepared picture's present should start (100-ns units); false when
  // there is none or the stream does not run. One of a stream flushed since is let go.
  bool UntilPresent(REFERENCE_TIME* wait) {
    if (!prepared)
      return false;
    std::lock_guard guard(lock);
    if (preparedGeneration != generation) {
      prepared = false;
      waiting = false;
      shownAll.notify_all();
      return false;
    }
    if (preparedStill) {
      *wait = 0;
      return true;
    }
    if (!running)
      return false;
    if (clock == nullptr) {
      *wait = 0;  // a graph without a clock: each picture as it comes
      return true;
    }
    *wait = runStart + preparedStart - static_cast<REFERENCE_TIME>(presentCost) - ClockTime(clock);
    return true;
  }

  void Present() {
    REFERENCE_TIME before = 0, after = 0;
    {
      std::lock_guard guard(lock);
      before = StreamTimeLocked();
    }
    SDL_RenderPresent(renderer);
    {
      std::lock_guard guard(lock);
      after = StreamTimeLocked();
      waiting = false;
      shownAll.notify_all();
    }
    prepared = false;
    // A moving average of what the present took, bounded so that a stall does not make the
    // next pictures come early.
    constexpr double kMaxCost = 150000;  // 15 ms
    const double took = static_cast<double>(after - before);
    position.store(preparedPosition);
    if (preparedStill)
      return;
    presentCost = std::min(kMaxCost, std::max(0.0, presentCost + (took - presentCost) / 8));
    presented.fetch_add(1);
    Log(preparedStart, after, false, preparedPosition);
  }

  // Handles `first` and every other event queued: what the user asks for goes to *inputs.
  void HandleEvents(const SDL_Event& first, std::vector<WindowInput>* inputs) {
    SDL_Event event = first;
    bool got = true;
    bool repaint = false;
    while (got) {
      if (event.type == pictureEvent) {
        // Taken by the caller's next Prepare.
      } else if (event.type == SDL_QUIT) {
        inputs->push_back({WindowInput::Kind::kQuit, 0});
      } else if (event.type == SDL_WINDOWEVENT) {
        const Uint8 what = event.window.event;
        repaint =
            repaint || what == SDL_WINDOWEVENT_EXPOSED || what == SDL_WINDOWEVENT_SIZE_CHANGED;
      } else if (event.type == SDL_KEYDOWN) {
        switch (event.key.keysym.sym) {
          case SDLK_q:
          case SDLK_ESCAPE:
            inputs->push_back({WindowInput::Kind::kQuit, 0});
            break;
          case SDLK_SPACE:
            inputs->push_back({WindowInput::Kind::kPause, 0});
            break;
          case SDLK_LEFT:
            inputs->push_back({WindowInput::Kind::kSeekBy, -10});
            break;
          case SDLK_RIGHT:
            inputs->push_back({WindowInput::Kind::kSeekBy, 10});
            break;
          case SDLK_UP:
            inputs->push_back({WindowInput::Kind::kSeekBy, 60});
            break;
          case SDLK_DOWN:
            inputs->push_back({WindowInput::Kind::kSeekBy, -60});
            break;
          case SDLK_f: {
            const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
            SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
            repaint = true;
            break;
          }
          default:
            break;
        }
      } else if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        if (width > 0) {
          double fraction = static_cast<double>(event.button.x) / width;
          fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
          inputs->push_back({WindowInput::Kind::kSeekTo, fraction});
        }
      }
      got = SDL_PollEvent(&event) != 0;
    }
    if (repaint)
      Paint();
  }
};

VideoWindow::VideoWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<VideoWindow> VideoWindow::Create(const VideoWindowOptions& options,
                                                 std::string* error) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *error = std::string("cannot open a window: no display (") + SDL_GetError() + ")";
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->options = options;
  state->pictureEvent = SDL_RegisterEvents(1);
  if (!options.presentationLog.empty()) {
    state->log = std::fopen(options.presentationLog.c_str(), "w");
    if (state->log == nullptr) {
      *error = "cannot write " + options.presentationLog + ": " + std::strerror(errno);
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return nullptr;
    }
    std::fputs("start\tpresented\tdropped\tposition\n", state->log);
  }
  if (state->pictureEvent == static_cast<Uint32>(-1)) {
    *error = "cannot open a window: no event for pictures is left";
    if (state->log != nullptr)
      std::fclose(state->log);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  return std::shared_ptr<VideoWindow>(new VideoWindow(std::move(state)));
}

VideoWindow::~VideoWindow() {
  State& s = *state_;
  if (s.texture != nullptr)
    SDL_DestroyTexture(s.texture);
  if (s.renderer != nullptr)
    SDL_DestroyRenderer(s.renderer);
  if (s.window != nullptr)
    SDL_DestroyWindow(s.window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
  if (s.clock != nullptr)
    s.clock->Release();
  std::string ignored;
  CloseLog(&ignored);
}

void VideoWindow::OnConnect(const AM_MEDIA_TYPE& type) {
  state_->haveLayout = LayoutOf(type, &state_->layout);
}

bool VideoWindow::Open(uint32_t aspectNumerator, uint32_t aspectDenominator, std::string* error) {
  State& s = *state_;
  if (s.haveLayout) {
    // A pixel aspect ratio past 8:1 either way is taken for a fault of the file.
    if (aspectNumerator == 0 || aspectDenominator == 0 ||
        aspectNumerator > 8ull * aspectDenominator || aspectDenominator > 8ull * aspectNumerator) {
      aspectNumerator = aspectDenominator = 1;
    }
    const long wide =
        std::lround(static_cast<double>(s.layout.width) * aspectNumerator / aspectDenominator);
    s.displayWidth = wide < 1 ? 1 : static_cast<int>(wide);
    s.displayHeight = s.layout.height;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (s.options.fullscreen)
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  s.window = SDL_CreateWindow(s.options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                              SDL_WINDOWPOS_CENTERED, s.displayWidth, s.displayHeight, flags);
  if (s.window == nullptr) {
    *error = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  const bool software = !SDL_GetHint(SDL_HINT_RENDER_DRIVER) && OpenGlIsRasterisedInSoftware();
  if (software) {
    // The window's own surface, put on the screen by the display's shared-memory images.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  s.renderer = SDL_CreateRenderer(s.window, -1, software ? SDL_RENDERER_SOFTWARE : 0);
  if (s.renderer == nullptr) {
    *error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  if (s.haveLayout) {
    s.texture = SDL_CreateTexture(s.renderer, s.layout.format, SDL_TEXTUREACCESS_STREAMING,
                                  s.layout.width, s.layout.height);
    if (s.texture == nullptr) {
      *error = std::string("cannot make a texture for the pictures: ") + SDL_GetError();
      return false;
    }
    // The first draw of a texture sets up the renderer's shaders and can take long: done
    // here, off the clock, in one corner, before the window is cleared.
    const SDL_Rect corner{0, 0, 1, 1};
    SDL_RenderCopy(s.renderer, s.texture, nullptr, &corner);
    SDL_RenderPresent(s.renderer);
  }
  s.Paint();
  return true;
}

void VideoWindow::Pump(int timeoutMs, std::vector<WindowInput>* inputs) {
  State& s = *state_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    s.Prepare();
    REFERENCE_TIME untilPresent = 0;
    const bool waiting = s.UntilPresent(&untilPresent);
    if (waiting && untilPresent <= 0) {
      s.Present();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || !inputs->empty())
      return;
    auto wait = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    if (waiting && std::chrono::microseconds(untilPresent / 10) < wait)
      wait = std::chrono::microseconds(untilPresent / 10);
    // The last two milliseconds before a present are slept exactly, not waited for events.
    if (waiting && wait < std::chrono::milliseconds(2)) {
      std::this_thread::sleep_for(wait);
      continue;
    }
    SDL_Event event;
    const int waitMs = static_cast<int>(wait.count() / 1000) - (waiting ? 1 : 0);
    if (SDL_WaitEventTimeout(&event, waitMs > 0 ? waitMs : 0) != 0)
      s.HandleEvents(event, inputs);
  }
}

void VideoWindow::SetTitle(const std::string& title) {
  if (state_->window != nullptr)
    SDL_SetWindowTitle(state_->window, title.c_str());
}

int64_t VideoWindow::Position() const {
  return state_->position.load();
}

uint64_t VideoWindow::Presented() const {
  return state_->presented.load();
}

bool VideoWindow::HasStill() const {
  std::lock_guard guard(state_->lock);
  return state_->stillSeen;
}

uint64_t VideoWindow::Dropped() const {
  return state_->dropped.load();
}

bool VideoWindow::CloseLog(std::string* error) {
  State& s = *state_;
  std::lock_guard guard(s.logLock);
  if (s.log == nullptr)
    return !s.logFailed;
  const bool closed = std::fclose(s.log) == 0;
  s.log = nullptr;
  if (s.logFailed || !closed) {
    s.logFailed = true;
    *error = "cannot write " + s.options.presentationLog;
    return false;
  }
  return true;
}

HRESULT VideoWindow::OnSample(const AM_MEDIA_TYPE&, IMediaSample* sample) {
  return state_->Take(sample, false);
}

void VideoWindow::OnPreroll(const AM_MEDIA_TYPE&, IMediaSample* sample) {
  state_->Take(sample, true);
}

HRESULT VideoWindow::State::Take(IMediaSample* sample, bool still) {
  State& s = *this;
  if (!s.haveLayout)
    return S_OK;
  BYTE* data = nullptr;
  const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
  if (FAILED(sample->GetPointer(&data)) || data == nullptr || length < s.layout.bytes)
    return E_INVALIDARG;  // shorter than its type says: the stream stops with an error
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  bool wake = false;
  REFERENCE_TIME replacedStart = 0, replacedPosition = 0, now = 0;
  bool replaced = false;
  {
    std::lock_guard guard(s.lock);
    // A still only fills the screen while no picture of this stream came yet (its start, or a
    // seek): pausing keeps the picture on the screen.
    if (still && s.tookThisGeneration)
      return S_OK;
    s.tookThisGeneration = true;
    // A picture that the window had no time to show yet gives way to this one.
    if (s.havePending && !s.pendingStill) {
      replaced = true;
      replacedStart = s.pendingStart;
      replacedPosition = s.pendingPosition;
      now = s.StreamTimeLocked();
    }
    s.pending.assign(data, data + s.layout.bytes);
    s.havePending = true;
    s.pendingStart = start;
    s.pendingPosition = s.segmentStart + start;
    s.pendingStill = still;
    s.stillSeen = s.stillSeen || still;
    wake = !s.wakeSent;
    s.wakeSent = true;
  }
  if (replaced) {
    s.dropped.fetch_add(1);
    s.Log(replacedStart, now, true, replacedPosition);
  }
  if (wake) {
    SDL_Event event{};
    event.type = s.pictureEvent;
    SDL_PushEvent(&event);
  }
  return S_OK;
}

void VideoWindow::OnDropped(const AM_MEDIA_TYPE&, IMediaSample* sample, REFERENCE_TIME) {
  State& s = *state_;
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  REFERENCE_TIME now = 0, place = 0;
  {
    std::lock_guard guard(s.lock);
    now = s.StreamTimeLocked();
    place = s.segmentStart + start;
  }
  s.dropped.fetch_add(1);
  s.Log(start, now, true, place);
}

void VideoWindow::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME, double) {
  std::lock_guard guard(state_->lock);
  state_->segmentStart = start;
}

void VideoWindow::OnBeginFlush() {
  // A seek: the picture waiting belongs to the old position.
  std::lock_guard guard(state_->lock);
  state_->havePending = false;
  ++state_->generation;
  state_->tookThisGeneration = false;
  state_->shownAll.notify_all();
}

void VideoWindow::OnEndOfStream() {
  // The graph completes once the last picture is on the screen (or the stream stopped or was
  // flushed); the window's thread presents it meanwhile.
  State& s = *state_;
  std::unique_lock guard(s.lock);
  const uint64_t generation = s.generation;
  s.shownAll.wait(guard,
                  [&] { return (!s.havePending && !s.waiting) || s.generation != generation; });
}

void VideoWindow::OnRun(REFERENCE_TIME start, IReferenceClock* clock) {
  State& s = *state_;
  std::lock_guard guard(s.lock);
  if (clock != nullptr)
    clock->AddRef();
  if (s.clock != nullptr)
    s.clock->Release();
  s.clock = clock;
  s.runStart = start;
  s.running = true;
}

void VideoWindow::OnPause() {
  std::lock_guard guard(state_->lock);
  state_->running = false;
}

void VideoWindow::OnStop() {
  State& s = *state_;
  std::lock_guard guard(s.lock);
  s.havePending = false;
  s.running = false;
  ++s.generation;
  s.tookThisGeneration = false;
  s.shownAll.notify_all();
  if (s.clock != nullptr) {
    s.clock->Release();
    s.clock = nullptr;
  }
}

}  // namespace tarvilo::graph
