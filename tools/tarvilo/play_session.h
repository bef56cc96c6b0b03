// A graph that plays one movie file through the source filter into the graph's built-in
// renderers, for the host's play and thumbs commands: the filter is created the platform's
// way (registering the module beside the program on first use), each output pin is connected
// to a renderer of its own with a sink of the caller's choice, and positions go through the
// graph's IMediaSeeking.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graph/graph_api.h"
#include "host_text.h"
#include "platform/com_ptr.h"
#include "platform/dshow.h"

namespace tarvilo {

// A video or sound pin of the source filter and the movie's track it serves.
struct PinTrack {
  std::string name;  // "Video", "Audio"
  bool video = false;
  int track = 0;  // the track's number as `tarvilo info` lists it; 0 when unknown
  // The track's samples a second, exactly (30000/1001); 0/0 when unknown.
  int64_t rateNumerator = 0;
  int64_t rateDenominator = 0;
};

struct PlaySessionOptions {
  // Video renderers accept these subtypes (empty: all six) and RGB row orders.
  std::vector<GUID> videoSubtypes;
  bool acceptTopDown = true;
  bool acceptBottomUp = true;
  bool realtime = false;
  // With realtime: pictures later than this are dropped (VideoRendererOptions); 0: none.
  REFERENCE_TIME dropLaterThan = 0;
  REFERENCE_TIME handOverEarly = 0;  // with realtime: pictures that long early (ditto)
  bool renderAudio = true;           // false: sound pins stay unconnected and do not stream
  // The first video pin's and the first sound pin's sinks (null: discard); further pins of
  // a kind are discarded, or go to `extraSink` when it is set.
  std::shared_ptr<graph::SampleSink> videoSink;
  std::shared_ptr<graph::SampleSink> audioSink;
  // Asked, with the sound pin's media type, before that pin is connected to `audioSink`
  // (null: any sound). A pin it refuses stays unconnected, its reason becomes a notice, and
  // the next sound pin is asked in its place; everything else plays.
  std::function<bool(const AM_MEDIA_TYPE& type, std::string* reason)> audioSinkAccepts;
  // When set, chooses every video and sound pin's sink in place of the three above: given the
  // pin, its track and the type it offers first, it sets *sink (null: discard) and returns
  // true, or returns false to leave the pin unconnected, *notice saying why (empty: quietly).
  std::function<bool(const PinTrack& pin, const AM_MEDIA_TYPE& type,
                     std::shared_ptr<graph::SampleSink>* sink, std::string* notice)>
      pinSink;
};

class PlaySession {
 public:
  PlaySession();
  ~PlaySession();
  PlaySession(const PlaySession&) = delete;
  PlaySession& operator=(const PlaySession&) = delete;

  // Builds the graph for `file`. False with *error set (one line) on failure.
  bool Open(const std::string& file, const PlaySessionOptions& options, std::string* error);

  int videoPins() const { return videoPinCount; }
  // One line for each pin left out of the play, "<pin>: <reason>".
  const std::vector<std::string>& notices() const { return pinNotices; }
  int audioPins() const { return audioPinCount; }
  // The connected pins, in the filter's order.
  const std::vector<PinTrack>& pins() const { return connectedPins; }
  // The longest duration among the connected pins, 100-ns units.
  REFERENCE_TIME Duration() const;

  // Positions every connected pin (absolute, 100-ns units); a stop below 0 leaves it.
  bool SetPositions(REFERENCE_TIME start, REFERENCE_TIME stop, std::string* error);
  bool Run(std::string* error);
  bool Pause(std::string* error);
  bool Stop();
  // The graph's current position (absolute, 100-ns units); 0 when it has none.
  REFERENCE_TIME CurrentPosition() const;
  // Waits up to `milliseconds` for the end of every stream. 1: complete; 0: still running;
  // -1: the stream stopped with an error (in *error).
  int WaitForCompletion(long milliseconds, std::string* error);

 private:
  bool Connect(IPin* output, const PinTrack& pin, std::shared_ptr<graph::SampleSink> sink,
               const PlaySessionOptions& options, std::string* error);

  HRESULT comStarted = E_FAIL;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> source;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IMediaSeeking> seeking;
  std::vector<IPin*> connectedOutputs;  // references held
  std::vector<PinTrack> connectedPins;  // beside connectedOutputs
  int videoPinCount = 0;
  int audioPinCount = 0;
  std::vector<std::string> pinNotices;
};

}  // namespace tarvilo
