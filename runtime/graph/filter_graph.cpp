#include "filter_graph.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <new>

#include "com_ptr.h"
#include "filter_mapper.h"
#include "reference_clock.h"
#include "registry_key.h"
#include "renderer.h"

namespace tarvilo::graph {
namespace {

constexpr int kMaxRenderDepth = 4;                      // filters a Render or Connect may chain
constexpr size_t kMaxOfferedTypes = 32;                 // media types of a pin that Render looks at
constexpr REFERENCE_TIME kRunLead = 10 * MILLISECONDS;  // start a little ahead of now
constexpr DWORD kRenderToExistingRenderers = 1;         // RenderEx flag

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> enumerator;
  if (FAILED(filter->EnumPins(enumerator.Out())) || !enumerator)
    return pins;
  for (;;) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    if (enumerator->Next(1, &pin, &fetched) != S_OK || fetched != 1 || pin == nullptr)
      break;
    pins.emplace_back(pin, false);
    if (pins.size() > 1024)
      break;  // a filter that never ends its list
  }
  return pins;
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION direction = PINDIR_INPUT;
  pin->QueryDirection(&direction);
  return direction;
}

ComPtr<IPin> PeerOf(IPin* pin) {
  ComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(peer.Out())))
    peer.Reset();
  return peer;
}

ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info)))
    return {};
  return ComPtr<IBaseFilter>(info.pFilter, false);
}

void DisconnectAllPins(IBaseFilter* filter) {
  for (const ComPtr<IPin>& pin : PinsOf(filter)) {
    if (ComPtr<IPin> peer = PeerOf(pin.Get()))
      peer->Disconnect();
    pin->Disconnect();
  }
}

bool IsRenderer(IBaseFilter* filter) {
  bool input = false, output = false;
  for (const ComPtr<IPin>& pin : PinsOf(filter)) {
    if (!PeerOf(pin.Get()))
      continue;
    (DirectionOf(pin.Get()) == PINDIR_INPUT ? input : output) = true;
  }
  return input && !output;
}

ComPtr<IBaseFilter> CreateFilter(const CLSID& clsid) {
  HRESULT hr = S_OK;
  CUnknown* builtIn = nullptr;
  if (clsid == CLSID_VideoRenderer)
    builtIn = RendererFilter::CreateVideo(nullptr, &hr);
  if (clsid == CLSID_AudioRender)
    builtIn = RendererFilter::CreateAudio(nullptr, &hr);
  ComPtr<IBaseFilter> filter;
  if (builtIn != nullptr) {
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
  HRESULT hr = mapper->EnumMatchingFilters(monikers.Out(), 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE,
                                           static_cast<DWORD>(pairs.size() / 2),
                                           pairs.empty() ? nullptr : pairs.data(), nullptr, nullptr,
                                           FALSE, needOutput, 0, nullptr, nullptr, nullptr);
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

std::u16string Truncated(std::u16string name) {
  if (name.size() > static_cast<size_t>(MAX_FILTER_NAME - 1))
    name.resize(MAX_FILTER_NAME - 1);
  return name;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FilterEnumerator final : public IEnumFilters {
 public:
  explicit FilterEnumerator(std::vector<ComPtr<IBaseFilter>> filters, size_t position = 0)
      : filters_(std::move(filters)), position_(position) {}
  virtual ~FilterEnumerator() = default;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumFilters) {
      *object = static_cast<IEnumFilters*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    LONG count = --refs_;
    if (count == 0)
      delete this;
    return static_cast<ULONG>(count);
  }
  HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
    if (filters == nullptr)
      return E_POINTER;
    if (fetched == nullptr && count > 1)
      return E_INVALIDARG;
    ULONG got = 0;
    while (got < count && position_ < filters_.size()) {
      IBaseFilter* filter = filters_[position_++].Get();
      filter->AddRef();
      filters[got++] = filter;
    }
    if (fetched != nullptr)
      *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    size_t left = filters_.size() - position_;
    position_ += std::min<size_t>(left, count);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFilters** clone) override {
    if (clone == nullptr)
      return E_POINTER;
    auto* copy = new (std::nothrow) FilterEnumerator(filters_, position_);
    *clone = copy;
    if (copy == nullptr)
      return E_OUTOFMEMORY;
    copy->AddRef();
    return S_OK;
  }

 private:
  const std::vector<ComPtr<IBaseFilter>> filters_;
  size_t position_;
  std::atomic<LONG> refs_{0};
};
#pragma GCC diagnostic pop

}  // namespace

