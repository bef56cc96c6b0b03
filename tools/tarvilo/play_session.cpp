/*
 * Plays a movie file through a DirectShow filter graph. Open builds the graph, loads the file into
 * a source filter and walks that filter's output pins; Connect puts a renderer behind each pin
 * that is wanted and keeps a reference to it. The pin counts that Connect raises decide which pins
 * get the caller's own sinks and whether Open found anything to play. Run, Pause, Stop,
 * SetPositions and WaitForCompletion use interfaces that Open fetches last, so they need an Open
 * that returned true; before Open, Duration and CurrentPosition give 0.
 */
#include "play_session.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/win32.h"
#include "source_filter.h"
#include "tarvilo/class_ids.h"
#include "track_list.h"

namespace tarvilo {

namespace {

// The first type a pin offers, which the caller frees with FreeOfferedType.
AM_MEDIA_TYPE* FirstOfferedType(IPin* pin) {
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.Out())) || types.Get() == nullptr) {
    return nullptr;
  }
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  if (types->Next(1, &type, &fetched) != S_OK || fetched != 1 || type == nullptr) {
    return nullptr;
  }
  // Keeps pointer and length consistent, so that nobody who trusts cbFormat reads through a null
  // block.
  if (type->pbFormat == nullptr) {
    type->cbFormat = 0;
  }
  return type;
}

// Takes null as well, so Open can call it for every pin, including those that offered no type.
void FreeOfferedType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) {
    return;
  }
  // The type and its format block are task memory (the host does not link the base classes).
  CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) {
    type->pUnk->Release();
  }
  CoTaskMemFree(type);
}

// The pin returned still carries the reference that Next gave it, and the caller must release it.
// Pins of the other direction are released on the way. Null when there is no match.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Out())) || pins.Get() == nullptr) {
    return nullptr;
  }
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) {
      return pin;
    }
    pin->Release();
  }
  return nullptr;
}

// Why a video pin found no type the renderer takes, when the pin's own types tell: pictures
// without a size, or every colour space asked for switched off (the pin refuses the very type
// it offers). Empty when neither.
std::string WhyPicturesRefused(IPin* pin, const std::vector<GUID>& subtypes) {
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.Out())) || types.Get() == nullptr) {
    return {};
  }
  bool sized = true;
  bool askedOffered = false;
  bool askedAccepted = false;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  // A bound, in case a pin's enumerator never ends.
  for (int i = 0; i < 64 && types->Next(1, &type, &fetched) == S_OK && fetched == 1; ++i) {
    if (type->formattype == FORMAT_VideoInfo && type->pbFormat != nullptr &&
        type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
      VIDEOINFOHEADER info;
      std::memcpy(&info, type->pbFormat, sizeof info);
      // One type without a size is enough to clear `sized`. The height is tested against 0 rather
      // than for being positive because top-down pictures have a negative one: 320 x -240 counts
      // as sized, 0 x 0 does not.
      sized = sized && info.bmiHeader.biWidth > 0 && info.bmiHeader.biHeight != 0;
    }
    for (const GUID& subtype : subtypes) {
      if (subtype == type->subtype) {
        askedOffered = true;
        // One accepted type settles it: the colour space is blamed only if the pin offers at least
        // one of the wanted subtypes and refuses each of those it offers.
        askedAccepted = askedAccepted || pin->QueryAccept(type) == S_OK;
      }
    }
    FreeOfferedType(type);
    type = nullptr;
  }
  // The texts start with a space because Connect appends them straight after the word "renderer".
  if (!sized) {
    return " (the movie gives its pictures no size)";
  }
  if (askedOffered && !askedAccepted) {
    return " in the chosen colour space, which is switched off (see tarvilo configure)";
  }
  return {};
}

}  // namespace

PlaySession::PlaySession() {
  // The result is kept because each successful call, including S_FALSE for a thread already
  // initialised, needs its own CoUninitialize, while a failed one must not get any.
  comStarted = CoInitialize(nullptr);
}

