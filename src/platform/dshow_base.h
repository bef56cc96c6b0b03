// The DirectShow base classes: COM objects with aggregation, locks and events, the worker
// thread, filters and pins, the streaming source, pin seeking, the property page, media types,
// and the module's class factory and registration. Built as the static library tarvilo-dshow
// (runtime/dshow) and linked into every module that makes filters.
//
// Locks: a filter's state lock (m_pLock of CBaseFilter, the CSource state lock) guards its
// state, pin list and connections; a pin uses its filter's lock. A CAMThread's command slot is
// guarded by m_AccessLock; one command is in flight at a time.
#pragma once

#include <atomic>

#include "platform/dshow.h"

// ---- Locks and events ------------------------------------------------------------------

// A re-entrant critical section.
class CCritSec {
 public:
  CCritSec();
  ~CCritSec();
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock();
  void Unlock();

 private:
  CRITICAL_SECTION m_CritSec;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

class CAMEvent {
 public:
  explicit CAMEvent(BOOL manualReset = FALSE, HRESULT* phr = nullptr);
  ~CAMEvent();
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  operator HANDLE() const { return m_hEvent; }
  void Set();
  void Reset();
  BOOL Wait(DWORD milliseconds = INFINITE);
  BOOL Check() { return Wait(0); }

 private:
  HANDLE m_hEvent;
};

// ---- Worker thread ---------------------------------------------------------------------

// A thread that takes one command at a time: CallWorker hands it a request and waits for the
// worker's Reply. The worker reads requests with GetRequest (waiting) or CheckRequest (not).
class CAMThread {
 public:
  explicit CAMThread(HRESULT* phr = nullptr);
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Starts the thread; FALSE when one exists already or it cannot be started.
  BOOL Create();
  // Sends a request and returns the worker's reply; E_FAIL when there is no thread or the
  // thread ended without replying.
  DWORD CallWorker(DWORD param);
  // Waits for the thread to end and forgets it.
  void Close();
  BOOL ThreadExists() const { return m_hThread.load() != nullptr; }

  // Worker side.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* param);
  void Reply(DWORD result);
  HANDLE GetRequestHandle() const { return m_EventSend; }
  DWORD GetRequestParam() const { return m_dwParam; }

  virtual DWORD ThreadProc() = 0;

  CCritSec m_AccessLock;  // held by CallWorker: one request at a time
  CCritSec m_WorkerLock;  // for the worker's own use

 protected:
  std::atomic<HANDLE> m_hThread{nullptr};

 private:
  static DWORD InitialThreadProc(LPVOID parameter);
  CAMEvent m_EventSend;      // manual reset: CheckRequest looks without consuming
  CAMEvent m_EventComplete;  // automatic reset
  DWORD m_dwParam = 0;       // written under m_AccessLock before m_EventSend is set
  DWORD m_dwReturnVal = 0;   // written by the worker before m_EventComplete is set
};

// ---- COM objects -----------------------------------------------------------------------

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
#pragma GCC diagnostic pop
using PNDUNKNOWN = INonDelegatingUnknown*;

// Every base-class object counts itself in the module's live-object count, which the module's
// DllCanUnloadNow reads.
class CBaseObject {
 public:
  explicit CBaseObject(const char* name);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  static LONG ObjectsActive();

 private:
  const char* m_pName;
};

// An aggregatable object: its IUnknown methods go to the owner, which is the outer object
// when aggregated and its own non-delegating IUnknown otherwise. The count starts at 0.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(const char* name, LPUNKNOWN outer);
  CUnknown(const char* name, LPUNKNOWN outer, HRESULT* phr);
  ~CUnknown() override;

  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // The object's own IUnknown, whose methods are the non-delegating ones: what an outer
  // object holds of an aggregated one, and the owner when not aggregated.
  LPUNKNOWN NonDelegatingUnknown() { return &m_Inner; }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(CUnknown* object) : m_pObject(object) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
      return m_pObject->NonDelegatingQueryInterface(riid, object);
    }
    ULONG AddRef() override { return m_pObject->NonDelegatingAddRef(); }
    ULONG Release() override { return m_pObject->NonDelegatingRelease(); }

   private:
    CUnknown* const m_pObject;
  };
#pragma GCC diagnostic pop
  InnerUnknown m_Inner{this};
  LPUNKNOWN const m_pUnknown;
};

// Hands out an interface with a reference added.
HRESULT GetInterface(LPUNKNOWN unknown, void** object);

// The IUnknown of every interface of an object, forwarded to its owner.
#define DECLARE_IUNKNOWN                                        \
  HRESULT QueryInterface(REFIID riid, void** object) override { \
    return GetOwner()->QueryInterface(riid, object);            \
  }                                                             \
  ULONG AddRef() override {                                     \
    return GetOwner()->AddRef();                                \
  }                                                             \
  ULONG Release() override {                                    \
    return GetOwner()->Release();                               \
  }

