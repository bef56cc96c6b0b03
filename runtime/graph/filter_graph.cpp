// The filter graph manager: its filters, state changes and events.
#include <algorithm>
#include <chrono>
#include <functional>
#include <new>

#include "filter_graph.h"
#include "filter_mapper.h"
#include "graph_pins.h"
#include "list_enumerator.h"
#include "platform/com_ptr.h"
#include "reference_clock.h"
#include "registry_key.h"
#include "renderer.h"

namespace tarvilo::graph {
namespace {

// Keeps a list of uniquely named filters, moves them together between stopped, paused and running,
// and gathers their events into one queue for the application. State changes walk the filters in
// the order of DownstreamFirstLocked; a start from stopped first settles the clock and the number
// of renderers, and RunLocked passes through PauseLocked to get there. Methods ending in Locked
// expect the caller to hold graphLock_, except PushEventLocked, which expects eventLock_. Notify
// feeds both the queue that GetEvent empties and the completion state that WaitForCompletion waits
// for.
constexpr REFERENCE_TIME kRunLead = 10 * MILLISECONDS;  // start a little ahead of now

// Leaves room for the terminating zero within MAX_FILTER_NAME units.
std::u16string Truncated(std::u16string name) {
  if (name.size() > static_cast<size_t>(MAX_FILTER_NAME - 1))
    name.resize(MAX_FILTER_NAME - 1);
  return name;
}

// The raw pointer returned carries its own reference, so it stays valid after the enumerator's
// snapshot is gone.
IBaseFilter* HandOutFilter(const ComPtr<IBaseFilter>& filter) {
  filter->AddRef();
  return filter.Get();
}

using FilterEnumerator =
    ListEnumerator<IEnumFilters, IID_IEnumFilters, IBaseFilter, ComPtr<IBaseFilter>, HandOutFilter>;

}  // namespace

// The event is manual reset and starts unsignalled. If it cannot be created the handle stays null,
// and GetEvent still works through the condition variable.
FilterGraph::FilterGraph(LPUNKNOWN outer)
    : CUnknown("filter graph", outer), eventHandle_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

FilterGraph::~FilterGraph() {
  {
    CAutoLock lock(&graphLock_);
    StopLocked();
    // Connections hold references both ways: break them, or the filters never go.
    for (const Entry& entry : filters_)
      DisconnectAllPins(entry.filter);
    // A second loop, so that no filter is released while another is still connected to it.
    // JoinFilterGraph with null makes the filter forget its uncounted pointer to this graph and
    // therefore comes before Release.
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

// Each cast picks the most derived interface, whose method table begins with those of its bases:
// one IFilterGraph2 pointer thus also serves as IGraphBuilder and IFilterGraph.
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
  if (riid == IID_IMediaFilter || riid == IID_IPersist)
    return GetInterface(static_cast<IMediaFilter*>(this), object);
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
  // Tries the plain name first, then numbered ones. A renamed filter is still added, but the
  // caller learns of it through the success code VFW_S_DUPLICATE_NAME.
  for (int suffix = 1; taken(unique); ++suffix) {
    if (suffix > 9999)
      return VFW_E_DUPLICATE_NAME;
    // Fills the four digits from the right: suffix 12 puts 2 at index 4, 1 at index 3 and zeros
    // before them, so "Source" becomes "Source 0012". The base is shortened by these five units,
    // or truncation would cut the digits off a long name and the candidates would never differ.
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
  // The graph takes its reference only after the filter has accepted the join, so a refusal leaves
  // nothing to undo.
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
  // The filter is stopped before its pins are disconnected, because connections are not meant to
  // change while data streams through them.
  if (state_ != State_Stopped)
    filter->Stop();
  DisconnectAllPins(filter);
  filter->JoinFilterGraph(nullptr, nullptr);
  // Off the list before a new clock is sought, so that EnsureClockLocked cannot pick this filter's
  // clock again.
  filters_.erase(it);
  // A clock that leaves with its filter is chosen anew.
  ComPtr<IReferenceClock> own = QueryAs<IReferenceClock>(filter, IID_IReferenceClock);
  // This may be the filter's last reference, which is why its clock was queried beforehand.
  filter->Release();
  if (own && own.Get() == clock_ && !clockChosen_) {
    // Letting go first means that if no replacement can be made, the graph ends up without a clock
    // instead of with the removed filter's.
    UseClockLocked(nullptr);
    EnsureClockLocked();
  }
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
  // The enumerator works on its own referenced copy, so filters added or removed later neither
  // show up in it nor invalidate it.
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
    // An exact comparison with the stored name: a filter that AddFilter renamed to "Source 0001"
    // is found here under that name only.
    if (entry.name == name) {
      *filter = entry.filter;
      entry.filter->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// ---- State -----------------------------------------------------------------------------

std::vector<IBaseFilter*> FilterGraph::DownstreamFirstLocked() const {
  // A depth-first walk that appends a filter after those its outputs feed: source, decoder and
  // renderer in a chain come out as renderer, decoder, source, whatever order they were added in.
  // The pointers carry no reference and rely on filters_ while graphLock_ is held.
  std::vector<IBaseFilter*> order;
  std::vector<IBaseFilter*> visiting;
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* filter) {
    if (std::find(order.begin(), order.end(), filter) != order.end())
      return;
    // Still being visited further up the call chain: returning here keeps a loop of connections
    // from recursing forever.
    if (std::find(visiting.begin(), visiting.end(), filter) != visiting.end())
      return;
    visiting.push_back(filter);
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
      if (DirectionOf(pin.Get()) != PINDIR_OUTPUT)
        continue;
      if (ComPtr<IPin> peer = PeerOf(pin.Get())) {
        ComPtr<IBaseFilter> next = OwnerOf(peer.Get());
        // A peer outside this graph is not followed, since its state is not this graph's to
        // change.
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
      // Detach passes the reference on to the list, so the caller has to release each entry. A
      // renderer with two connected inputs can contribute two.
      if (seeking)
        seekers.push_back(seeking.Detach());
    }
  }
  return seekers;
}

void FilterGraph::UseClockLocked(IReferenceClock* clock) {
  // An unchanged clock must also leave systemClock_ as it is, which the code below would clear.
  if (clock == clock_)
    return;
  if (clock != nullptr)
    clock->AddRef();
  if (clock_ != nullptr)
    clock_->Release();
  clock_ = clock;
  systemClock_ = false;
  for (const Entry& entry : filters_)
    entry.filter->SetSyncSource(clock_);
}

// The default clock: a renderer's (the sound device that the pictures follow), else any
// filter's, else the system clock; chosen again at each start from stopped, so that a clock
// filter added later takes over.
void FilterGraph::EnsureClockLocked() {
  if (clockChosen_)
    return;
  ComPtr<IReferenceClock> found;
  for (int pass = 0; pass < 2 && !found; ++pass) {
    for (const Entry& entry : filters_) {
      if (pass == 0 && !IsRenderer(entry.filter))
        continue;
      found = QueryAs<IReferenceClock>(entry.filter, IID_IReferenceClock);
      if (found)
        break;
    }
  }
  if (found) {
    UseClockLocked(found.Get());
    return;
  }
  // Keeps the system clock of an earlier start. The null test matters because the flag is set
  // below even if the query gave nothing, and then another attempt is due.
  if (clock_ != nullptr && systemClock_)
    return;
  auto* clock = new (std::nothrow) SystemClock(nullptr);
  if (clock == nullptr)
    return;
  // A new CUnknown object starts with a count of zero. This temporary reference keeps it alive
  // during the query; after the release it lives on through made, or is freed if the query failed.
  clock->NonDelegatingAddRef();
  ComPtr<IReferenceClock> made = QueryAs<IReferenceClock>(clock, IID_IReferenceClock);
  clock->NonDelegatingRelease();
  UseClockLocked(made.Get());
  systemClock_ = true;
}

HRESULT FilterGraph::SetDefaultSyncSource() {
  CAutoLock lock(&graphLock_);
  clockChosen_ = false;
  EnsureClockLocked();
  return clock_ != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterGraph::SetSyncSource(IReferenceClock* clock) {
  CAutoLock lock(&graphLock_);
  // Set for a null clock too, so that the next start does not choose one against the caller's
  // wish.
  clockChosen_ = true;
  UseClockLocked(clock);
  return S_OK;
}

HRESULT FilterGraph::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  *clock = clock_;
  if (clock_ != nullptr)
    clock_->AddRef();
  return S_OK;
}

HRESULT FilterGraph::GetClassID(CLSID* clsid) {
  if (clsid == nullptr)
    return E_POINTER;
  *clsid = CLSID_FilterGraph;
  return S_OK;
}

HRESULT FilterGraph::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr)
    return E_POINTER;
  *state = state_.load();
  return S_OK;
}

REFERENCE_TIME FilterGraph::ClockTimeLocked() const {
  REFERENCE_TIME now = 0;
  // Without a usable clock the monotonic time stands in, so stream time still advances.
  if (clock_ == nullptr || FAILED(clock_->GetTime(&now)))
    now = MonotonicTime100ns();
  return now;
}

void FilterGraph::ResetCompletion(int renderers) {
  // Streaming threads reach these fields through Notify without graphLock_. Events already queued
  // are left for GetEvent.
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
    // Done before any filter pauses, as a streaming thread may report its end as soon as its
    // filter starts.
    ResetCompletion(renderers);
    pausedStreamTime_ = 0;
  } else if (state_ == State_Running) {
    // With the clock at 5000 ms, a first run sets runStart_ to 5010; a pause at 7010 stores 2000.
    // Running again at 9000 gives 9000 + 10 - 2000 = 7010, so stream time 2000 falls at 9010.
    // Pausing while already paused takes neither branch and keeps the stored time.
    pausedStreamTime_ = ClockTimeLocked() - runStart_;
  }
  for (IBaseFilter* filter : order) {
    HRESULT hr = filter->Pause();
    if (FAILED(hr)) {
      // Filters earlier in the order are already paused: stopping them all keeps the graph in one
      // state.
      StopLocked();
      return hr;
    }
  }
  state_ = State_Paused;
  return S_OK;
}

HRESULT FilterGraph::RunLocked() {
  // Running again must not move runStart_, or stream time would jump.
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
    // A failure does not end the loop: the remaining filters are still stopped, and the first
    // error is what the caller gets.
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

// Ignores the timeout and takes no graphLock_, so it returns at once even during a state change.
// state_ is updated only after the filters have been called.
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

// ---- Events ----------------------------------------------------------------------------

void FilterGraph::PushEventLocked(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // The handle stays signalled until GetEvent removes the last event.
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
    // The set is keyed by param2, so a renderer that reports twice counts once. With two renderers
    // the first report leaves the size at 1 and sends nothing; the second reaches 2 and sends the
    // event.
    if (!completeSent_ && static_cast<int>(renderersComplete_.size()) >= renderersExpected_) {
      completeSent_ = true;
      PushEventLocked(EC_COMPLETE, S_OK, 0);
      // Set after the waiters were notified, yet they cannot miss it: they need eventLock_, still
      // held here, to look. An abort recorded earlier stays the result.
      if (!hasCompletion_) {
        hasCompletion_ = true;
        completionCode_ = EC_COMPLETE;
      }
    }
    return S_OK;
  }
  if (eventCode == kEcRendererRewound) {
    // That renderer streams again: the graph is complete again once it ends once more.
    renderersComplete_.erase(param2);
    // Only a completion by EC_COMPLETE is withdrawn; an abort stands. An EC_COMPLETE already in
    // the queue remains there.
    if (completeSent_ && hasCompletion_ && completionCode_ == EC_COMPLETE) {
      completeSent_ = false;
      hasCompletion_ = false;
      completionCode_ = 0;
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
  // A negative time, such as INFINITE seen as a LONG, waits without limit; zero only tests the
  // condition. The predicate also guards against spurious wakeups.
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
  // Reset under eventLock_, so that it cannot wipe out the signal of an event being pushed at the
  // same moment.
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
  // A recorded completion can still be read after the graph has stopped, until the next start from
  // stopped clears it. Reading it consumes nothing: the event itself stays queued for GetEvent.
  if (!hasCompletion_ && state_ != State_Running)
    return VFW_E_WRONG_STATE;
  if (!WaitFor(eventChanged_, lock, milliseconds, [&] { return hasCompletion_; })) {
    return E_ABORT;
  }
  *eventCode = completionCode_;
  return S_OK;
}

HRESULT FilterGraph::GetEventHandle(OAEVENT* event) {
  // The caller gets the graph's own handle, not a duplicate, and must not close it; the destructor
  // does.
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
