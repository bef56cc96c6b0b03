// The built-in renderers: one input pin that accepts uncompressed video (a chosen set of
// subtypes and row orders) or PCM sound, and hands every sample to a SampleSink.
//
// While paused a renderer holds the first sample it receives until it runs, stops or
// flushes. Running, it hands samples over at once, or at their start time against the
// reference clock when realtime (unless its sink paces itself, as a sound device does). End of
// stream while running (or at the next Run when paused) sends EC_COMPLETE to the graph; a sink
// failure sends EC_ERRORABORT.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "graph/graph_api.h"
#include "platform/dshow.h"

namespace tarvilo::graph {

enum class RendererKind { kVideo, kAudio };

// Sent by a renderer to its graph (param2: the renderer, as with EC_COMPLETE) when a flush
// takes back the end of stream it had: the stream starts again, and the graph waits for its
// end anew. The graph keeps it to itself; it never reaches the application's event queue.
inline constexpr LONG kEcRendererRewound = 0x7F01;

inline constexpr int kMaxDropsInARow = 8;

struct RendererConfig {
  RendererKind kind = RendererKind::kVideo;
  std::vector<GUID> subtypes;  // video only
  std::vector<CMediaType> offeredTypes;
  bool acceptTopDown = true;
  bool acceptBottomUp = true;
  bool realtime = false;
  // Realtime only: a sample that comes later than this past its start time (or past its stop
  // time, when that is sooner) goes to the sink's OnDropped instead of OnSample; 0: none is
  // dropped. After kMaxDropsInARow dropped in a row the next one is handed over however late,
  // so that a stream that never catches up still shows.
  REFERENCE_TIME dropLaterThan = 0;
  // Realtime only: samples go to the sink this long before their start time, for a sink that
  // prepares each one and keeps the final time itself (0 or less: at their time).
  REFERENCE_TIME handOverEarly = 0;
  bool acceptCompressed = false;  // audio only: raw AAC and AMR too
  std::shared_ptr<SampleSink> sink;
  ALLOCATOR_PROPERTIES requirements{};
  LONG allocatorLimitBytes = 0;
  bool ownAllocatorOnly = false;
  // GetAllocator answers VFW_E_NO_ALLOCATOR, so that the upstream pin brings its own (a host
  // whose graph manager is the system's, which then provides the memory allocator).
  bool upstreamAllocator = false;
  // Asked first for every interface the filter does not have itself (a host's additions,
  // such as seeking passed upstream); answers E_NOINTERFACE for the rest.
  std::function<HRESULT(REFIID riid, void** object)> moreInterfaces;
};

// The configurations that graph_api.h's options describe (no sink given: discard).
RendererConfig VideoRendererConfig(const VideoRendererOptions& options);
RendererConfig AudioRendererConfig(const AudioRendererOptions& options);

class RendererFilter;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class RendererInputPin final : public CBasePin, public IMemInputPin {
 public:
  RendererInputPin(RendererFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name);
  ~RendererInputPin() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT CheckMediaType(const CMediaType* mediaType) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  HRESULT GetMediaType(int position, CMediaType* mediaType) override;

  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override { return S_OK; }

  const CMediaType& ConnectionType() const { return m_mt; }

 private:
  // An RGB type refused only for its row order comes back as a proposal with the height's
  // sign turned, so that a source that offers one row order but takes both can connect on
  // its next try.
  void LearnProposal(const AM_MEDIA_TYPE& refused);

  RendererFilter* renderer_;
  std::mutex proposalsLock_;
  std::vector<CMediaType> proposals_;   // guarded by proposalsLock_; after the configured ones
  IMemAllocator* allocator_ = nullptr;  // guarded by the filter lock
  IMemAllocator* own_ = nullptr;        // the allocator GetAllocator made; guarded the same
};

class RendererFilter final : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  RendererFilter(const RendererConfig& config, REFCLSID clsid, HRESULT* phr);
  ~RendererFilter() override;
  static CUnknown* CreateVideo(LPUNKNOWN outer, HRESULT* phr);
  static CUnknown* CreateAudio(LPUNKNOWN outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override;

  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;

  const RendererConfig& Config() const { return config_; }

  // From the input pin.
  HRESULT Receive(IMediaSample* sample);
  HRESULT EndOfStream();
  void BeginFlush();
  void EndFlush();
  void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

 private:
  enum class Mode { kStopped, kPaused, kRunning };

  const RendererConfig config_;
  CCritSec filterLock_;
  RendererInputPin* pin_ = nullptr;

  // Serialises the streaming calls with Stop, which waits here for a sample in hand.
  std::mutex receiveLock_;
  std::mutex stateLock_;
  std::condition_variable stateChanged_;
  // Guarded by stateLock_.
  Mode mode_ = Mode::kStopped;
  bool flushing_ = false;
  bool endOfStream_ = false;
  bool completePending_ = false;
  REFERENCE_TIME runStart_ = 0;  // the graph's start time of Run
  int dropsInARow_ = 0;
  IReferenceClock* runClock_ = nullptr;  // the clock captured at Run; holds a reference
};
#pragma GCC diagnostic pop

}  // namespace tarvilo::graph