// ---- Media types -----------------------------------------------------------------------

// An AM_MEDIA_TYPE that owns its format block (task memory) and its pUnk reference.
class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majorType);
  CMediaType(const AM_MEDIA_TYPE& source, HRESULT* phr = nullptr);  // NOLINT: implicit copy
  CMediaType(const CMediaType& source, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const CMediaType& source);
  CMediaType& operator=(const AM_MEDIA_TYPE& source);
  bool operator==(const CMediaType& other) const;
  bool operator!=(const CMediaType& other) const { return !(*this == other); }

  // Copies a type, format block included; E_OUTOFMEMORY leaves this type empty.
  HRESULT Set(const CMediaType& source);
  HRESULT Set(const AM_MEDIA_TYPE& source);

  BOOL IsValid() const { return majortype != GUID_NULL; }
  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* type) { majortype = *type; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
  void SetSampleSize(ULONG size);  // 0 makes the sample size variable
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* type) { formattype = *type; }
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }

  // Replaces the format block with a copy of the bytes; FALSE when out of memory.
  BOOL SetFormat(const BYTE* format, ULONG length);
  void ResetFormatBuffer();
  // A zero-filled format block of the length (the old one when the length is unchanged);
  // null when out of memory, the old block then stays.
  BYTE* AllocFormatBuffer(ULONG length);
  // Resizes the block keeping its bytes (new bytes zero); null when out of memory.
  BYTE* ReallocFormatBuffer(ULONG length);
  void InitMediaType();

  // Whether this type fits the fields a partial type gives (GUID_NULL leaves a field open).
  BOOL MatchesPartial(const CMediaType* partial) const;
  BOOL IsPartiallySpecified() const;
};

// ---- Filters and pins ------------------------------------------------------------------

class CBasePin;
class CBaseFilter;
class CSource;
class CSourceStream;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
  CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN

  // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup, IUnknown.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  // The current stream time: the clock's time less the start time; VFW_E_NO_CLOCK without one.
  virtual HRESULT StreamTime(REFERENCE_TIME& streamTime);
  virtual LONG GetPinVersion() { return m_PinVersion; }
  void IncrementPinVersion() { ++m_PinVersion; }
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int index) = 0;  // no reference added; null out of range
  // Registration data for IAMovieSetup; none by default, so Register and Unregister do
  // nothing and answer S_FALSE.
  virtual LPAMOVIESETUP_FILTER GetSetupData() { return nullptr; }

  // IPersist
  HRESULT GetClassID(CLSID* clsid) override;
  // IMediaFilter: Stop deactivates every connected pin, Pause activates them when leaving the
  // stopped state, Run pauses first and then runs each connected pin.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;  // by pin name; see CSource
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* vendorInfo) override;
  // IAMovieSetup
  HRESULT Register() override;
  HRESULT Unregister() override;

  BOOL IsActive();
  BOOL IsStopped();
  // Sends an event to the graph's IMediaEventSink; E_NOTIMPL outside a graph.
  HRESULT NotifyEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2);
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* mediaType);

 protected:
  std::atomic<FILTER_STATE> m_State{State_Stopped};  // changed under m_pLock; read anywhere
  IReferenceClock* m_pClock = nullptr;               // holds a reference; guarded by m_pLock
  REFERENCE_TIME m_tStart = 0;                       // guarded by m_pLock
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName = nullptr;            // given by JoinFilterGraph; owned
  IFilterGraph* m_pGraph = nullptr;    // not referenced: the graph owns the filter
  IMediaEventSink* m_pSink = nullptr;  // not referenced, as the graph
  LONG m_PinVersion = 1;
};