// The order matters: the graph stops before its pins are let go, and every interface is reset by
// hand because members are destroyed only after this body, which would be after CoUninitialize.
PlaySession::~PlaySession() {
  if (control.Get() != nullptr) {
    control->Stop();
  }
  for (IPin* pin : connectedOutputs) {
    pin->Release();
  }
  seeking.Reset();
  events.Reset();
  control.Reset();
  if (graph.Get() != nullptr && source.Get() != nullptr) {
    graph->RemoveFilter(source.Get());
  }
  source.Reset();
  graph.Reset();
  if (SUCCEEDED(comStarted)) {
    CoUninitialize();
  }
}

bool PlaySession::Open(const std::string& file, const PlaySessionOptions& options,
                       std::string* error) {
  std::error_code failed;
  if (!std::filesystem::is_regular_file(file, failed)) {
    *error = "no such file";
    return false;
  }
  const std::string path = std::filesystem::absolute(file, failed).string();
  HRESULT result = TarviloCreateFilterGraph(graph.Out());
  if (FAILED(result) || graph.Get() == nullptr) {
    *error = "cannot create a filter graph: " + HexResult(result);
    return false;
  }
  if (FAILED(CreateSourceFilter(source.Out(), error))) {
    return false;
  }
  if (FAILED(result = graph->AddFilter(source.Get(), OLESTR("Tarvilo source")))) {
    *error = "cannot add the source filter to the graph: " + HexResult(result);
    return false;
  }
  ComPtr<IFileSourceFilter> fileSource;
  if (FAILED(result = source->QueryInterface(IID_IFileSourceFilter, fileSource.OutVoid()))) {
    *error = "the source filter has no IFileSourceFilter: " + HexResult(result);
    return false;
  }
  WideString wide;
  if (!FileNameForFilter(path, &wide, error)) {
    return false;
  }
  result = fileSource->Load(wide.c_str(), nullptr);
  // S_FALSE passes the FAILED test, so it is checked by name; here it too means that the file was
  // not loaded.
  if (FAILED(result) || result == S_FALSE) {
    *error = LoadFailure(result);
    return false;
  }

  // Collect the output pins first: connecting adds filters and pins to the graph.
  std::vector<IPin*> outputs;
  {
    // Each pin in the list holds the reference from Next, which the loop over `outputs` gives
    // back.
    ComPtr<IEnumPins> pins;
    if (SUCCEEDED(source->EnumPins(pins.Out())) && pins.Get() != nullptr) {
      IPin* pin = nullptr;
      ULONG fetched = 0;
      while (pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
        outputs.push_back(pin);
      }
    }
  }
  // After a failed Connect the loop still visits the remaining pins, but only to release them:
  // `offered` stays null, so none of them is matched or connected.
  bool ok = true;
  TrackMatcher tracks(ListTracks(path));
  for (IPin* pin : outputs) {
    PinTrack pinTrack;
    PIN_INFO info = {};
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
      pinTrack.name = Narrow(info.achName);
      // QueryPinInfo hands out a reference to the owning filter, which would keep the filter alive
      // if it were not released.
      if (info.pFilter != nullptr) {
        info.pFilter->Release();
      }
    }
    AM_MEDIA_TYPE* offered = ok ? FirstOfferedType(pin) : nullptr;
    const bool video = offered != nullptr && offered->majortype == MEDIATYPE_Video;
    const bool sound = offered != nullptr && offered->majortype == MEDIATYPE_Audio;
    if (video || sound) {
      pinTrack.video = video;
      // Called for every video or sound pin in pin order, even for sound that will not be
      // rendered.
      pinTrack.track = tracks.Next(video, *offered);
      if (const TrackEntry* entry = tracks.Find(pinTrack.track)) {
        pinTrack.rateNumerator = entry->rateNumerator;
        pinTrack.rateDenominator = entry->rateDenominator;
      }
    }
    std::string reason;
    std::shared_ptr<graph::SampleSink> sink;
    if (!video && !(sound && options.renderAudio)) {
      // Neither pictures nor sound that is wanted: the pin stays unconnected.
    } else if (options.pinSink) {
      // The callback has three outcomes: true connects the pin with the sink it gave, false with a
      // reason leaves the pin out and records a notice, and false without a reason leaves it out
      // silently.
      if (options.pinSink(pinTrack, *offered, &sink, &reason)) {
        ok = Connect(pin, pinTrack, sink, options, error);
      } else if (!reason.empty()) {
        pinNotices.push_back(pinTrack.name + ": " + reason);
      }
    } else if (sound && audioPinCount == 0 && options.audioSinkAccepts &&
               !options.audioSinkAccepts(*offered, &reason)) {
      // A refused pin does not raise audioPinCount, so the next sound pin is put to the same test
      // and may still get the audio sink.
      pinNotices.push_back(pinTrack.name + ": " + reason);
    } else {
      // Only the first connected pin of each kind gets the caller's sink. With two sound pins, the
      // second finds audioPinCount at 1 and is connected with a null sink.
      if (video ? videoPinCount == 0 : audioPinCount == 0) {
        sink = video ? options.videoSink : options.audioSink;
      }
      ok = Connect(pin, pinTrack, sink, options, error);
    }
    FreeOfferedType(offered);
    pin->Release();
  }
  if (!ok) {
    return false;
  }
  // Notices alone do not fail Open; the first one becomes the error only when no pin at all was
  // connected.
  if (videoPinCount + audioPinCount == 0) {
    *error = pinNotices.empty() ? "the movie has no track that can be played" : pinNotices.front();
    return false;
  }
  if (FAILED(result = graph->QueryInterface(IID_IMediaControl, control.OutVoid())) ||
      FAILED(result = graph->QueryInterface(IID_IMediaEventEx, events.OutVoid())) ||
      FAILED(result = graph->QueryInterface(IID_IMediaSeeking, seeking.OutVoid()))) {
    *error = "the filter graph lacks a control interface: " + HexResult(result);
    return false;
  }
  return true;
}

