// The filter graph manager (CLSID_FilterGraph).
//
// Threads: graph calls come from application threads and are serialised by graphLock_;
// events arrive from streaming threads through IMediaEventSink::Notify and take only
// eventLock_, so a state change that waits for streaming threads never blocks them.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dshow.h"

namespace tarvilo::graph {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FilterGraph final : public CUnknown,
                          public IFilterGraph2,
                          public IMediaControl,
                          public IMediaSeeking,
                          public IMediaEventEx,
                          public IMediaEventSink,
                          public IMediaFilter {
 public:
  explicit FilterGraph(LPUNKNOWN outer);
  ~FilterGraph() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IFilterGraph
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** filters) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override;
  // IGraphBuilder
  HRESULT Connect(IPin* output, IPin* input) override;
  HRESULT Render(IPin* output) override;
  HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
  HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) override;
  HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT Abort() override { return S_OK; }
  HRESULT ShouldOperationContinue() override { return S_OK; }
  // IFilterGraph2
  HRESULT AddSourceFilterForMoniker(IMoniker*, IBindCtx*, LPCWSTR, IBaseFilter**) override {
    return E_NOTIMPL;
  }
  HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT RenderEx(IPin* output, DWORD flags, DWORD* context) override;

  // IDispatch (of IMediaControl and IMediaEventEx): no automation here.
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // IMediaControl: filters change state downstream first (renderers before sources).
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG milliseconds, OAFilterState* state) override;
  HRESULT RenderFile(BSTR fileName) override { return RenderFile(fileName, nullptr); }
  HRESULT AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT StopWhenReady() override { return Stop(); }

  // IMediaFilter: the graph's clock. Its state changes are IMediaControl's (Run's start time
  // is the graph's own choice). SetSyncSource's clock (null: none, as fast as the streams
  // go) holds until SetDefaultSyncSource, which takes the clock of a renderer that has one
  // (a sound device), else of any filter that has one, else the system clock.
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Run(REFERENCE_TIME) override { return Run(); }
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;

  // IMediaSeeking: passed on to the output pins that feed the renderers.
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT CheckCapabilities(DWORD* capabilities) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                       DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

  // IMediaEvent, IMediaEventEx
  HRESULT GetEventHandle(OAEVENT* event) override;
  HRESULT GetEvent(LONG* eventCode, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds) override;
  // Waits for EC_COMPLETE (every renderer had end of stream), EC_ERRORABORT or EC_USERABORT.
  HRESULT WaitForCompletion(LONG milliseconds, LONG* eventCode) override;
  HRESULT CancelDefaultHandling(LONG) override { return S_OK; }
  HRESULT RestoreDefaultHandling(LONG) override { return S_OK; }
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(OAHWND, LONG, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyFlags(LONG flags) override;
  HRESULT GetNotifyFlags(LONG* flags) override;

  // IMediaEventSink
  HRESULT Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2) override;

 private:
  struct Entry {
    IBaseFilter* filter;  // holds a reference
    std::u16string name;
  };
  struct Event {
    LONG code;
    LONG_PTR param1, param2;
  };

  bool InGraphLocked(IBaseFilter* filter) const;
  std::vector<IBaseFilter*> DownstreamFirstLocked() const;
  std::vector<IMediaSeeking*> SeekersLocked() const;  // each holds a reference
  HRESULT PauseLocked();
  HRESULT RunLocked();
  HRESULT StopLocked();
  void EnsureClockLocked();
  void UseClockLocked(IReferenceClock* clock);
  REFERENCE_TIME ClockTimeLocked() const;
  void ResetCompletion(int renderers);
  HRESULT ConnectDirectLocked(IPin* output, IPin* input, const AM_MEDIA_TYPE* mediaType);
  HRESULT ConnectLocked(IPin* output, IPin* input, int depth);
  HRESULT RenderLocked(IPin* output, bool existingOnly, int depth);
  HRESULT RenderOutputsLocked(IBaseFilter* filter, bool existingOnly, int depth);
  HRESULT AddSourceFilterLocked(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter);
  void RemoveFilterLocked(IBaseFilter* filter);
  void PushEventLocked(LONG code, LONG_PTR param1, LONG_PTR param2);

  CCritSec graphLock_;
  // Guarded by graphLock_.
  std::vector<Entry> filters_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  IReferenceClock* clock_ = nullptr;     // holds a reference
  bool clockChosen_ = false;             // by SetSyncSource: kept as it is
  bool systemClock_ = false;             // clock_ is the graph's own system clock
  REFERENCE_TIME runStart_ = 0;          // clock time of stream time 0 while running
  REFERENCE_TIME pausedStreamTime_ = 0;  // stream time reached when paused
  REFERENCE_TIME positionBase_ = 0;      // the start position of the current stream

  std::mutex eventLock_;
  std::condition_variable eventChanged_;
  // Guarded by eventLock_.
  std::deque<Event> events_;
  HANDLE eventHandle_ = nullptr;  // manual reset; set while events_ holds an event
  LONG notifyFlags_ = 0;
  int renderersExpected_ = 0;
  std::set<LONG_PTR> renderersComplete_;
  bool completeSent_ = false;
  bool hasCompletion_ = false;
  LONG completionCode_ = 0;
};
#pragma GCC diagnostic pop

}  // namespace tarvilo::graph
