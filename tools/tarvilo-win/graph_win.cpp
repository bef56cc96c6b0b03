// graph_api.h on Windows: the graph is the system's filter graph manager (CLSID_FilterGraph);
// the renderers are the host's own sink filters (runtime/graph's renderer), which take the
// upstream pin's allocator, so that the system's memory allocator carries the samples.
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "graph/graph_api.h"
#include "graph/renderer.h"
#include "host_text.h"
#include "platform/com_ptr.h"

using namespace tarvilo::graph;
using tarvilo::ComPtr;

namespace {

HRESULT Publish(RendererFilter* filter, HRESULT hr, IBaseFilter** result) {
  if (filter == nullptr)
    return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete filter;
    return hr;
  }
  filter->NonDelegatingAddRef();
  hr = filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(result));
  filter->NonDelegatingRelease();
  return hr;
}

std::string ClassText(IBaseFilter* filter) {
  CLSID clsid = CLSID_NULL;
  WCHAR text[40] = {};
  if (filter == nullptr || FAILED(filter->GetClassID(&clsid)) ||
      StringFromGUID2(clsid, text, 40) <= 0)
    return "?";
  return tarvilo::Narrow(text);
}

// With TARVILO_GRAPH_REPORT naming a file, each connection of a renderer adds a line to it:
// the class of the filter upstream, its pin, and the classes of every filter in the graph. So
// a test can tell which filter did the work (the system has splitters of its own).
class ProvenanceSink final : public tarvilo::graph::ForwardingSink {
 public:
  explicit ProvenanceSink(std::shared_ptr<SampleSink> sink) : ForwardingSink(std::move(sink)) {}
  void OnConnect(const AM_MEDIA_TYPE& type) override {
    Report();
    ForwardingSink::OnConnect(type);
  }

  RendererFilter* renderer = nullptr;  // set once the renderer exists

 private:
  void Report() {
    char path[1024] = {};
    const DWORD length = GetEnvironmentVariableA("TARVILO_GRAPH_REPORT", path, sizeof path);
    if (length == 0 || length >= sizeof path || renderer == nullptr)
      return;
    CBasePin* input = renderer->GetPin(0);
    IPin* peer = input != nullptr ? input->GetConnected() : nullptr;
    PIN_INFO pin{};
    if (peer == nullptr || FAILED(peer->QueryPinInfo(&pin)))
      return;
    ComPtr<IBaseFilter> upstream = ComPtr<IBaseFilter>::Adopt(pin.pFilter);
    std::string line = ClassText(upstream.Get()) + "\t" + tarvilo::Narrow(pin.achName) + "\t";
    FILTER_INFO info{};
    if (SUCCEEDED(upstream->QueryFilterInfo(&info)) && info.pGraph != nullptr) {
      ComPtr<IEnumFilters> filters;
      if (SUCCEEDED(info.pGraph->EnumFilters(filters.Out()))) {
        IBaseFilter* filter = nullptr;
        while (filters->Next(1, &filter, nullptr) == S_OK) {
          line += ClassText(filter) + " ";
          filter->Release();
        }
      }
      info.pGraph->Release();
    }
    static std::mutex reportLock;
    std::lock_guard lock(reportLock);
    if (std::FILE* file = std::fopen(path, "a")) {
      std::fprintf(file, "%s\n", line.c_str());
      std::fclose(file);
    }
  }
};

// IMediaSeeking of a renderer, as the system's graph manager asks its renderers for it: every
// call goes to the seeking of the output pin upstream (our source filter's pin). It shares the
// renderer's identity and reference count.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class UpstreamSeeking final : public IMediaSeeking {
 public:
  RendererFilter* renderer = nullptr;  // set once the renderer exists; it owns this object

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return renderer->GetOwner()->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return renderer->GetOwner()->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return renderer->GetOwner()->Release(); }