// Adds a renderer of the pin's kind to the graph and connects `output` to it. The counts and lists
// change only once the connection stands, so a failure leaves them as they were.
bool PlaySession::Connect(IPin* output, const PinTrack& pin,
                          std::shared_ptr<graph::SampleSink> sink,
                          const PlaySessionOptions& options, std::string* error) {
  const bool video = pin.video;
  const std::string& pinName = pin.name;
  ComPtr<IBaseFilter> renderer;
  HRESULT result;
  if (video) {
    VideoRendererOptions rendererOptions;
    rendererOptions.subtypes = options.videoSubtypes;
    rendererOptions.acceptTopDown = options.acceptTopDown;
    rendererOptions.acceptBottomUp = options.acceptBottomUp;
    rendererOptions.realtime = options.realtime;
    rendererOptions.dropLaterThan = options.dropLaterThan;
    rendererOptions.handOverEarly = options.handOverEarly;
    rendererOptions.sink = sink;
    result = TarviloCreateVideoRenderer(rendererOptions, renderer.Out());
  } else {
    AudioRendererOptions rendererOptions;
    rendererOptions.realtime = options.realtime;
    // Sound that a pin passes through as stored (AAC, AMR) is discarded, or goes to a sink
    // that audioSinkAccepts found can hold it.
    rendererOptions.acceptCompressed = true;
    rendererOptions.sink = sink;
    result = TarviloCreateAudioRenderer(rendererOptions, renderer.Out());
  }
  if (FAILED(result) || renderer.Get() == nullptr) {
    *error = "cannot create a renderer: " + HexResult(result);
    return false;
  }
  // Numbered across both kinds, from 1: with one video and one sound pin connected, the next sound
  // pin gets "Audio renderer 3".
  const WideString rendererName = Widen((video ? "Video renderer " : "Audio renderer ") +
                                        std::to_string(videoPinCount + audioPinCount + 1));
  if (FAILED(result = graph->AddFilter(renderer.Get(), rendererName.c_str()))) {
    *error = "cannot add a renderer to the graph: " + HexResult(result);
    return false;
  }
  IPin* input = FirstPin(renderer.Get(), PINDIR_INPUT);
  if (input == nullptr) {
    *error = "the renderer has no input pin";
    return false;
  }
  result = graph->ConnectDirect(output, input, nullptr);
  if (FAILED(result) && video) {
    // The pin offers its RGB rows top-down only; a renderer that wants them bottom-up learns
    // the offered types from the refusals and proposes them turned on the second try.
    result = graph->ConnectDirect(output, input, nullptr);
  }
  // Released before the result is looked at, so that success and failure both give back FirstPin's
  // reference.
  input->Release();
  if (FAILED(result)) {
    *error = "the " + pinName + " pin cannot connect to the renderer" +
             (video ? WhyPicturesRefused(output, options.videoSubtypes) : std::string()) + ": " +
             HexResult(result);
    return false;
  }
  // Open releases its own reference after this call; this one keeps the pin usable for Duration
  // until the destructor releases it.
  output->AddRef();
  connectedOutputs.push_back(output);
  connectedPins.push_back(pin);
  (video ? videoPinCount : audioPinCount) += 1;
  return true;
}

