// The filter graph manager: connecting pins, building paths to renderers, source filters by
// file extension.
#include <algorithm>
#include <chrono>
#include <functional>
#include <new>

#include "filter_graph.h"
#include "filter_mapper.h"
#include "graph_pins.h"
#include "platform/com_ptr.h"
#include "reference_clock.h"
#include "registry_key.h"
#include "renderer.h"

namespace tarvilo::graph {
namespace {

constexpr int kMaxRenderDepth = 4;               // filters a Render or Connect may chain
constexpr size_t kMaxOfferedTypes = 32;          // media types of a pin that Render looks at
constexpr DWORD kRenderToExistingRenderers = 1;  // RenderEx flag
// The two built-in renderers are constructed directly, so they need no class registration; other
// classes go through CoCreateInstance. The result is null if the filter cannot be created.
ComPtr<IBaseFilter> CreateFilter(const CLSID& clsid) {
  HRESULT hr = S_OK;
  CUnknown* builtIn = nullptr;
  if (clsid == CLSID_VideoRenderer)
    builtIn = RendererFilter::CreateVideo(nullptr, &hr);
  if (clsid == CLSID_AudioRender)
    builtIn = RendererFilter::CreateAudio(nullptr, &hr);
  ComPtr<IBaseFilter> filter;
  if (builtIn != nullptr) {
    // A CUnknown object starts with a count of zero. This temporary reference keeps it alive
    // through the query, and releasing it destroys the object if the query failed.
    builtIn->NonDelegatingAddRef();
    builtIn->NonDelegatingQueryInterface(IID_IBaseFilter, filter.OutVoid());
    builtIn->NonDelegatingRelease();
    return filter;
  }
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              filter.OutVoid()))) {
    filter.Reset();
  }
  return filter;
}

// The (major, sub) pairs a pin offers, for the filter mapper.
std::vector<GUID> OfferedTypePairs(IPin* pin) {
  // A flat list of major and subtype in turn: a pin offering YUY2 and RGB24 video gives four
  // GUIDs, which CandidatesFor passes on as two pairs. An empty list, from a pin that offers
  // nothing, places no condition on the type, so any filter with an input pin qualifies.
  std::vector<GUID> pairs;
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.Out())) || !types)
    return pairs;
  while (pairs.size() < 2 * kMaxOfferedTypes) {
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &type, &fetched) != S_OK || fetched != 1 || type == nullptr)
      break;
    pairs.push_back(type->majortype);
    pairs.push_back(type->subtype);
    DeleteMediaType(type);
  }
  return pairs;
}

// What is kept of a moniker after its release: enough to create the filter and name it in the
// graph.
struct Candidate {
  CLSID clsid;
  std::u16string name;
};

