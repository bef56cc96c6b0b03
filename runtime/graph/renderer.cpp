/*
 * Takes video or sound samples on one input pin and hands each to a sink when the graph's clock
 * says it is due. The pin checks media types and settles the allocator, then forwards samples,
 * flushes and the end of the stream to the filter. Three locks divide the work: the filter lock
 * covers state changes and connections, receiveLock_ is held for the whole of a sample or end of
 * stream, and stateLock_ guards the mode and flags that a waiting sample watches. Stop and
 * BeginFlush change those flags first and wake the waiter, and only then is receiveLock_ waited
 * for.
 */
#include "renderer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "memory_allocator.h"

namespace tarvilo::graph {
namespace {

// The list that applies when the configuration names no subtypes.
const GUID kSixVideoSubtypes[] = {MEDIASUBTYPE_YUY2,  MEDIASUBTYPE_YV12,   MEDIASUBTYPE_RGB24,
                                  MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB565, MEDIASUBTYPE_RGB555};

bool IsRgb(const GUID& subtype) {
  return subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32 ||
         subtype == MEDIASUBTYPE_RGB565 || subtype == MEDIASUBTYPE_RGB555;
}

// The largest picture a renderer takes: a check on sizes that come from a peer.
constexpr LONG kMaxDimension = 16384;

// The wave-format subtype of raw AAC (tag 0x00FF) and the FOURCC subtype of 'samr'.
constexpr GUID kSubtypeRawAac = WaveFormatSubtype(WAVE_FORMAT_RAW_AAC1);
constexpr GUID kSubtypeAmr = FourCCSubtype(MAKEFOURCC('s', 'a', 'm', 'r'));

// Sound as a source delivers it: PCM, or when the renderer takes them raw AAC with its
// configuration bytes and AMR.
HRESULT CheckAudioType(const CMediaType& type, bool acceptCompressed) {
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx ||
      type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX)) {
    return E_INVALIDARG;
  }
  WAVEFORMATEX wave;
  // Copied out because the format block is plain bytes with no promised alignment for the
  // structure. The size test above must come first.
  std::memcpy(&wave, type.pbFormat, sizeof wave);
  if (wave.nChannels == 0 || wave.nSamplesPerSec == 0)
    return E_INVALIDARG;
  if (type.subtype == MEDIASUBTYPE_PCM)
    return wave.wFormatTag == WAVE_FORMAT_PCM && wave.wBitsPerSample != 0 ? S_OK : E_INVALIDARG;
  if (!acceptCompressed)
    return E_INVALIDARG;
  if (type.subtype == kSubtypeRawAac) {
    // The two-byte AudioSpecificConfig must be there: a writer frames the data with it.
    return wave.wFormatTag == WAVE_FORMAT_RAW_AAC1 && wave.cbSize >= 2 &&
                   type.cbFormat >= sizeof(WAVEFORMATEX) + 2
               ? S_OK
               : E_INVALIDARG;
  }
  // For AMR the subtype decides alone; the format tag is not looked at.
  return type.subtype == kSubtypeAmr ? S_OK : E_INVALIDARG;
}

}  // namespace

RendererConfig VideoRendererConfig(const VideoRendererOptions& options) {
  RendererConfig config;
  config.kind = RendererKind::kVideo;
  config.subtypes = options.subtypes;
  config.offeredTypes = options.offeredTypes;
  config.acceptTopDown = options.acceptTopDown;
  config.acceptBottomUp = options.acceptBottomUp;
  config.realtime = options.realtime;
  config.dropLaterThan = options.dropLaterThan;
  // A negative lead counts as none, so Receive can subtract it from a wait without making the wait
  // longer.
  config.handOverEarly = options.handOverEarly > 0 ? options.handOverEarly : 0;
  config.sink = options.sink ? options.sink : std::make_shared<DiscardSink>();
  config.requirements = options.requirements;
  config.allocatorLimitBytes = options.allocatorLimitBytes;
  config.ownAllocatorOnly = options.ownAllocatorOnly;
  return config;
}