#define TARVILO_FORWARD(method, parameters, arguments)                         \
  HRESULT STDMETHODCALLTYPE method parameters override {                       \
    ComPtr<IMediaSeeking> upstream = Upstream();                               \
    return upstream.Get() != nullptr ? upstream->method arguments : E_NOTIMPL; \
  }
  TARVILO_FORWARD(GetCapabilities, (DWORD * capabilities), (capabilities))
  TARVILO_FORWARD(CheckCapabilities, (DWORD * capabilities), (capabilities))
  TARVILO_FORWARD(IsFormatSupported, (const GUID* format), (format))
  TARVILO_FORWARD(QueryPreferredFormat, (GUID * format), (format))
  TARVILO_FORWARD(GetTimeFormat, (GUID * format), (format))
  TARVILO_FORWARD(IsUsingTimeFormat, (const GUID* format), (format))
  TARVILO_FORWARD(SetTimeFormat, (const GUID* format), (format))
  TARVILO_FORWARD(GetDuration, (LONGLONG * duration), (duration))
  TARVILO_FORWARD(GetStopPosition, (LONGLONG * stop), (stop))
  TARVILO_FORWARD(GetCurrentPosition, (LONGLONG * current), (current))
  TARVILO_FORWARD(ConvertTimeFormat,
                  (LONGLONG * target, const GUID* targetFormat, LONGLONG source,
                   const GUID* sourceFormat),
                  (target, targetFormat, source, sourceFormat))
  TARVILO_FORWARD(SetPositions,
                  (LONGLONG * current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags),
                  (current, currentFlags, stop, stopFlags))
  TARVILO_FORWARD(GetPositions, (LONGLONG * current, LONGLONG* stop), (current, stop))
  TARVILO_FORWARD(GetAvailable, (LONGLONG * earliest, LONGLONG* latest), (earliest, latest))
  TARVILO_FORWARD(SetRate, (double rate), (rate))
  TARVILO_FORWARD(GetRate, (double* rate), (rate))
  TARVILO_FORWARD(GetPreroll, (LONGLONG * preroll), (preroll))
#undef TARVILO_FORWARD

 private:
  ComPtr<IMediaSeeking> Upstream() {
    ComPtr<IMediaSeeking> seeking;
    CBasePin* input = renderer != nullptr ? renderer->GetPin(0) : nullptr;
    IPin* peer = input != nullptr ? input->GetConnected() : nullptr;
    if (peer != nullptr)
      peer->QueryInterface(IID_IMediaSeeking, seeking.OutVoid());
    return seeking;
  }
};
#pragma GCC diagnostic pop

HRESULT CreateRenderer(RendererConfig config, REFCLSID clsid, IBaseFilter** result) {
  auto provenance = std::make_shared<ProvenanceSink>(config.sink);
  auto seeking = std::make_shared<UpstreamSeeking>();
  config.sink = provenance;
  config.upstreamAllocator = true;
  config.moreInterfaces = [seeking](REFIID riid, void** object) -> HRESULT {
    if (riid != IID_IMediaSeeking)
      return E_NOINTERFACE;
    return GetInterface(static_cast<IMediaSeeking*>(seeking.get()), object);
  };
  HRESULT hr = S_OK;
  auto* filter = new (std::nothrow) RendererFilter(config, clsid, &hr);
  provenance->renderer = filter;
  seeking->renderer = filter;
  return Publish(filter, hr, result);
}

}  // namespace

HRESULT TarviloCreateFilterGraph(IGraphBuilder** graph) {
  if (graph == nullptr)
    return E_POINTER;
  *graph = nullptr;
  return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(graph));
}

HRESULT TarviloCreateVideoRenderer(const VideoRendererOptions& options, IBaseFilter** renderer) {
  if (renderer == nullptr)
    return E_POINTER;
  *renderer = nullptr;
  return CreateRenderer(VideoRendererConfig(options), CLSID_VideoRenderer, renderer);
}

HRESULT TarviloCreateAudioRenderer(const AudioRendererOptions& options, IBaseFilter** renderer) {
  if (renderer == nullptr)
    return E_POINTER;
  *renderer = nullptr;
  return CreateRenderer(AudioRendererConfig(options), CLSID_AudioRender, renderer);
}