// Registered filters that take one of the pairs on an input pin, by merit.
std::vector<Candidate> CandidatesFor(const std::vector<GUID>& pairs, bool needOutput) {
  std::vector<Candidate> candidates;
  FilterMapper* mapper = new (std::nothrow) FilterMapper(nullptr);
  if (mapper == nullptr)
    return candidates;
  mapper->NonDelegatingAddRef();
  ComPtr<IEnumMoniker> monikers;
  // The merit bound leaves out filters at MERIT_DO_NOT_USE, including those registered without a
  // merit. An input pin is required; with needOutput, an output pin of any type is too, as no
  // output types are given.
  HRESULT hr = mapper->EnumMatchingFilters(monikers.Out(), 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE,
                                           static_cast<DWORD>(pairs.size() / 2),
                                           pairs.empty() ? nullptr : pairs.data(), nullptr, nullptr,
                                           FALSE, needOutput, 0, nullptr, nullptr, nullptr);
  // The mapper is no longer needed: the enumerator was given its own list of filters.
  mapper->NonDelegatingRelease();
  if (FAILED(hr) || !monikers)
    return candidates;
  for (;;) {
    IMoniker* moniker = nullptr;
    ULONG fetched = 0;
    if (monikers->Next(1, &moniker, &fetched) != S_OK || fetched != 1)
      break;
    Candidate candidate{};
    moniker->GetClassID(&candidate.clsid);
    LPOLESTR name = nullptr;
    if (SUCCEEDED(moniker->GetDisplayName(nullptr, nullptr, &name)) && name != nullptr) {
      candidate.name = name;
      CoTaskMemFree(name);
    }
    moniker->Release();
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace

// ---- Connections -----------------------------------------------------------------------

HRESULT FilterGraph::ConnectDirectLocked(IPin* output, IPin* input,
                                         const AM_MEDIA_TYPE* mediaType) {
  if (output == nullptr || input == nullptr)
    return E_POINTER;
  // The order of the checks decides which error is reported, and ConnectLocked tells by the code
  // whether trying other filters makes sense. A null mediaType leaves the choice of type to the
  // pins.
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  ComPtr<IBaseFilter> outputOwner = OwnerOf(output);
  ComPtr<IBaseFilter> inputOwner = OwnerOf(input);
  if (!InGraphLocked(outputOwner.Get()) || !InGraphLocked(inputOwner.Get())) {
    return VFW_E_NOT_IN_GRAPH;
  }
  if (DirectionOf(output) != PINDIR_OUTPUT || DirectionOf(input) != PINDIR_INPUT) {
    return VFW_E_INVALID_DIRECTION;
  }
  return output->Connect(input, mediaType);
}

HRESULT FilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mediaType) {
  CAutoLock lock(&graphLock_);
  return ConnectDirectLocked(output, input, mediaType);
}

HRESULT FilterGraph::Disconnect(IPin* pin) {
  if (pin == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  return pin->Disconnect();
}

HRESULT FilterGraph::Reconnect(IPin* pin) {
  return ReconnectEx(pin, nullptr);
}

HRESULT FilterGraph::ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mediaType) {
  if (pin == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  // The peer has to be fetched before disconnecting, when the link between the two pins can still
  // be followed.
  ComPtr<IPin> peer = PeerOf(pin);
  if (!peer)
    return VFW_E_NOT_CONNECTED;
  ComPtr<IPin> output(pin), input = peer;
  // The caller may pass either end, while ConnectDirectLocked insists on output first.
  if (DirectionOf(pin) == PINDIR_INPUT)
    std::swap(output, input);
  // IPin::Disconnect frees only its own end, so both pins are told. If the new connection fails,
  // they stay disconnected.
  output->Disconnect();
  input->Disconnect();
  return ConnectDirectLocked(output.Get(), input.Get(), mediaType);
}

HRESULT FilterGraph::Connect(IPin* output, IPin* input) {
  if (output == nullptr || input == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  return ConnectLocked(output, input, 0);
}

// Tries a direct connection, then puts a registered filter in between and calls itself for the
// rest of the way. Connect starts at depth 0; at depth 4 only the direct attempt remains, so at
// most four filters are chained between the two pins.
HRESULT FilterGraph::ConnectLocked(IPin* output, IPin* input, int depth) {
  HRESULT hr = ConnectDirectLocked(output, input, nullptr);
  // Success ends the search, and so do errors that no filter in between could cure. Other
  // failures, such as a type the input refuses, go on to the candidates.
  if (SUCCEEDED(hr) || hr == VFW_E_NOT_STOPPED || hr == VFW_E_NOT_IN_GRAPH ||
      hr == VFW_E_INVALID_DIRECTION || hr == VFW_E_ALREADY_CONNECTED) {
    return hr;
  }
  if (depth >= kMaxRenderDepth)
    return VFW_E_CANNOT_CONNECT;
  // Through a registered filter that takes the output's type and has outputs of its own.
  for (const Candidate& candidate : CandidatesFor(OfferedTypePairs(output), true)) {
    ComPtr<IBaseFilter> filter = CreateFilter(candidate.clsid);
    // The filter must join the graph before its pins are tried, as ConnectDirectLocked rejects
    // pins whose filter is not in it.
    if (!filter || FAILED(AddFilter(filter.Get(), candidate.name.c_str())))
      continue;
    bool connected = false;
    for (const ComPtr<IPin>& pin : PinsOf(filter.Get())) {
      if (connected)
        break;
      if (DirectionOf(pin.Get()) != PINDIR_INPUT || PeerOf(pin.Get()))
        continue;
      if (FAILED(ConnectDirectLocked(output, pin.Get(), nullptr)))
        continue;
      for (const ComPtr<IPin>& next : PinsOf(filter.Get())) {
        if (DirectionOf(next.Get()) != PINDIR_OUTPUT || PeerOf(next.Get()))
          continue;
        if (SUCCEEDED(ConnectLocked(next.Get(), input, depth + 1))) {
          connected = true;
          break;
        }
      }
      // No output of the filter led to the input, so both ends are freed; otherwise output would
      // still be connected when the next input pin or candidate is tried.
      if (!connected)
        output->Disconnect(), pin->Disconnect();
    }
    if (connected)
      return S_OK;
    // A candidate that gave no path must not stay behind in the graph; one that did is kept by the
    // return above.
    RemoveFilterLocked(filter.Get());
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::Render(IPin* output) {
  return RenderEx(output, 0, nullptr);
}

HRESULT FilterGraph::RenderEx(IPin* output, DWORD flags, DWORD*) {
  if (output == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  if (DirectionOf(output) != PINDIR_OUTPUT)
    return VFW_E_INVALID_DIRECTION;
  if (PeerOf(output))
    return VFW_E_ALREADY_CONNECTED;
  return RenderLocked(output, (flags & kRenderToExistingRenderers) != 0, 0);
}

// Carries a path on from a filter just connected. A filter without free outputs, such as a
// renderer, ends the path and counts as success. With two free outputs, one rendered gives
// VFW_S_PARTIAL_RENDER and none gives VFW_E_CANNOT_RENDER.
HRESULT FilterGraph::RenderOutputsLocked(IBaseFilter* filter, bool existingOnly, int depth) {
  int outputs = 0, rendered = 0;
  for (const ComPtr<IPin>& pin : PinsOf(filter)) {
    if (DirectionOf(pin.Get()) != PINDIR_OUTPUT || PeerOf(pin.Get()))
      continue;
    ++outputs;
    if (SUCCEEDED(RenderLocked(pin.Get(), existingOnly, depth)))
      ++rendered;
  }
  if (outputs == 0 || rendered == outputs)
    return S_OK;
  return rendered > 0 ? VFW_S_PARTIAL_RENDER : VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::RenderLocked(IPin* output, bool existingOnly, int depth) {
  ComPtr<IBaseFilter> owner = OwnerOf(output);
  // Direct first: a free input of a filter already in the graph.
  std::vector<ComPtr<IBaseFilter>> present;
  // Works on a copy that holds references, because rendering further down may add filters to the
  // graph or remove them while this loop runs. The pin's own filter is left out, so that it is not
  // connected to itself.
  for (const Entry& entry : filters_) {
    if (entry.filter != owner.Get())
      present.emplace_back(entry.filter);
  }
  for (const ComPtr<IBaseFilter>& filter : present) {
    for (const ComPtr<IPin>& pin : PinsOf(filter.Get())) {
      if (DirectionOf(pin.Get()) != PINDIR_INPUT || PeerOf(pin.Get()))
        continue;
      if (SUCCEEDED(ConnectDirectLocked(output, pin.Get(), nullptr))) {
        RenderOutputsLocked(filter.Get(), existingOnly, depth + 1);
        return S_OK;
      }
    }
  }
  // At the depth limit filters already present have still been tried above; only adding new ones
  // stops. Filters passed on the way count towards the depth whether they were added or already
  // there.
  if (existingOnly || depth >= kMaxRenderDepth)
    return VFW_E_CANNOT_RENDER;

  // Then registered filters, by merit.
  for (const Candidate& candidate : CandidatesFor(OfferedTypePairs(output), false)) {
    ComPtr<IBaseFilter> filter = CreateFilter(candidate.clsid);
    if (!filter || FAILED(AddFilter(filter.Get(), candidate.name.c_str())))
      continue;
    bool connected = false;
    for (const ComPtr<IPin>& pin : PinsOf(filter.Get())) {
      if (DirectionOf(pin.Get()) != PINDIR_INPUT || PeerOf(pin.Get()))
        continue;
      if (SUCCEEDED(ConnectDirectLocked(output, pin.Get(), nullptr))) {
        connected = true;
        break;
      }
    }
    // A new filter stays only if its own outputs could be rendered too. VFW_S_PARTIAL_RENDER is a
    // success code, so one rendered output out of several is enough; with none, the next candidate
    // gets its turn.
    if (connected && SUCCEEDED(RenderOutputsLocked(filter.Get(), existingOnly, depth + 1))) {
      return S_OK;
    }
    RemoveFilterLocked(filter.Get());
  }
  return VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::AddSourceFilterLocked(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) {
  const std::u16string path(file);
  // The extension: after the last dot of the last path component.
  size_t slash = path.find_last_of(u"\\/");
  size_t dot = path.find_last_of(u'.');
  // Refuses names without an extension: "clip" has no dot, in "my.dir\clip" the dot lies before
  // the last slash, and "clip." has nothing after it.
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash) ||
      dot + 1 == path.size()) {
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  RegistryKey key;
  // The dot is part of the key name: "movie.avi" looks up "Media Type\Extensions\.avi", whose
  // "Source Filter" value holds the CLSID.
  if (key.Open(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\" + path.substr(dot)) !=
      ERROR_SUCCESS) {
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  auto clsid = GuidFromText(key.GetString(u"Source Filter").value_or(u""));
  if (!clsid)
    return VFW_E_UNKNOWN_FILE_TYPE;
  ComPtr<IBaseFilter> source = CreateFilter(*clsid);
  if (!source)
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  // Asked before the filter joins the graph, so a filter that cannot load files needs no removal.
  ComPtr<IFileSourceFilter> loader =
      QueryAs<IFileSourceFilter>(source.Get(), IID_IFileSourceFilter);
  if (!loader)
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  HRESULT hr = AddFilter(source.Get(), filterName != nullptr ? filterName : file);
  if (FAILED(hr))
    return hr;
  // The filter is already in the graph when it loads the file, so a failed load has to take it out
  // again.
  hr = loader->Load(file, nullptr);
  if (FAILED(hr)) {
    RemoveFilterLocked(source.Get());
    return hr;
  }
  *filter = source.Detach();
  return S_OK;
}

HRESULT FilterGraph::AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) {
  if (file == nullptr || filter == nullptr)
    return E_POINTER;
  *filter = nullptr;
  CAutoLock lock(&graphLock_);
  return AddSourceFilterLocked(file, filterName, filter);
}

HRESULT FilterGraph::RenderFile(LPCWSTR file, LPCWSTR) {
  if (file == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  ComPtr<IBaseFilter> source;
  HRESULT hr = AddSourceFilterLocked(file, nullptr, source.Out());
  if (FAILED(hr))
    return hr;
  int outputs = 0, rendered = 0;
  // Reported if nothing can be rendered: the error of the last pin that failed, or this initial
  // value if the source has no free output. That case is a failure here, while RenderOutputsLocked
  // counts it as success.
  HRESULT failure = VFW_E_CANNOT_RENDER;
  for (const ComPtr<IPin>& pin : PinsOf(source.Get())) {
    if (DirectionOf(pin.Get()) != PINDIR_OUTPUT || PeerOf(pin.Get()))
      continue;
    ++outputs;
    hr = RenderLocked(pin.Get(), false, 0);
    if (SUCCEEDED(hr)) {
      ++rendered;
    } else {
      failure = hr;
    }
  }
  if (outputs > 0 && rendered == outputs)
    return S_OK;
  return rendered > 0 ? VFW_S_PARTIAL_RENDER : failure;
}

}  // namespace tarvilo::graph