RendererConfig AudioRendererConfig(const AudioRendererOptions& options) {
  RendererConfig config;
  config.kind = RendererKind::kAudio;
  config.realtime = options.realtime;
  config.acceptCompressed = options.acceptCompressed;
  config.sink = options.sink ? options.sink : std::make_shared<DiscardSink>();
  return config;
}

RendererInputPin::RendererInputPin(RendererFilter* filter, CCritSec* lock, HRESULT* phr,
                                   LPCWSTR name)
    : CBasePin("renderer input", filter, lock, phr, name, PINDIR_INPUT), renderer_(filter) {}

// Both pointers may name the same allocator. Each holds a reference of its own, so each is
// released.
RendererInputPin::~RendererInputPin() {
  if (allocator_ != nullptr)
    allocator_->Release();
  if (own_ != nullptr)
    own_->Release();
}

HRESULT RendererInputPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  if (riid == IID_IMemInputPin)
    return GetInterface(static_cast<IMemInputPin*>(this), object);
  return CBasePin::NonDelegatingQueryInterface(riid, object);
}

HRESULT RendererInputPin::CheckMediaType(const CMediaType* mediaType) {
  if (mediaType == nullptr)
    return E_POINTER;
  const RendererConfig& config = renderer_->Config();
  if (config.kind == RendererKind::kAudio)
    return CheckAudioType(*mediaType, config.acceptCompressed);
  if (mediaType->majortype != MEDIATYPE_Video || mediaType->formattype != FORMAT_VideoInfo ||
      mediaType->pbFormat == nullptr || mediaType->cbFormat < sizeof(VIDEOINFOHEADER)) {
    return E_INVALIDARG;
  }
  bool listed = false;
  if (config.subtypes.empty()) {
    for (const GUID& subtype : kSixVideoSubtypes)
      listed = listed || subtype == mediaType->subtype;
  } else {
    for (const GUID& subtype : config.subtypes)
      listed = listed || subtype == mediaType->subtype;
  }
  if (!listed)
    return E_INVALIDARG;
  const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(mediaType->pbFormat);
  const BITMAPINFOHEADER& header = info->bmiHeader;
  // The sign of the height gives the row order, so a negative one is valid and its size is checked
  // without the sign. Zero has neither rows nor an order and is refused.
  if (header.biWidth <= 0 || header.biWidth > kMaxDimension || header.biHeight == 0 ||
      std::labs(header.biHeight) > kMaxDimension) {
    return E_INVALIDARG;
  }
  // Row order is a matter for RGB alone. The other subtypes pass with either sign.
  if (IsRgb(mediaType->subtype)) {
    if (header.biHeight < 0 && !config.acceptTopDown)
      return E_INVALIDARG;
    if (header.biHeight > 0 && !config.acceptBottomUp)
      return E_INVALIDARG;
  }
  return S_OK;
}

// Lists the configured types first and the learned proposals after them. With two offered types
// and one proposal, position 2 gives proposals_[0] and position 3 gives VFW_S_NO_MORE_ITEMS.
HRESULT RendererInputPin::GetMediaType(int position, CMediaType* mediaType) {
  if (mediaType == nullptr)
    return E_POINTER;
  const std::vector<CMediaType>& offered = renderer_->Config().offeredTypes;
  if (position < 0)
    return E_INVALIDARG;
  const auto index = static_cast<size_t>(position);
  if (index < offered.size())
    return mediaType->Set(offered[index]);
  std::lock_guard lock(proposalsLock_);
  if (index - offered.size() >= proposals_.size())
    return VFW_S_NO_MORE_ITEMS;
  return mediaType->Set(proposals_[index - offered.size()]);
}

HRESULT RendererInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) {
  const HRESULT hr = CBasePin::ReceiveConnection(connector, mediaType);
  // The connection still fails with the same code. A peer that lists the pin's types afterwards
  // can find the turned type there and try again.
  if (FAILED(hr) && mediaType != nullptr)
    LearnProposal(*mediaType);
  return hr;
}

