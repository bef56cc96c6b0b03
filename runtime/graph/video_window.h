// The live video renderer's sink: pictures in a window on the screen (SDL2), each shown at its
// time on the graph's reference clock. Part of libtarvilo-live.so, which alone in the runtime
// links SDL, so that programs that show nothing never load it.
//
// Pictures come from a realtime renderer (VideoRendererOptions::realtime), which drops the late
// ones and hands the others over a little before their time (handOverEarly); the window
// copies each, and the thread that owns the window (the one that calls Open and Pump, as SDL
// wants) uploads it to a texture in the negotiated layout (YUY2, YV12 or RGB, bottom-up rows
// turned on the way), draws it scaled to the window keeping the display aspect ratio, and
// presents it at its time on the clock (started as long before as a present takes). A picture
// that a paused renderer holds (after a seek while paused, or before the first Run) is shown
// at once as a still, and is presented again at its time when the renderer runs. An expose or
// a resize repaints the last picture.
//
// The presentation log, when asked for, is a TSV file with the header line
// "start<TAB>presented<TAB>dropped<TAB>position" and then one line per picture in the order
// they were handled: its start time as delivered (stream time, 100-ns units), the stream time
// at which it was presented or dropped (the reference clock's time minus the run's start,
// 100-ns units), 1 when it was dropped or 0, and its place in the movie (the segment's start
// plus its start time, 100-ns units).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graph/sample_sink.h"

namespace tarvilo::graph {

struct VideoWindowOptions {
  std::string title;
  bool fullscreen = false;
  std::string presentationLog;  // empty: none
};

// What the user asked for in the window.
struct WindowInput {
  enum class Kind { kQuit, kPause, kSeekBy, kSeekTo };
  Kind kind = Kind::kQuit;
  double value = 0;  // kSeekBy: seconds (signed); kSeekTo: a fraction of the width, 0..1
};

class TARVILO_API VideoWindow final : public SampleSink {
 public:
  // Starts SDL's video; false with a one-line *error when there is no display. The window
  // opens with Open, once the renderer's type is known.
  static std::shared_ptr<VideoWindow> Create(const VideoWindowOptions& options, std::string* error);
  ~VideoWindow() override;
  VideoWindow(const VideoWindow&) = delete;
  VideoWindow& operator=(const VideoWindow&) = delete;

  // Opens the window at the connected pictures' display size, their width scaled by the pixel
  // aspect ratio given (a small black window when no picture type was connected, for a movie
  // of sound alone). False with *error on failure.
  bool Open(uint32_t aspectNumerator, uint32_t aspectDenominator, std::string* error);
  // Handles the window's events and presents the picture that is due, waiting up to
  // `timeoutMs` for one of them; what the user asked for is appended to *inputs. Keys: q and
  // Esc quit, space pauses, left/right seek by 10 s and down/up by 60 s, f switches full
  // screen (done here); a left click asks for the place at that fraction of the width.
  void Pump(int timeoutMs, std::vector<WindowInput>* inputs);
  void SetTitle(const std::string& title);
  // The place in the movie of the picture shown last (100-ns units); -1 before the first.
  int64_t Position() const;
  uint64_t Presented() const;
  uint64_t Dropped() const;
  // Whether a paused renderer has shown the window a picture yet (its first, ready to run).
  bool HasStill() const;
  // Finishes the presentation log; false with *error when writing it failed.
  bool CloseLog(std::string* error);

  void OnConnect(const AM_MEDIA_TYPE& type) override;
  HRESULT OnSample(const AM_MEDIA_TYPE& type, IMediaSample* sample) override;
  void OnPreroll(const AM_MEDIA_TYPE& type, IMediaSample* sample) override;
  void OnDropped(const AM_MEDIA_TYPE& type, IMediaSample* sample, REFERENCE_TIME lateness) override;
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  void OnBeginFlush() override;
  void OnEndOfStream() override;
  void OnRun(REFERENCE_TIME start, IReferenceClock* clock) override;
  void OnPause() override;
  void OnStop() override;

 private:
  struct State;
  explicit VideoWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarvilo::graph