// A pin. Its reference count is its filter's; the filter deletes its pins.
class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
           LPCWSTR pinName, PIN_DIRECTION direction);
  ~CBasePin() override;

  DECLARE_IUNKNOWN

  // IPin, IQualityControl, IUnknown.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // IPin
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mediaType) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryId(LPWSTR* id) override;  // the pin name by default
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // IQualityControl
  HRESULT Notify(IBaseFilter* self, Quality quality) override;
  HRESULT SetSink(IQualityControl* sink) override;

  // Hooks of the connection: every candidate type goes through CheckMediaType; the type
  // agreed on is recorded with SetMediaType; CompleteConnect finishes the connection.
  virtual HRESULT CheckMediaType(const CMediaType* mediaType) = 0;
  virtual HRESULT SetMediaType(const CMediaType* mediaType);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* receivePin);
  // The pin's own types by position: S_OK, VFW_S_NO_MORE_ITEMS past the last one.
  virtual HRESULT GetMediaType(int position, CMediaType* mediaType);
  virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
  void IncrementTypeVersion() { ++m_TypeVersion; }

  // State changes from the filter.
  virtual HRESULT Active() { return NOERROR; }
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME start);

  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }  // no reference added
  BOOL IsStopped() const;
  LPWSTR Name() const { return m_pName; }
  CBaseFilter* Filter() const { return m_pFilter; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }

 protected:
  HRESULT DisconnectInternal();
  virtual HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* partial);
  virtual HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial,
                                IEnumMediaTypes* types);
  virtual HRESULT AttemptConnection(IPin* receivePin, const CMediaType* mediaType);

  WCHAR* m_pName = nullptr;
  IPin* m_Connected = nullptr;  // holds a reference; guarded by m_pLock
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;  // the filter's state lock
  bool m_bRunTimeError = false;
  bool m_bCanReconnectWhenActive = false;
  bool m_bTryMyTypesFirst = false;  // the peer's types are tried before the pin's own
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink = nullptr;
  LONG m_TypeVersion = 1;
  CMediaType m_mt;              // the connection's type; guarded by m_pLock
  REFERENCE_TIME m_tStart = 0;  // the latest NewSegment
  REFERENCE_TIME m_tStop = MAX_TIME;
  double m_dRate = 1.0;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                 LPCWSTR pinName);
  ~CBaseOutputPin() override;

  // The allocator for the connection: the downstream pin's, else a new memory allocator;
  // DecideBufferSize is given the downstream pin's requirements (alignment 1 when none).
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT InitAllocator(IMemAllocator** allocator);
  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                    REFERENCE_TIME* stop, DWORD flags);
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;    // commits the allocator
  HRESULT Inactive() override;  // decommits it
  // An output pin receives no stream calls.
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // holds a reference while connected
  IMemInputPin* m_pInputPin = nullptr;    // holds a reference while connected
};

// A filter whose pins are CSourceStream pins, kept in creation order.
class CSource : public CBaseFilter {
 public:
  CSource(const char* name, LPUNKNOWN outer, CLSID clsid);
  CSource(const char* name, LPUNKNOWN outer, CLSID clsid, HRESULT* phr);
  // Deletes the remaining pins, last first.
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int index) override;
  // A pin's identifier is its 1-based index in decimal; VFW_E_NOT_FOUND for anything else.
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;

  CCritSec* pStateLock() { return &m_cStateLock; }
  HRESULT AddPin(CSourceStream* pin);
  HRESULT RemovePin(CSourceStream* pin);
  int FindPinNumber(IPin* pin);  // 0-based; -1 when not a pin of this filter

 protected:
  int m_iPins = 0;                        // guarded by m_cStateLock
  CSourceStream** m_paStreams = nullptr;  // guarded by m_cStateLock
  CCritSec m_cStateLock;
};

// An output pin with its own worker thread that fills and delivers samples.
class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  CSourceStream(const char* objectName, HRESULT* phr, CSource* filter, LPCWSTR pinName);
  ~CSourceStream() override;  // leaves the filter's pin list

  enum Command { CMD_INIT = 0, CMD_PAUSE = 1, CMD_RUN = 2, CMD_STOP = 3, CMD_EXIT = 4 };

  // Fills one sample: S_OK delivers it, S_FALSE ends the stream, an error ends it with
  // EC_ERRORABORT.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  virtual HRESULT OnThreadCreate() { return NOERROR; }
  virtual HRESULT OnThreadDestroy() { return NOERROR; }
  virtual HRESULT OnThreadStartPlay() { return NOERROR; }

  // Leaving the stopped state: commit, start the worker, CMD_INIT, CMD_PAUSE.
  HRESULT Active() override;
  // Stopping: decommit, CMD_STOP, CMD_EXIT, wait for the thread.
  HRESULT Inactive() override;

  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  using CBaseOutputPin::Run;
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }

  Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
  BOOL CheckRequest(Command* command);

  DWORD ThreadProc() override;
  virtual HRESULT DoBufferProcessingLoop();

  // By default the pin has one type, GetMediaType(CMediaType*), and accepts only that one.
  HRESULT CheckMediaType(const CMediaType* mediaType) override;
  HRESULT GetMediaType(int position, CMediaType* mediaType) override;
  HRESULT GetMediaType(CMediaType*) { return E_UNEXPECTED; }

  // The pin's 1-based index in its filter, in decimal.
  HRESULT QueryId(LPWSTR* id) override;

 protected:
  CSource* m_pFilter;
};