REFERENCE_TIME PlaySession::Duration() const {
  REFERENCE_TIME longest = 0;
  for (IPin* pin : connectedOutputs) {
    ComPtr<IMediaSeeking> pinSeeking;
    LONGLONG duration = 0;
    if (SUCCEEDED(pin->QueryInterface(IID_IMediaSeeking, pinSeeking.OutVoid())) &&
        SUCCEEDED(pinSeeking->GetDuration(&duration)) && duration > longest) {
      longest = duration;
    }
  }
  return longest;
}

// A negative `stop` leaves the stop position as it is, whereas 0 is a real position. The copies
// are needed because the call takes pointers through which it may write.
bool PlaySession::SetPositions(REFERENCE_TIME start, REFERENCE_TIME stop, std::string* error) {
  LONGLONG current = start;
  LONGLONG end = stop;
  HRESULT result =
      seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &end,
                            stop >= 0 ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
  if (FAILED(result)) {
    *error = "cannot seek: " + HexResult(result);
    return false;
  }
  return true;
}

bool PlaySession::Run(std::string* error) {
  HRESULT result = control->Run();
  if (FAILED(result)) {
    *error = "cannot run the graph: " + HexResult(result);
    return false;
  }
  return true;
}

bool PlaySession::Pause(std::string* error) {
  HRESULT result = control->Pause();
  if (FAILED(result)) {
    *error = "cannot pause the graph: " + HexResult(result);
    return false;
  }
  return true;
}

REFERENCE_TIME PlaySession::CurrentPosition() const {
  LONGLONG position = 0;
  return seeking.Get() != nullptr && SUCCEEDED(seeking->GetCurrentPosition(&position)) ? position
                                                                                       : 0;
}

bool PlaySession::Stop() {
  return SUCCEEDED(control->Stop());
}

// Returns 1 at the end of the stream, -1 with *error set after an abort, and 0 when neither has
// been seen yet, in which case the caller may call again.
int PlaySession::WaitForCompletion(long milliseconds, std::string* error) {
  LONG code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  while (events->GetEvent(&code, &param1, &param2, milliseconds) == S_OK) {
    // Done before the code is examined, so that the returns below cannot skip it.
    events->FreeEventParams(code, param1, param2);
    if (code == EC_COMPLETE) {
      return 1;
    }
    if (code == EC_ERRORABORT || code == EC_USERABORT) {
      *error = "the stream stopped with an error: " + HexResult(static_cast<HRESULT>(param1));
      return -1;
    }
    // The wait covers only the first event; what else is queued is then read without waiting. With
    // 100 ms asked and an unrelated event after 30 ms, the call can return 0 at about 30 ms, so 0
    // does not prove that the full time has passed.
    milliseconds = 0;
  }
  return 0;
}

}  // namespace tarvilo