// Keeps a copy of a refused RGB type with its rows in the other order, if CheckMediaType takes it
// that way. GetMediaType then offers it.
void RendererInputPin::LearnProposal(const AM_MEDIA_TYPE& refused) {
  // A bound on what one peer can make the pin keep.
  constexpr size_t kMaxProposals = 16;
  if (renderer_->Config().kind != RendererKind::kVideo || !IsRgb(refused.subtype) ||
      refused.formattype != FORMAT_VideoInfo || refused.pbFormat == nullptr ||
      refused.cbFormat < sizeof(VIDEOINFOHEADER)) {
    return;
  }
  HRESULT copied = S_OK;
  CMediaType turned(refused, &copied);
  if (FAILED(copied))
    return;
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(turned.pbFormat);
  const LONG height = info->bmiHeader.biHeight;
  // Bounding the height first also keeps the negation below from overflowing, which the lowest
  // LONG would do.
  if (height == 0 || height < -kMaxDimension || height > kMaxDimension)
    return;
  // A refused height of 240 is proposed as -240, and the other way round.
  info->bmiHeader.biHeight = -height;
  // Only a refusal that the other row order cures is worth proposing.
  if (CheckMediaType(&turned) != S_OK)
    return;
  std::lock_guard lock(proposalsLock_);
  for (const CMediaType& known : proposals_) {
    // A peer that retries the same type must not fill the list with copies.
    if (known == turned)
      return;
  }
  if (proposals_.size() < kMaxProposals)
    proposals_.push_back(turned);
}

HRESULT RendererInputPin::CompleteConnect(IPin*) {
  if (renderer_->Config().sink)
    renderer_->Config().sink->OnConnect(m_mt);
  return S_OK;
}

HRESULT RendererInputPin::BreakConnect() {
  CAutoLock lock(m_pLock);
  // Only the allocator agreed for this connection is let go. own_ stays for the next connection.
  if (allocator_ != nullptr) {
    allocator_->Release();
    allocator_ = nullptr;
  }
  return S_OK;
}

HRESULT RendererInputPin::BeginFlush() {
  renderer_->BeginFlush();
  return S_OK;
}

HRESULT RendererInputPin::EndFlush() {
  renderer_->EndFlush();
  return S_OK;
}

HRESULT RendererInputPin::EndOfStream() {
  return renderer_->EndOfStream();
}

HRESULT RendererInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  renderer_->NewSegment(start, stop, rate);
  return S_OK;
}

HRESULT RendererInputPin::GetAllocator(IMemAllocator** allocator) {
  if (allocator == nullptr)
    return E_POINTER;
  // With this setting the pin has no allocator to give, and the upstream side must bring its own.
  if (renderer_->Config().upstreamAllocator) {
    *allocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
  }
  CAutoLock lock(m_pLock);
  // Made on the first request and kept until the pin is destroyed, so later calls hand out the
  // same object.
  if (own_ == nullptr) {
    auto* made = new (std::nothrow) MemAllocator(nullptr);
    if (made == nullptr)
      return E_OUTOFMEMORY;
    // The limit must be in place before the caller gets the allocator and sets its properties.
    made->LimitBufferBytes(renderer_->Config().allocatorLimitBytes);
    made->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&own_));
  }
  *allocator = own_;
  // This reference belongs to the caller; the pin keeps the one it got when own_ was filled.
  own_->AddRef();
  return S_OK;
}

HRESULT RendererInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
  if (allocator == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pLock);
  // If GetAllocator was not called before, own_ is null and whatever allocator is named here is
  // refused.
  if (renderer_->Config().ownAllocatorOnly && allocator != own_)
    return E_FAIL;
  // The new reference is taken before the old one is dropped. If the same allocator is named
  // twice, its count cannot reach zero in between.
  allocator->AddRef();
  if (allocator_ != nullptr)
    allocator_->Release();
  allocator_ = allocator;
  return S_OK;
}

HRESULT RendererInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) {
  if (properties == nullptr)
    return E_POINTER;
  const ALLOCATOR_PROPERTIES& asked = renderer_->Config().requirements;
  // All zeros mean that nothing was asked for, which E_NOTIMPL tells the upstream pin.
  if (asked.cBuffers == 0 && asked.cbBuffer == 0 && asked.cbAlign == 0 && asked.cbPrefix == 0) {
    return E_NOTIMPL;
  }
  *properties = asked;
  return S_OK;
}