FilterGraph::FilterGraph(LPUNKNOWN outer)
    : CUnknown("filter graph", outer), eventHandle_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

FilterGraph::~FilterGraph() {
  {
    CAutoLock lock(&graphLock_);
    StopLocked();
    // Connections hold references both ways: break them, or the filters never go.
    for (const Entry& entry : filters_)
      DisconnectAllPins(entry.filter);
    for (const Entry& entry : filters_) {
      entry.filter->JoinFilterGraph(nullptr, nullptr);
      entry.filter->Release();
    }
    filters_.clear();
    if (clock_ != nullptr)
      clock_->Release();
    clock_ = nullptr;
  }
  if (eventHandle_ != nullptr)
    CloseHandle(eventHandle_);
}

CUnknown* FilterGraph::CreateInstance(LPUNKNOWN outer, HRESULT*) {
  return new (std::nothrow) FilterGraph(outer);
}

HRESULT FilterGraph::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  if (riid == IID_IFilterGraph || riid == IID_IGraphBuilder || riid == IID_IFilterGraph2) {
    return GetInterface(static_cast<IFilterGraph2*>(this), object);
  }
  if (riid == IID_IMediaControl)
    return GetInterface(static_cast<IMediaControl*>(this), object);
  if (riid == IID_IMediaSeeking)
    return GetInterface(static_cast<IMediaSeeking*>(this), object);
  if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) {
    return GetInterface(static_cast<IMediaEventEx*>(this), object);
  }
  if (riid == IID_IMediaEventSink) {
    return GetInterface(static_cast<IMediaEventSink*>(this), object);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// ---- Filters ---------------------------------------------------------------------------

bool FilterGraph::InGraphLocked(IBaseFilter* filter) const {
  for (const Entry& entry : filters_) {
    if (entry.filter == filter)
      return true;
  }
  return false;
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (filter == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  if (InGraphLocked(filter))
    return E_INVALIDARG;
  const std::u16string base = Truncated(name != nullptr && name[0] != 0 ? name : u"Filter");
  std::u16string unique = base;
  HRESULT result = S_OK;
  auto taken = [&](const std::u16string& candidate) {
    for (const Entry& entry : filters_) {
      if (entry.name == candidate)
        return true;
    }
    return false;
  };
  for (int suffix = 1; taken(unique); ++suffix) {
    if (suffix > 9999)
      return VFW_E_DUPLICATE_NAME;
    std::u16string digits = u" 0000";
    for (int i = 4, value = suffix; i >= 1; --i, value /= 10) {
      digits[static_cast<size_t>(i)] = static_cast<char16_t>(u'0' + value % 10);
    }
    unique = Truncated(base.substr(0, MAX_FILTER_NAME - 1 - digits.size()) + digits);
    result = VFW_S_DUPLICATE_NAME;
  }
  HRESULT hr = filter->JoinFilterGraph(static_cast<IFilterGraph2*>(this), unique.c_str());
  if (FAILED(hr))
    return hr;
  filter->AddRef();
  filters_.push_back({filter, unique});
  if (clock_ != nullptr)
    filter->SetSyncSource(clock_);
  return result;
}

void FilterGraph::RemoveFilterLocked(IBaseFilter* filter) {
  auto it = std::find_if(filters_.begin(), filters_.end(),
                         [&](const Entry& entry) { return entry.filter == filter; });
  if (it == filters_.end())
    return;
  if (state_ != State_Stopped)
    filter->Stop();
  DisconnectAllPins(filter);
  filter->JoinFilterGraph(nullptr, nullptr);
  filters_.erase(it);
  filter->Release();
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (filter == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  if (!InGraphLocked(filter))
    return VFW_E_NOT_FOUND;
  RemoveFilterLocked(filter);
  return S_OK;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** filters) {
  if (filters == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  std::vector<ComPtr<IBaseFilter>> snapshot;
  for (const Entry& entry : filters_)
    snapshot.emplace_back(entry.filter);
  auto* enumerator = new (std::nothrow) FilterEnumerator(std::move(snapshot));
  *filters = enumerator;
  if (enumerator == nullptr)
    return E_OUTOFMEMORY;
  enumerator->AddRef();
  return S_OK;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (filter == nullptr)
    return E_POINTER;
  *filter = nullptr;
  if (name == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  for (const Entry& entry : filters_) {
    if (entry.name == name) {
      *filter = entry.filter;
      entry.filter->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// ---- Connections -----------------------------------------------------------------------

HRESULT FilterGraph::ConnectDirectLocked(IPin* output, IPin* input,
                                         const AM_MEDIA_TYPE* mediaType) {
  if (output == nullptr || input == nullptr)
    return E_POINTER;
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
  ComPtr<IPin> peer = PeerOf(pin);
  if (!peer)
    return VFW_E_NOT_CONNECTED;
  ComPtr<IPin> output(pin), input = peer;
  if (DirectionOf(pin) == PINDIR_INPUT)
    std::swap(output, input);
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

HRESULT FilterGraph::ConnectLocked(IPin* output, IPin* input, int depth) {
  HRESULT hr = ConnectDirectLocked(output, input, nullptr);
  if (SUCCEEDED(hr) || hr == VFW_E_NOT_STOPPED || hr == VFW_E_NOT_IN_GRAPH ||
      hr == VFW_E_INVALID_DIRECTION || hr == VFW_E_ALREADY_CONNECTED) {
    return hr;
  }
  if (depth >= kMaxRenderDepth)
    return VFW_E_CANNOT_CONNECT;
  // Through a registered filter that takes the output's type and has outputs of its own.
  for (const Candidate& candidate : CandidatesFor(OfferedTypePairs(output), true)) {
    ComPtr<IBaseFilter> filter = CreateFilter(candidate.clsid);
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
      if (!connected)
        output->Disconnect(), pin->Disconnect();
    }
    if (connected)
      return S_OK;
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
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash) ||
      dot + 1 == path.size()) {
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  RegistryKey key;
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
  ComPtr<IFileSourceFilter> loader =
      QueryAs<IFileSourceFilter>(source.Get(), IID_IFileSourceFilter);
  if (!loader)
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  HRESULT hr = AddFilter(source.Get(), filterName != nullptr ? filterName : file);
  if (FAILED(hr))
    return hr;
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

// ---- State -----------------------------------------------------------------------------

std::vector<IBaseFilter*> FilterGraph::DownstreamFirstLocked() const {
  std::vector<IBaseFilter*> order;
  std::vector<IBaseFilter*> visiting;
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* filter) {
    if (std::find(order.begin(), order.end(), filter) != order.end())
      return;
    if (std::find(visiting.begin(), visiting.end(), filter) != visiting.end())
      return;
    visiting.push_back(filter);
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
      if (DirectionOf(pin.Get()) != PINDIR_OUTPUT)
        continue;
      if (ComPtr<IPin> peer = PeerOf(pin.Get())) {
        ComPtr<IBaseFilter> next = OwnerOf(peer.Get());
        if (next && InGraphLocked(next.Get()))
          visit(next.Get());
      }
    }
    order.push_back(filter);
  };
  for (const Entry& entry : filters_)
    visit(entry.filter);
  return order;
}

std::vector<IMediaSeeking*> FilterGraph::SeekersLocked() const {
  std::vector<IMediaSeeking*> seekers;
  for (const Entry& entry : filters_) {
    if (!IsRenderer(entry.filter))
      continue;
    for (const ComPtr<IPin>& pin : PinsOf(entry.filter)) {
      if (DirectionOf(pin.Get()) != PINDIR_INPUT)
        continue;
      ComPtr<IPin> upstream = PeerOf(pin.Get());
      if (!upstream)
        continue;
      ComPtr<IMediaSeeking> seeking = QueryAs<IMediaSeeking>(upstream.Get(), IID_IMediaSeeking);
      if (seeking)
        seekers.push_back(seeking.Detach());
    }
  }
  return seekers;
}

void FilterGraph::EnsureClockLocked() {
  if (clock_ != nullptr)
    return;
  auto* clock = new (std::nothrow) SystemClock(nullptr);
  if (clock == nullptr)
    return;
  clock->NonDelegatingAddRef();
  clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock_));
  clock->NonDelegatingRelease();
  for (const Entry& entry : filters_)
    entry.filter->SetSyncSource(clock_);
}

HRESULT FilterGraph::SetDefaultSyncSource() {
  CAutoLock lock(&graphLock_);
  EnsureClockLocked();
  return clock_ != nullptr ? S_OK : E_OUTOFMEMORY;
}

REFERENCE_TIME FilterGraph::ClockTimeLocked() const {
  REFERENCE_TIME now = 0;
  if (clock_ == nullptr || FAILED(clock_->GetTime(&now)))
    now = MonotonicTime100ns();
  return now;
}

void FilterGraph::ResetCompletion(int renderers) {
  std::lock_guard lock(eventLock_);
  renderersExpected_ = renderers;
  renderersComplete_.clear();
  completeSent_ = false;
  hasCompletion_ = false;
  completionCode_ = 0;
}

HRESULT FilterGraph::PauseLocked() {
  const std::vector<IBaseFilter*> order = DownstreamFirstLocked();
  if (state_ == State_Stopped) {
    EnsureClockLocked();
    int renderers = 0;
    for (IBaseFilter* filter : order)
      renderers += IsRenderer(filter) ? 1 : 0;
    ResetCompletion(renderers);
    pausedStreamTime_ = 0;
  } else if (state_ == State_Running) {
    pausedStreamTime_ = ClockTimeLocked() - runStart_;
  }
  for (IBaseFilter* filter : order) {
    HRESULT hr = filter->Pause();
    if (FAILED(hr)) {
      StopLocked();
      return hr;
    }
  }
  state_ = State_Paused;
  return S_OK;
}

HRESULT FilterGraph::RunLocked() {
  if (state_ == State_Running)
    return S_OK;
  if (state_ == State_Stopped) {
    HRESULT hr = PauseLocked();
    if (FAILED(hr))
      return hr;
  }
  // Stream time goes on from where the pause left it.
  runStart_ = ClockTimeLocked() + kRunLead - pausedStreamTime_;
  for (IBaseFilter* filter : DownstreamFirstLocked()) {
    HRESULT hr = filter->Run(runStart_);
    if (FAILED(hr)) {
      StopLocked();
      return hr;
    }
  }
  state_ = State_Running;
  return S_OK;
}

HRESULT FilterGraph::StopLocked() {
  HRESULT result = S_OK;
  for (IBaseFilter* filter : DownstreamFirstLocked()) {
    HRESULT hr = filter->Stop();
    if (FAILED(hr) && SUCCEEDED(result))
      result = hr;
  }
  state_ = State_Stopped;
  pausedStreamTime_ = 0;
  return result;
}

HRESULT FilterGraph::Run() {
  CAutoLock lock(&graphLock_);
  return RunLocked();
}

HRESULT FilterGraph::Pause() {
  CAutoLock lock(&graphLock_);
  return PauseLocked();
}

HRESULT FilterGraph::Stop() {
  CAutoLock lock(&graphLock_);
  return StopLocked();
}

HRESULT FilterGraph::GetState(LONG, OAFilterState* state) {
  if (state == nullptr)
    return E_POINTER;
  *state = state_.load();
  return S_OK;
}

HRESULT FilterGraph::GetTypeInfoCount(UINT* count) {
  if (count == nullptr)
    return E_POINTER;
  *count = 0;
  return S_OK;
}

// ---- Seeking ---------------------------------------------------------------------------

namespace {

// Calls each seeker and releases it; the first failure, else the first answer.
HRESULT ForEachSeeker(std::vector<IMediaSeeking*> seekers,
                      const std::function<HRESULT(IMediaSeeking*)>& call) {
  HRESULT result = seekers.empty() ? E_NOTIMPL : S_OK;
  bool first = true;
  for (IMediaSeeking* seeking : seekers) {
    HRESULT hr = call(seeking);
    if (first || (FAILED(hr) && SUCCEEDED(result)))
      result = hr;
    first = false;
    seeking->Release();
  }
  return result;
}

}  // namespace

HRESULT FilterGraph::GetCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  DWORD all = ~DWORD{0};
  HRESULT hr = ForEachSeeker(SeekersLocked(), [&](IMediaSeeking* seeking) {
    DWORD caps = 0;
    HRESULT result = seeking->GetCapabilities(&caps);
    if (SUCCEEDED(result))
      all &= caps;
    return result;
  });
  *capabilities = SUCCEEDED(hr) ? all : 0;
  return hr;
}

HRESULT FilterGraph::CheckCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr)
    return E_POINTER;
  DWORD have = 0;
  HRESULT hr = GetCapabilities(&have);
  if (FAILED(hr))
    return hr;
  DWORD asked = *capabilities;
  *capabilities &= have;
  if (*capabilities == asked)
    return S_OK;
  return *capabilities != 0 ? S_FALSE : E_FAIL;
}

HRESULT FilterGraph::IsFormatSupported(const GUID* format) {
  if (format == nullptr)
    return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT FilterGraph::QueryPreferredFormat(GUID* format) {
  if (format == nullptr)
    return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT FilterGraph::GetTimeFormat(GUID* format) {
  return QueryPreferredFormat(format);
}

HRESULT FilterGraph::IsUsingTimeFormat(const GUID* format) {
  return IsFormatSupported(format);
}

HRESULT FilterGraph::SetTimeFormat(const GUID* format) {
  if (format == nullptr)
    return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT FilterGraph::GetDuration(LONGLONG* duration) {
  if (duration == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  LONGLONG longest = 0;
  HRESULT hr = ForEachSeeker(SeekersLocked(), [&](IMediaSeeking* seeking) {
    LONGLONG value = 0;
    HRESULT result = seeking->GetDuration(&value);
    if (SUCCEEDED(result))
      longest = std::max(longest, value);
    return result;
  });
  *duration = longest;
  return hr;
}

HRESULT FilterGraph::GetStopPosition(LONGLONG* stop) {
  if (stop == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  LONGLONG latest = 0;
  HRESULT hr = ForEachSeeker(SeekersLocked(), [&](IMediaSeeking* seeking) {
    LONGLONG value = 0;
    HRESULT result = seeking->GetStopPosition(&value);
    if (SUCCEEDED(result))
      latest = std::max(latest, value);
    return result;
  });
  *stop = latest;
  return hr;
}

HRESULT FilterGraph::GetCurrentPosition(LONGLONG* current) {
  if (current == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  REFERENCE_TIME streamTime =
      state_ == State_Running ? ClockTimeLocked() - runStart_ : pausedStreamTime_;
  if (__builtin_add_overflow(positionBase_, std::max<REFERENCE_TIME>(streamTime, 0), current)) {
    *current = MAX_TIME;
  }
  return S_OK;
}

HRESULT FilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                       const GUID* sourceFormat) {
  if (target == nullptr)
    return E_POINTER;
  if ((targetFormat != nullptr && *targetFormat != TIME_FORMAT_MEDIA_TIME) ||
      (sourceFormat != nullptr && *sourceFormat != TIME_FORMAT_MEDIA_TIME)) {
    return E_INVALIDARG;
  }
  *target = source;
  return S_OK;
}

HRESULT FilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                  DWORD stopFlags) {
  CAutoLock lock(&graphLock_);
  const bool wasRunning = state_ == State_Running;
  // A running graph pauses while its streams move, then runs on from stream time 0.
  if (wasRunning) {
    HRESULT hr = PauseLocked();
    if (FAILED(hr))
      return hr;
  }
  HRESULT hr = ForEachSeeker(SeekersLocked(), [&](IMediaSeeking* seeking) {
    LONGLONG start = current != nullptr ? *current : 0;
    LONGLONG end = stop != nullptr ? *stop : 0;
    return seeking->SetPositions(current != nullptr ? &start : nullptr, currentFlags,
                                 stop != nullptr ? &end : nullptr, stopFlags);
  });
  if ((currentFlags & AM_SEEKING_PositioningBitsMask) != 0) {
    if (SUCCEEDED(hr)) {
      ComPtr<IMediaSeeking> first;
      std::vector<IMediaSeeking*> seekers = SeekersLocked();
      LONGLONG start = 0;
      if (!seekers.empty())
        seekers.front()->GetPositions(&start, nullptr);
      for (IMediaSeeking* seeking : seekers)
        seeking->Release();
      positionBase_ = start;
    }
    pausedStreamTime_ = 0;
    int renderers = 0;
    for (const Entry& entry : filters_)
      renderers += IsRenderer(entry.filter) ? 1 : 0;
    ResetCompletion(renderers);
  }
  if (wasRunning) {
    HRESULT run = RunLocked();
    if (FAILED(run) && SUCCEEDED(hr))
      hr = run;
  }
  return hr;
}

HRESULT FilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current != nullptr) {
    HRESULT hr = GetCurrentPosition(current);
    if (FAILED(hr))
      return hr;
  }
  if (stop != nullptr)
    return GetStopPosition(stop);
  return S_OK;
}

HRESULT FilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  CAutoLock lock(&graphLock_);
  if (earliest != nullptr)
    *earliest = 0;
  LONGLONG longest = 0;
  HRESULT hr = ForEachSeeker(SeekersLocked(), [&](IMediaSeeking* seeking) {
    LONGLONG low = 0, high = 0;
    HRESULT result = seeking->GetAvailable(&low, &high);
    if (SUCCEEDED(result))
      longest = std::max(longest, high);
    return result;
  });
  if (latest != nullptr)
    *latest = longest;
  return hr;
}

HRESULT FilterGraph::SetRate(double rate) {
  CAutoLock lock(&graphLock_);
  return ForEachSeeker(SeekersLocked(),
                       [&](IMediaSeeking* seeking) { return seeking->SetRate(rate); });
}

HRESULT FilterGraph::GetRate(double* rate) {
  if (rate == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  *rate = 1.0;
  std::vector<IMediaSeeking*> seekers = SeekersLocked();
  HRESULT hr = seekers.empty() ? S_OK : seekers.front()->GetRate(rate);
  for (IMediaSeeking* seeking : seekers)
    seeking->Release();
  return hr;
}

HRESULT FilterGraph::GetPreroll(LONGLONG* preroll) {
  if (preroll == nullptr)
    return E_POINTER;
  *preroll = 0;
  return S_OK;
}

// ---- Events ----------------------------------------------------------------------------

void FilterGraph::PushEventLocked(LONG code, LONG_PTR param1, LONG_PTR param2) {
  events_.push_back({code, param1, param2});
  if (eventHandle_ != nullptr)
    SetEvent(eventHandle_);
  eventChanged_.notify_all();
}

HRESULT FilterGraph::Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2) {
  std::lock_guard lock(eventLock_);
  if (eventCode == EC_COMPLETE) {
    // One EC_COMPLETE for the application, once every renderer has finished.
    renderersComplete_.insert(param2);
    if (!completeSent_ && static_cast<int>(renderersComplete_.size()) >= renderersExpected_) {
      completeSent_ = true;
      PushEventLocked(EC_COMPLETE, S_OK, 0);
      if (!hasCompletion_) {
        hasCompletion_ = true;
        completionCode_ = EC_COMPLETE;
      }
    }
    return S_OK;
  }
  PushEventLocked(eventCode, param1, param2);
  if ((eventCode == EC_ERRORABORT || eventCode == EC_USERABORT) && !hasCompletion_) {
    hasCompletion_ = true;
    completionCode_ = eventCode;
  }
  return S_OK;
}

namespace {

template <typename Predicate>
bool WaitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
             LONG milliseconds, Predicate ready) {
  if (milliseconds < 0) {
    changed.wait(lock, ready);
    return true;
  }
  return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}

}  // namespace

HRESULT FilterGraph::GetEvent(LONG* eventCode, LONG_PTR* param1, LONG_PTR* param2,
                              LONG milliseconds) {
  if (eventCode == nullptr || param1 == nullptr || param2 == nullptr)
    return E_POINTER;
  std::unique_lock lock(eventLock_);
  if (!WaitFor(eventChanged_, lock, milliseconds, [&] { return !events_.empty(); })) {
    *eventCode = 0;
    *param1 = *param2 = 0;
    return E_ABORT;
  }
  Event event = events_.front();
  events_.pop_front();
  if (events_.empty() && eventHandle_ != nullptr)
    ResetEvent(eventHandle_);
  *eventCode = event.code;
  *param1 = event.param1;
  *param2 = event.param2;
  return S_OK;
}

HRESULT FilterGraph::WaitForCompletion(LONG milliseconds, LONG* eventCode) {
  if (eventCode == nullptr)
    return E_POINTER;
  *eventCode = 0;
  std::unique_lock lock(eventLock_);
  if (!hasCompletion_ && state_ != State_Running)
    return VFW_E_WRONG_STATE;
  if (!WaitFor(eventChanged_, lock, milliseconds, [&] { return hasCompletion_; })) {
    return E_ABORT;
  }
  *eventCode = completionCode_;
  return S_OK;
}

HRESULT FilterGraph::GetEventHandle(OAEVENT* event) {
  if (event == nullptr)
    return E_POINTER;
  *event = reinterpret_cast<OAEVENT>(eventHandle_);
  return S_OK;
}

HRESULT FilterGraph::SetNotifyFlags(LONG flags) {
  std::lock_guard lock(eventLock_);
  notifyFlags_ = flags;
  return S_OK;
}

HRESULT FilterGraph::GetNotifyFlags(LONG* flags) {
  if (flags == nullptr)
    return E_POINTER;
  std::lock_guard lock(eventLock_);
  *flags = notifyFlags_;
  return S_OK;
}

}  // namespace tarvilo::graph
