#include "video_window.h"

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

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
  bool wakeSent = false;
  IReferenceClock* clock = nullptr;  // from OnRun; holds a reference
  REFERENCE_TIME runStart = 0;
  REFERENCE_TIME segmentStart = 0;

  std::vector<uint8_t> shown;  // the main thread's, being uploaded
  bool haveShown = false;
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

  void Paint() {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (texture != nullptr && haveShown) {
      int outputWidth = 0, outputHeight = 0;
      SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight);
      // The largest rectangle of the display's aspect ratio that fits, centred.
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

  // Takes the pending picture, if any, and presents it.
  void PresentPending() {
    REFERENCE_TIME start = 0, place = 0;
    {
      std::lock_guard guard(lock);
      wakeSent = false;
      if (!havePending)
        return;
      shown.swap(pending);
      havePending = false;
      start = pendingStart;
      place = pendingPosition;
    }
    haveShown = Upload();
    Paint();
    REFERENCE_TIME at = 0;
    {
      std::lock_guard guard(lock);
      at = StreamTimeLocked();
    }
    presented.fetch_add(1);
    position.store(place);
    Log(start, at, false, place);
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
  s.renderer = SDL_CreateRenderer(s.window, -1, 0);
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
  SDL_Event event;
  bool got = SDL_WaitEventTimeout(&event, timeoutMs) != 0;
  bool repaint = false;
  while (got) {
    if (event.type == s.pictureEvent) {
      s.PresentPending();
    } else if (event.type == SDL_QUIT) {
      inputs->push_back({WindowInput::Kind::kQuit, 0});
    } else if (event.type == SDL_WINDOWEVENT) {
      const Uint8 what = event.window.event;
      repaint = repaint || what == SDL_WINDOWEVENT_EXPOSED || what == SDL_WINDOWEVENT_SIZE_CHANGED;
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
          const bool full = (SDL_GetWindowFlags(s.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
          SDL_SetWindowFullscreen(s.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
          repaint = true;
          break;
        }
        default:
          break;
      }
    } else if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
      int width = 0, height = 0;
      SDL_GetWindowSize(s.window, &width, &height);
      if (width > 0) {
        double fraction = static_cast<double>(event.button.x) / width;
        fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
        inputs->push_back({WindowInput::Kind::kSeekTo, fraction});
      }
    }
    got = SDL_PollEvent(&event) != 0;
  }
  if (repaint)
    s.Paint();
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
  State& s = *state_;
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
    // A picture that the window had no time to show yet gives way to this one.
    if (s.havePending) {
      replaced = true;
      replacedStart = s.pendingStart;
      replacedPosition = s.pendingPosition;
      now = s.StreamTimeLocked();
    }
    s.pending.assign(data, data + s.layout.bytes);
    s.havePending = true;
    s.pendingStart = start;
    s.pendingPosition = s.segmentStart + start;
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
}

void VideoWindow::OnStop() {
  State& s = *state_;
  std::lock_guard guard(s.lock);
  s.havePending = false;
  if (s.clock != nullptr) {
    s.clock->Release();
    s.clock = nullptr;
  }
}

}  // namespace tarvilo::graph