// IMediaSeeking for a source pin, in 100-ns media time only. Its IUnknown goes to the owner
// it is given (the pin), so it shares the pin's identity and count. A class that is both a
// pin and a CSourceSeeking answers IID_IMediaSeeking with
// CSourceSeeking::NonDelegatingQueryInterface.
class CSourceSeeking : public IMediaSeeking {
 public:
  CSourceSeeking(const char* name, LPUNKNOWN owner, HRESULT* phr, CCritSec* lock);
  virtual ~CSourceSeeking();
  CSourceSeeking(const CSourceSeeking&) = delete;
  CSourceSeeking& operator=(const CSourceSeeking&) = delete;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT CheckCapabilities(DWORD* capabilities) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;  // E_NOTIMPL
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  // Stop flags may hold positioning bits only; the start's positioning must be absolute or
  // relative. The values are stored under m_pLock, then ChangeStop (when stop bits were
  // given) and ChangeStart (when start bits were given) are called, outside the lock; the
  // result is the last one's.
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                       DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;  // stores the rate, then ChangeRate
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

 protected:
  virtual HRESULT ChangeStart() = 0;
  virtual HRESULT ChangeStop() = 0;
  virtual HRESULT ChangeRate() = 0;

  LPUNKNOWN const m_pSeekingOwner;
  REFERENCE_TIME m_rtDuration = 0x3FFFFFFFFFFFFFFF;  // guarded by m_pLock
  REFERENCE_TIME m_rtStart = 0;                      // guarded by m_pLock
  REFERENCE_TIME m_rtStop = 0x3FFFFFFFFFFFFFFF;      // guarded by m_pLock
  double m_dRateSeeking = 1.0;                       // guarded by m_pLock
  DWORD m_dwSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                          AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                          AM_SEEKING_CanGetDuration;
  CCritSec* m_pLock;
};

// ---- Property page ---------------------------------------------------------------------

// A property page over a dialog template of the module: SetObjects with one object calls
// OnConnect, with none OnDisconnect; Activate creates the dialog, then OnActivate; Deactivate
// calls OnDeactivate, then destroys it; the dialog's messages go to OnReceiveMessage; Apply
// calls OnApplyChanges only while m_bDirty, clearing it on success.
class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  CBasePropertyPage(const char* name, LPUNKNOWN outer, int dialogId, int titleId);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  virtual HRESULT OnConnect(IUnknown*) { return NOERROR; }
  virtual HRESULT OnDisconnect() { return NOERROR; }
  virtual HRESULT OnActivate() { return NOERROR; }
  virtual HRESULT OnDeactivate() { return NOERROR; }
  virtual HRESULT OnApplyChanges() { return NOERROR; }
  // Not handled by default: 0.
  virtual intptr_t OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // IPropertyPage
  HRESULT SetPageSite(IPropertyPageSite* site) override;
  HRESULT Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT Show(UINT showCommand) override;
  HRESULT Move(LPCRECT rect) override;
  HRESULT IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  HRESULT Apply() override;
  HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

 protected:
  static intptr_t DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  IPropertyPageSite* m_pPageSite = nullptr;  // holds a reference
  HWND m_hwnd = nullptr;                     // the page's dialog while active
  HWND m_Dlg = nullptr;                      // the dialog that last saw WM_INITDIALOG
  BOOL m_bDirty = FALSE;
  int m_TitleId;
  int m_DialogId;
  BOOL m_bObjectSet = FALSE;
};

// ---- Module: factory table, class factory, registration --------------------------------

using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN outer, HRESULT* phr);
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

// One entry of the module's factory table, g_Templates (g_cTemplates entries), which the
// module defines.
class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID clsid) const { return *m_ClsID == clsid; }
  CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// Recorded by the entry routine when the module is loaded.
extern HINSTANCE g_hInst;
extern DWORD g_amPlatform;  // the platform identifier; 1 when it cannot be read

// The module's entry routine: on process attach it turns off thread notifications, records
// the platform and the module instance and calls each entry's init function for loading; on
// detach it calls them for unloading. Returns TRUE.
BOOL DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);
// The class-object lookup behind the module's DllGetClassObject.
HRESULT AMovieDllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
// S_OK when no base-class object of the module is alive and no factory lock is held.
HRESULT AMovieDllCanUnloadNow();
// Registers (TRUE) every entry's COM server key, "CLSID\{...}" with its name,
// "InprocServer32" with the module's path and "ThreadingModel" = "Both", then each filter's
// setup data with the filter mapper; unregistering (FALSE) reverses this, filters first.
HRESULT AMovieDllRegisterServer2(BOOL registering);
// One COM server key, as AMovieDllRegisterServer2 writes and removes it.
HRESULT AMovieSetupRegisterServer(const CLSID& clsid, LPCWSTR description, LPCSTR fileName,
                                  LPCSTR threadingModel = "Both",
                                  LPCSTR serverType = "InprocServer32");
HRESULT AMovieSetupUnregisterServer(const CLSID& clsid);