HRESULT RendererInputPin::Receive(IMediaSample* sample) {
  if (sample == nullptr)
    return E_POINTER;
  return renderer_->Receive(sample);
}

HRESULT RendererInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (samples == nullptr || processed == nullptr)
    return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  // Stops at the first answer other than S_OK. If the second of three samples gets S_FALSE,
  // `processed` is 1 and S_FALSE is returned.
  for (LONG i = 0; i < count && hr == S_OK; ++i) {
    hr = Receive(samples[i]);
    if (hr == S_OK)
      ++*processed;
  }
  return hr;
}

RendererFilter::RendererFilter(const RendererConfig& config, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(config.kind == RendererKind::kVideo ? "video renderer" : "audio renderer",
                  nullptr, &filterLock_, clsid),
      config_(config) {
  pin_ = new (std::nothrow) RendererInputPin(this, &filterLock_, phr, OLESTR("In"));
  if (pin_ == nullptr && phr != nullptr)
    *phr = E_OUTOFMEMORY;
}

RendererFilter::~RendererFilter() {
  delete pin_;
  if (runClock_ != nullptr)
    runClock_->Release();
}

CUnknown* RendererFilter::CreateVideo(LPUNKNOWN outer, HRESULT* phr) {
  if (outer != nullptr) {
    if (phr != nullptr)
      *phr = CLASS_E_NOAGGREGATION;
    return nullptr;
  }
  RendererConfig config;
  config.sink = std::make_shared<DiscardSink>();
  return new (std::nothrow) RendererFilter(config, CLSID_VideoRenderer, phr);
}

CUnknown* RendererFilter::CreateAudio(LPUNKNOWN outer, HRESULT* phr) {
  if (outer != nullptr) {
    if (phr != nullptr)
      *phr = CLASS_E_NOAGGREGATION;
    return nullptr;
  }
  RendererConfig config;
  config.kind = RendererKind::kAudio;
  config.sink = std::make_shared<DiscardSink>();
  return new (std::nothrow) RendererFilter(config, CLSID_AudioRender, phr);
}

HRESULT RendererFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  if (riid == IID_IAMFilterMiscFlags) {
    return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
  }
  // The base class is asked first, then the configured hook, then the sink. Just E_NOINTERFACE
  // passes the question on; another error is returned as it is.
  HRESULT hr = CBaseFilter::NonDelegatingQueryInterface(riid, object);
  if (hr == E_NOINTERFACE && config_.moreInterfaces)
    hr = config_.moreInterfaces(riid, object);
  if (hr == E_NOINTERFACE && config_.sink)
    hr = config_.sink->RendererInterface(riid, object);
  return hr;
}

CBasePin* RendererFilter::GetPin(int index) {
  return index == 0 ? pin_ : nullptr;
}

HRESULT RendererFilter::Stop() {
  {
    std::lock_guard lock(stateLock_);
    // The mode changes before anything is waited for, because a sample held in Receive leaves when
    // it sees kStopped. Waiting for receiveLock_ first would block behind that sample. The filter
    // lock is not yet held here, so a call in hand that needs it can still finish.
    mode_ = Mode::kStopped;
    endOfStream_ = false;
    completePending_ = false;
    stateChanged_.notify_all();
  }
  // The sink lets go of a sample or an end it waits in, and the call in hand is finished
  // before the filter counts as stopped.
  if (config_.sink)
    config_.sink->OnStop();
  { std::lock_guard wait(receiveLock_); }
  CAutoLock lock(m_pLock);
  {
    std::lock_guard stateLock(stateLock_);
    // The clock belongs to one run; the next Run takes a new reference.
    if (runClock_ != nullptr) {
      runClock_->Release();
      runClock_ = nullptr;
    }
  }
  return CBaseFilter::Stop();
}

