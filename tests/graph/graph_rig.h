// A graph with a test source and one renderer per stream, each with a recording sink.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "graph/graph_api.h"
#include "test_source.h"

namespace tarvilo::test {

using graph::RecordingSink;
using namespace std::chrono_literals;

// Returns a borrowed pointer that is valid only while the filter lives; callers must not release
// it. An index past the last pin gives nullptr, because Next then has nothing to fetch.
inline IPin* PinOf(IBaseFilter* filter, int index) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)))
    return nullptr;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  if (index > 0)
    pins->Skip(static_cast<ULONG>(index));
  if (pins->Next(1, &pin, &fetched) != S_OK)
    pin = nullptr;
  pins->Release();
  if (pin != nullptr)
    pin->Release();  // the filter keeps it alive
  return pin;
}

// Owns one reference to each interface, to the source and to every renderer, and drops them in the
// destructor. The pins from Stream and RendererPin are borrowed and must not outlive the rig.
// Entry i of `renderers` and of `sinks` belongs to stream i.
struct Rig {
  explicit Rig(std::vector<StreamConfig> streams, VideoRendererOptions video = {},
               bool connect = true) {
    EXPECT_EQ(TarviloCreateFilterGraph(&graph), S_OK);
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
    graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    source = TestSource::Create();
    EXPECT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    for (size_t i = 0; i < streams.size(); ++i) {
      TestStream* stream = source->AddStream(streams[i], streams[i].audio ? u"Audio" : u"Video");
      auto sink = std::make_shared<RecordingSink>(true);
      IBaseFilter* renderer = nullptr;
      if (streams[i].audio) {
        AudioRendererOptions options;
        options.sink = sink;
        EXPECT_EQ(TarviloCreateAudioRenderer(options, &renderer), S_OK);
      } else {
        VideoRendererOptions options = video;
        // A sink given by the test goes to every video renderer. The recording sink is then still
        // stored in `sinks` to keep the indexes aligned, but it records nothing.
        if (!options.sink)
          options.sink = sink;
        EXPECT_EQ(TarviloCreateVideoRenderer(options, &renderer), S_OK);
      }
      // Every renderer asks for the same name, so from the second on the graph answers with a
      // success code that says the name was changed.
      EXPECT_EQ(graph->AddFilter(renderer, u"Renderer"), i == 0 ? S_OK : VFW_S_DUPLICATE_NAME);
      if (connect) {
        EXPECT_EQ(graph->ConnectDirect(stream, PinOf(renderer, 0), nullptr), S_OK);
      }
      renderers.push_back(renderer);
      sinks.push_back(sink);
    }
  }
  ~Rig() {
    // Stopping comes first, so that streaming has ended before the filters it runs through are
    // released.
    if (control != nullptr)
      control->Stop();
    for (IBaseFilter* renderer : renderers)
      renderer->Release();
    source->Release();
    if (seeking != nullptr)
      seeking->Release();
    if (events != nullptr)
      events->Release();
    if (control != nullptr)
      control->Release();
    graph->Release();
  }
  // A copy would release the same references a second time.
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  TestStream* Stream(int i) { return source->Stream(i); }
  IPin* RendererPin(int i) { return PinOf(renderers[static_cast<size_t>(i)], 0); }

  // The next event, or 0 after the timeout.
  LONG NextEvent(LONG_PTR* param1 = nullptr, LONG timeoutMs = 5000) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A timeout is a failed call as well, so 0 covers both cases and `param1` is left untouched.
    if (FAILED(events->GetEvent(&code, &p1, &p2, timeoutMs)))
      return 0;
    if (param1 != nullptr)
      *param1 = p1;
    return code;
  }

  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  IMediaSeeking* seeking = nullptr;
  TestSource* source = nullptr;
  std::vector<IBaseFilter*> renderers;
  std::vector<std::shared_ptr<RecordingSink>> sinks;
};

// Builds an uncompressed video type. The negative height marks the rows as top-down. Width, height
// and bit count must be set before GetBitmapSize, which works from them: 32 x 16 at 32 bits gives
// 32 * 4 * 16 = 2048 bytes, and RGB24 gives 96 * 16 = 1536.
inline CMediaType VideoTypeOf(const GUID& subtype, LONG width = 32, LONG height = 16) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_VideoInfo);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = width;
  info->bmiHeader.biHeight = -height;
  info->bmiHeader.biBitCount = subtype == MEDIASUBTYPE_RGB24 ? 24 : 32;
  info->bmiHeader.biSizeImage = GetBitmapSize(&info->bmiHeader);
  type.SetSampleSize(info->bmiHeader.biSizeImage);
  return type;
}

}  // namespace tarvilo::test