HRESULT RendererFilter::Pause() {
  CAutoLock lock(m_pLock);
  {
    std::lock_guard stateLock(stateLock_);
    // Flags are cleared when coming from stopped, for a fresh stream. Pausing a running filter
    // keeps an end already reached, so no further samples are taken after it.
    if (mode_ == Mode::kStopped) {
      endOfStream_ = false;
      completePending_ = false;
      flushing_ = false;
    }
    mode_ = Mode::kPaused;
    // Wakes a sample waiting for its due time, which then stays held until Run.
    stateChanged_.notify_all();
  }
  HRESULT hr = CBaseFilter::Pause();
  if (SUCCEEDED(hr) && config_.sink)
    config_.sink->OnPause();
  return hr;
}

HRESULT RendererFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(m_pLock);
  HRESULT hr = CBaseFilter::Run(start);
  if (FAILED(hr))
    return hr;
  bool complete = false;
  {
    std::lock_guard stateLock(stateLock_);
    runStart_ = start;
    if (runClock_ != nullptr)
      runClock_->Release();
    // The filter keeps its own reference because Receive reads this pointer under stateLock_,
    // without the filter lock that guards m_pClock here.
    runClock_ = m_pClock;
    if (runClock_ != nullptr)
      runClock_->AddRef();
    mode_ = Mode::kRunning;
    dropsInARow_ = 0;
    // An end that arrived while paused is reported now. Clearing the flag here keeps a later pause
    // and run from reporting it twice.
    complete = completePending_;
    completePending_ = false;
    stateChanged_.notify_all();
  }
  if (config_.sink)
    config_.sink->OnRun(start, m_pClock);
  if (complete)
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(this));
  return S_OK;
}

// Blocks the streaming thread until the sample is due, then passes it to the sink. The loop starts
// over after each wake and tests the state again, so Stop, a flush or a pause takes effect in the
// middle of a wait. receiveLock_ is held throughout, which is how Stop and EndFlush can tell that
// the call has ended.
HRESULT RendererFilter::Receive(IMediaSample* sample) {
  std::lock_guard receiving(receiveLock_);
  REFERENCE_TIME lateness = -1;  // set when the sample is dropped
  bool toldPreroll = false;
  {
    std::unique_lock lock(stateLock_);
    for (;;) {
      if (mode_ == Mode::kStopped)
        return VFW_E_WRONG_STATE;
      if (flushing_)
        return S_FALSE;
      if (endOfStream_)
        return VFW_E_SAMPLE_REJECTED_EOS;
      if (mode_ == Mode::kPaused) {
        if (!toldPreroll && config_.sink) {
          // The sample held while paused is shown to the sink once (a still picture); it is
          // handed over as usual when the renderer runs.
          toldPreroll = true;
          // The sink is called without stateLock_ so that Run, Stop or a flush can go on
          // meanwhile. The `continue` then tests every flag again, since the mode may have
          // changed.
          lock.unlock();
          config_.sink->OnPreroll(pin_->ConnectionType(), sample);
          lock.lock();
          continue;
        }
        stateChanged_.wait(lock);
        continue;
      }
      // Running.
      if (!config_.realtime || runClock_ == nullptr ||
          (config_.sink && config_.sink->PacesItself()))
        break;
      REFERENCE_TIME start = 0, stop = 0;
      // A sample without a time has nothing to wait for and is handed over at once.
      if (FAILED(sample->GetTime(&start, &stop)))
        break;
      REFERENCE_TIME now = 0;
      runClock_->GetTime(&now);
      // Times come from the upstream filter: one that does not fit is due at once.
      REFERENCE_TIME due = 0, wait100ns = 0;
      if (__builtin_add_overflow(runStart_, start, &due) ||
          __builtin_sub_overflow(due, now, &wait100ns)) {
        break;
      }
      // Handed over `handOverEarly` before it is due; late by more than allowed, or past
      // its own end, it is dropped.
      if (wait100ns <= config_.handOverEarly) {
        // The limit is the shorter of dropLaterThan and the sample's own length. With 500000
        // allowed and a sample of 400000 units, one that is 450000 late is dropped. A
        // dropLaterThan of 0 turns dropping off.
        REFERENCE_TIME limit = config_.dropLaterThan;
        if (stop > start && stop - start < limit)
          limit = stop - start;
        // After kMaxDropsInARow drops one late sample is let through and the count starts again,
        // so a renderer that cannot keep up still delivers something.
        if (limit > 0 && -wait100ns > limit && dropsInARow_ < kMaxDropsInARow) {
          lateness = -wait100ns;
          ++dropsInARow_;
        } else {
          dropsInARow_ = 0;
        }
        break;
      }
      // If the sample is due in 100000 units and may go 20000 early, the wait is 80000 units, or
      // 8001 microseconds with the rounding up. The clock is read again afterwards, as it may not
      // run exactly like the timer behind this wait.
      wait100ns -= config_.handOverEarly;
      stateChanged_.wait_for(lock, std::chrono::microseconds(wait100ns / 10 + 1));
    }
  }
  if (lateness >= 0) {
    if (config_.sink)
      config_.sink->OnDropped(pin_->ConnectionType(), sample, lateness);
    // A drop is a success to the upstream filter, which goes on sending.
    return S_OK;
  }
  HRESULT hr = S_OK;
  // stateLock_ is free during this call, so a sink that blocks here can be released by its OnStop
  // or OnBeginFlush.
  if (config_.sink)
    hr = config_.sink->OnSample(pin_->ConnectionType(), sample);
  if (FAILED(hr)) {
    // The graph is told of the failure, and the sink's error also goes back to the upstream
    // filter.
    NotifyEvent(EC_ERRORABORT, hr, 0);
    std::lock_guard lock(stateLock_);
    endOfStream_ = true;  // nothing more is taken until the stream starts again
  }
  return hr;
}

HRESULT RendererFilter::EndOfStream() {
  // Waits for a sample still in hand, so the end cannot overtake it.
  std::lock_guard receiving(receiveLock_);
  {
    std::lock_guard lock(stateLock_);
    if (mode_ == Mode::kStopped)
      return VFW_E_WRONG_STATE;
    // A repeated end, or one during a flush, is accepted and has no effect.
    if (flushing_ || endOfStream_)
      return S_OK;
  }
  // The sink may take its time (sound playing out); the stream ends when it is done, unless
  // a flush or Stop came meanwhile.
  if (config_.sink)
    config_.sink->OnEndOfStream();
  bool complete = false;
  {
    std::lock_guard lock(stateLock_);
    // Tested again because stateLock_ was free while the sink played out. An end that was flushed
    // or stopped meanwhile must not complete the graph.
    if (mode_ == Mode::kStopped || flushing_ || endOfStream_)
      return S_OK;
    endOfStream_ = true;
    if (mode_ == Mode::kRunning) {
      complete = true;
    } else {
      // Completion is not reported while paused; Run sends it.
      completePending_ = true;
    }
  }
  if (complete)
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(this));
  return S_OK;
}

// Does not take receiveLock_: a held sample keeps that lock until it sees flushing_, so waiting
// for it here would hang.
void RendererFilter::BeginFlush() {
  bool hadEnded = false;
  {
    std::lock_guard lock(stateLock_);
    flushing_ = true;
    // Read before the flag is cleared, since the notice below depends on whether this stream had
    // already ended.
    hadEnded = endOfStream_;
    endOfStream_ = false;
    completePending_ = false;
    stateChanged_.notify_all();
  }
  // A seek after the end (a player looping, or scrubbing) plays the stream again, so its
  // new end must complete the graph again.
  if (hadEnded)
    NotifyEvent(kEcRendererRewound, S_OK, reinterpret_cast<LONG_PTR>(this));
  if (config_.sink)
    config_.sink->OnBeginFlush();
}

void RendererFilter::EndFlush() {
  // The streaming thread has left Receive by now: flushing sent it away.
  { std::lock_guard wait(receiveLock_); }
  {
    // Cleared after the wait above. If it were cleared earlier, a held sample that had not yet
    // woken would miss the flush and be rendered.
    std::lock_guard lock(stateLock_);
    flushing_ = false;
  }
  if (config_.sink)
    config_.sink->OnEndFlush();
}

// Passes the segment to the sink alone. The waits in Receive go by sample times and do not take
// the rate into account.
void RendererFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (config_.sink)
    config_.sink->OnNewSegment(start, stop, rate);
}

}  // namespace tarvilo::graph
