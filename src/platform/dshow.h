// DirectShow as the system sees it: the filter-graph interfaces with their published method
// sets and order, the media-type structures with the platform's layouts, the identifiers and
// codes, and (in dshow_base.h) the base classes that filters are built from.
// Interfaces are implemented by libtarvilo-graph.so and by the base classes (runtime/dshow).
#pragma once

// Windows builds take the platform's own declarations.
#if defined(_WIN32)
#include "platform/windows/dshow.h"
#else

#include "platform/com.h"
#include "platform/win32.h"

using REFERENCE_TIME = int64_t;
using LONG_PTR = intptr_t;
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;
using OAFilterState = LONG;
using OAEVENT = LONG_PTR;
using OAHWND = LONG_PTR;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;

// Opaque automation and storage types that appear only as pointers in the interfaces below.
struct ITypeInfo;
struct IStream;
struct IBindCtx;
struct VARIANT;
struct DISPPARAMS;
struct EXCEPINFO;
using DISPID = LONG;

// Only the combined 64-bit view is declared here, so code that uses the LowPart and HighPart
// halves known from Windows does not compile against this version and has to shift and mask
// QuadPart.
struct ULARGE_INTEGER {
  ULONGLONG QuadPart;
};

// ---- Structures ------------------------------------------------------------------------

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;  // a four-character code, first character in the low byte, or BI_RGB
  // Uncompressed RGB rows are padded to a multiple of 4 bytes, so the image size comes from the
  // padded stride and not from width times pixel size. A 24-bit image 3 pixels wide and 2 high has
  // 9 data bytes per row, a stride of 12 and a size of 24. BI_RGB images may carry 0 here, so
  // readers should compute the size in that case. With a negative biHeight, use its magnitude.
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
// Three 4-byte fields, two 2-byte fields and six more 4-byte fields give 12 + 4 + 24 = 40 with no
// padding. The header travels inside format blocks as raw bytes, so a changed or reordered field
// would misread data produced elsewhere.
static_assert(sizeof(BITMAPINFOHEADER) == 40);

constexpr DWORD BI_RGB = 0;
// The pixel layout is given by three DWORD colour masks stored straight after the header. A format
// block holding a VIDEOINFOHEADER then needs 88 + 12 = 100 bytes, and a copy of only the structure
// loses the masks.
constexpr DWORD BI_BITFIELDS = 3;

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;  // 100-ns units
  BITMAPINFOHEADER bmiHeader;
};
// Two 16-byte rectangles and two DWORDs put AvgTimePerFrame at offset 40, already a multiple of 8,
// so no padding appears before it, and the 40-byte bitmap header ends the structure at 88. At 25
// frames per second AvgTimePerFrame is 10,000,000 / 25 = 400,000.
static_assert(sizeof(VIDEOINFOHEADER) == 88);

#pragma pack(push, 1)
// One-byte packing keeps the size at 2 + 2 + 4 + 4 + 2 + 2 + 2 = 18. Without it the DWORD fields
// would round the structure up to 20, and the format-specific bytes that begin right after cbSize
// would be read two bytes too late.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  // For PCM the rates depend on each other: nBlockAlign is nChannels * wBitsPerSample / 8, and
  // this field is nSamplesPerSec * nBlockAlign. Stereo 16-bit sound at 48,000 Hz gives a block of
  // 4 bytes and 192,000 bytes per second. A change to one field means recomputing the others.
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of format-specific data after the structure
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

constexpr WORD WAVE_FORMAT_PCM = 0x0001;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr WORD WAVE_FORMAT_RAW_AAC1 = 0x00FF;

// The structures below point to these interfaces before their definitions appear, and a forward
// declaration is enough for a pointer member.
struct IPin;
struct IBaseFilter;
struct IFilterGraph;
struct IReferenceClock;
struct IMemAllocator;

// Describes one stream format: majortype and subtype say what the data is, and formattype says
// which structure pbFormat points to, such as VIDEOINFOHEADER for FORMAT_VideoInfo or WAVEFORMATEX
// for FORMAT_WaveFormatEx. Plain assignment copies the pbFormat and pUnk pointers but neither the
// block nor a reference, so two copies would then free the same memory. A real copy needs its own
// format block.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Meaningful when bFixedSizeSamples is TRUE. Compressed streams, whose samples differ in length,
  // leave that flag FALSE and this size 0.
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  // Check this together with formattype before casting pbFormat. A VIDEOINFOHEADER needs at least
  // 88 bytes and a WAVEFORMATEX at least 18 plus its cbSize; a shorter block would be read past
  // its end.
  ULONG cbFormat;
  BYTE* pbFormat;  // task memory (CoTaskMemAlloc), cbFormat bytes
};

// Used both as a request and as the answer, and the two may differ, so callers of
// IMemAllocator::SetProperties have to read the actual values back. cbPrefix bytes lie in front of
// each buffer and are not part of cbBuffer: 4096 bytes with a prefix of 16 need at least 4112
// bytes of storage.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// The values follow the order of activation. A stopped filter passes through paused on its way to
// running, because pausing is where resources are allocated and data starts to flow.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

// Filled by IPin::QueryPinInfo. The caller has to release pFilter afterwards even if it wanted
// only the name or direction; otherwise the filter stays alive after the graph has dropped it.
struct PIN_INFO {
  IBaseFilter* pFilter;  // holds a reference
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  // The array is part of the structure, so a name has room for 127 UTF-16 units plus the
  // terminating zero, and longer names must be cut by whoever fills it in.
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // holds a reference when not null
};

// A counted array handed over by ISpecifyPropertyPages::GetPages. The caller frees pElems with
// CoTaskMemFree, while the CAUUID itself remains the caller's own storage.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;  // task memory
};

struct PROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;  // task memory
  SIZE size;
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
};

enum QualityMessageType { Famine = 0, Flood = 1 };
// A renderer's report on how well it keeps up, passed upstream through IQualityControl::Notify.
// Proportion is in thousandths of the present rate, so 750 asks for three quarters of the data and
// 1000 for no change. Late is in 100-ns units and positive when samples arrive late: 400,000 means
// 40 ms behind. TimeStamp is the stream time of the sample concerned.
struct Quality {
  QualityMessageType Type;
  LONG Proportion;
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

// Registration records: what a filter declares about itself and its pins.
struct AMOVIESETUP_MEDIATYPE {
  // These are pointers to identifiers, not copies, so the GUIDs they name must live as long as the
  // record is used. Constants with static storage meet this. A minor type of GUID_NULL stands for
  // any subtype.
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};
using REGPINTYPES = AMOVIESETUP_MEDIATYPE;

// bZero allows the filter to have no instance of this pin, and bMany allows more than one.
// nMediaTypes must match the length of the array at lpMediaType, since nothing in the record marks
// where that array ends.
struct AMOVIESETUP_PIN {
  const WCHAR* strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const AMOVIESETUP_MEDIATYPE* lpMediaType;
};
using REGFILTERPINS = AMOVIESETUP_PIN;

// Top of a three-level tree of plain pointers: the filter points to nPins pin records, and each
// pin record points to its media types. No level owns the next, so the whole tree has to stay in
// place while registration reads it.
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};
using LPAMOVIESETUP_FILTER = const AMOVIESETUP_FILTER*;

struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};

// The newer pin record folds the four BOOLs of AMOVIESETUP_PIN into dwFlags, built from the
// REG_PINFLAG_B_ bits, and adds mediums and a pin category. The two record types differ in size,
// so an array of one cannot be walked as the other.
struct REGFILTERPINS2 {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"  // the published layout has anonymous members
// dwVersion selects the valid half of the union, and a reader has to test it first. Both halves
// hold a count followed by a pointer in the same places, so the wrong choice still yields a
// plausible count and address, but steps through the pins with the wrong record type.
struct REGFILTER2 {
  DWORD dwVersion;  // 1: cPins/rgPins; 2: cPins2/rgPins2
  DWORD dwMerit;
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
};
#pragma GCC diagnostic pop

// The pin records as IFilterMapper2::RegisterFilter takes them.
inline const REGFILTERPINS* MapperPins(const AMOVIESETUP_PIN* pins) {
  // REGFILTERPINS is an alias of AMOVIESETUP_PIN in this header, so the pointer passes through
  // without a copy or a cast. The result is valid for as long as the caller's own array, and null
  // stays null.
  return pins;
}

// The bits combine with OR and replace the BOOL fields of the older record: an output pin that may
// have several instances is 0x8 | 0x4 = 0xC. A pin without REG_PINFLAG_B_OUTPUT is an input.
constexpr DWORD REG_PINFLAG_B_ZERO = 0x1;
constexpr DWORD REG_PINFLAG_B_RENDERER = 0x2;
constexpr DWORD REG_PINFLAG_B_MANY = 0x4;
constexpr DWORD REG_PINFLAG_B_OUTPUT = 0x8;

// ---- Interfaces ------------------------------------------------------------------------
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct IMediaSample;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IMoniker;
struct IEnumMoniker;
struct IMediaEventSink;

struct IPersist : IUnknown {
 protected:
  // Protected and non-virtual on purpose, a pattern the interfaces below repeat. Deleting through
  // an interface pointer does not compile, which leaves Release as the way to end an object's
  // life. A virtual destructor would also add entries to the method table and shift the methods
  // after it, so callers built against the published order would call the wrong ones.
  ~IPersist() = default;

 public:
  // Takes the fourth place in the method table, after the three methods of IUnknown. Position, not
  // name, is what binary callers rely on, so methods in these interfaces must not be reordered,
  // removed or inserted in the middle.
  virtual HRESULT GetClassID(CLSID* classId) = 0;
};

struct IPersistStream : IPersist {
 protected:
  ~IPersistStream() = default;

 public:
  // S_OK means changed and S_FALSE means unchanged. Both pass SUCCEEDED, so the answer has to be
  // compared with S_OK.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
};

struct IDispatch : IUnknown {
 protected:
  ~IDispatch() = default;

 public:
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argError) = 0;
};

struct IReferenceClock : IUnknown {
 protected:
  ~IReferenceClock() = default;

 public:
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
  // Signals the event (an event HANDLE passed as HEVENT) once at baseTime + streamTime.
  virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                             DWORD_PTR* cookie) = 0;
  // Releases the semaphore every period from startTime on (an event HANDLE here).
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                 HSEMAPHORE semaphore, DWORD_PTR* cookie) = 0;
  // Takes the cookie that AdviseTime or AdvisePeriodic returned. A periodic advise continues until
  // it is cancelled here, so this has to happen before the event handle is closed.
  virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;
};

struct IMediaFilter : IPersist {
 protected:
  ~IMediaFilter() = default;

 public:
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // The start value is the reference time at which stream time is zero, so a sample is due at
  // start plus its own time stamp. With start 10,000,000 and a stamp of 400,000, it is due when
  // the clock reads 10,400,000.
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  // Waits up to the given time for a pending state change. VFW_S_STATE_INTERMEDIATE reports that
  // the change is still under way, and because it is a success code a FAILED test alone does not
  // notice it.
  virtual HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

struct IBaseFilter : IMediaFilter {
 protected:
  ~IBaseFilter() = default;

 public:
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
  // The identifier is the text that IPin::QueryId returns, which need not equal the display name
  // in PIN_INFO. A found pin comes back with a reference that the caller releases.
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // Called with the graph when the filter is added and with null when it is removed. The filter
  // must keep the graph pointer without adding a reference: the graph already holds the filter,
  // and a reference in each direction would keep both alive forever.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* vendorInfo) = 0;
};

struct IPin : IUnknown {
 protected:
  ~IPin() = default;

 public:
  // Called on the output pin, which settles a media type and then calls ReceiveConnection on the
  // other pin. A null mediaType leaves the choice to the pins, and a partial one, with GUID_NULL
  // in some fields, narrows it.
  virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  // Fills in the caller's structure with a copy of the agreed type. The caller owns the copied
  // format block and frees it, but not the structure as task memory.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT QueryId(LPWSTR* id) = 0;
  // A refusal is commonly S_FALSE, which is a success code. Treat the type as accepted only when
  // the result equals S_OK.
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
  virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  // Comes after the last sample and stays in order with the data, while BeginFlush overtakes
  // queued data so that blocked threads can return. Between BeginFlush and EndFlush the pin
  // rejects samples, and EndFlush makes it ready to receive again.
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IEnumPins : IUnknown {
 protected:
  ~IEnumPins() = default;

 public:
  // Returns S_OK when all the requested pins were delivered and S_FALSE when fewer remained, so a
  // loop has to test for S_OK and not SUCCEEDED. Each pin delivered carries a reference for the
  // caller to release. fetched may be null only when count is 1.
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** clone) = 0;
};

// Each type handed out is task memory (CreateMediaType); the caller frees it with
// DeleteMediaType.
struct IEnumMediaTypes : IUnknown {
 protected:
  ~IEnumMediaTypes() = default;

 public:
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** clone) = 0;
};

struct IEnumFilters : IUnknown {
 protected:
  ~IEnumFilters() = default;

 public:
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** clone) = 0;
};

struct IMediaSample : IUnknown {
 protected:
  ~IMediaSample() = default;

 public:
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  // Returns the buffer's capacity directly, not through an HRESULT. GetActualDataLength gives the
  // part that holds data, which can be smaller: a 4096-byte buffer may carry 1000 valid bytes.
  // Readers should use the latter and writers must stay within the former.
  virtual LONG GetSize() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL isSyncPoint) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL isPreroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // A type is attached to a sample when the format changes in mid-stream. S_FALSE with a null
  // pointer means no change; otherwise the caller receives an allocated copy and must free it with
  // DeleteMediaType.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** mediaType) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL isDiscontinuity) = 0;
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
};

constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
constexpr DWORD AM_GBF_NOWAIT = 4;

// The order of use is SetProperties, Commit, GetBuffer and finally Decommit. Sizes cannot be
// changed while the allocator is committed or buffers are still out, and GetBuffer fails before
// Commit.
struct IMemAllocator : IUnknown {
 protected:
  ~IMemAllocator() = default;

 public:
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT Decommit() = 0;
  // Blocks while every buffer is in use unless AM_GBF_NOWAIT is set. Decommit wakes a waiting
  // caller with a failure, which lets a streaming thread end when its filter stops, so the result
  // must be checked before the sample is used.
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                            DWORD flags) = 0;
  // Called by a sample when its last reference goes, to put it back on the free list. Code that
  // uses samples calls Release on them and does not call this itself.
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

struct IMemInputPin : IUnknown {
 protected:
  ~IMemInputPin() = default;

 public:
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  // The output pin announces here the allocator it has chosen, which need not be the one that
  // GetAllocator offered. With readOnly set, the receiver must not change the data in place,
  // because others may share the buffer.
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) = 0;
  // The sample is lent for the call, and a pin that keeps it longer adds a reference. S_FALSE
  // tells the sender to stop delivering, although it counts as success.
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  virtual HRESULT ReceiveCanBlock() = 0;
};

struct IMediaSeeking : IUnknown {
 protected:
  ~IMediaSeeking() = default;

 public:
  virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
  // The mask is both input and output: it brings the capabilities wanted and returns those
  // present. S_OK means all of them, S_FALSE only some.
  virtual HRESULT CheckCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
  virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                    const GUID* sourceFormat) = 0;
  // Each position has its own flags, so the current position can move while the stop position
  // stays put with AM_SEEKING_NoPositioning. Both values are in the current time format, and
  // AM_SEEKING_ReturnTime causes them to be overwritten with the resulting times.
  virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                               DWORD stopFlags) = 0;
  virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
  virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;
};

struct IFileSourceFilter : IUnknown {
 protected:
  ~IFileSourceFilter() = default;

 public:
  virtual HRESULT Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mediaType) = 0;
};

struct IAMFilterMiscFlags : IUnknown {
 protected:
  ~IAMFilterMiscFlags() = default;

 public:
  virtual ULONG GetMiscFlags() = 0;
};

struct ISpecifyPropertyPages : IUnknown {
 protected:
  ~ISpecifyPropertyPages() = default;

 public:
  virtual HRESULT GetPages(CAUUID* pages) = 0;
};

struct IPropertyPageSite : IUnknown {
 protected:
  ~IPropertyPageSite() = default;

 public:
  virtual HRESULT OnStatusChange(DWORD flags) = 0;
  virtual HRESULT GetLocaleID(LCID* locale) = 0;
  virtual HRESULT GetPageContainer(IUnknown** container) = 0;
  virtual HRESULT TranslateAccelerator(MSG* message) = 0;
};
using LPPROPERTYPAGESITE = IPropertyPageSite*;

struct IPropertyPage : IUnknown {
 protected:
  ~IPropertyPage() = default;

 public:
  virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
  virtual HRESULT Activate(HWND parent, LPCRECT rect, BOOL modal) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
  // Hands the page the objects it edits before Activate creates its window. A count of 0 tells the
  // page to release the ones it holds.
  virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT Show(UINT showCommand) = 0;
  virtual HRESULT Move(LPCRECT rect) = 0;
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;
  virtual HRESULT Help(LPCOLESTR helpDir) = 0;
  virtual HRESULT TranslateAccelerator(MSG* message) = 0;
};

struct IQualityControl : IUnknown {
 protected:
  ~IQualityControl() = default;

 public:
  virtual HRESULT Notify(IBaseFilter* self, Quality quality) = 0;
  virtual HRESULT SetSink(IQualityControl* sink) = 0;
};

struct IAMovieSetup : IUnknown {
 protected:
  ~IAMovieSetup() = default;

 public:
  virtual HRESULT Register() = 0;
  virtual HRESULT Unregister() = 0;
};

struct IFilterGraph : IUnknown {
 protected:
  ~IFilterGraph() = default;

 public:
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // Joins exactly these two pins and fails if they cannot agree, whereas IGraphBuilder::Connect
  // may insert other filters between them.
  virtual HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
 protected:
  ~IGraphBuilder() = default;

 public:
  virtual HRESULT Connect(IPin* output, IPin* input) = 0;
  virtual HRESULT Render(IPin* output) = 0;
  virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
  virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) = 0;
  virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT ShouldOperationContinue() = 0;
};

struct IFilterGraph2 : IGraphBuilder {
 protected:
  ~IFilterGraph2() = default;

 public:
  virtual HRESULT AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context,
                                            LPCWSTR filterName, IBaseFilter** filter) = 0;
  virtual HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT RenderEx(IPin* output, DWORD flags, DWORD* context) = 0;
};

struct IMediaControl : IDispatch {
 protected:
  ~IMediaControl() = default;

 public:
  virtual HRESULT Run() = 0;
  // Pause and Stop have the same signatures as in IMediaFilter, so in a class that inherits both
  // interfaces one definition overrides both. Run differs in its parameters and needs two separate
  // definitions.
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG milliseconds, OAFilterState* state) = 0;
  // Takes a BSTR, whose length is stored in front of the text. A string from SysAllocString is
  // right here; a plain OLESTR literal converted to the type has no such prefix.
  virtual HRESULT RenderFile(BSTR fileName) = 0;
  virtual HRESULT AddSourceFilter(BSTR fileName, IDispatch** filter) = 0;
  virtual HRESULT get_FilterCollection(IDispatch** collection) = 0;
  virtual HRESULT get_RegFilterCollection(IDispatch** collection) = 0;
  virtual HRESULT StopWhenReady() = 0;
};

struct IMediaEvent : IDispatch {
 protected:
  ~IMediaEvent() = default;

 public:
  // The handle belongs to the event source, so the caller waits on it but does not close it.
  virtual HRESULT GetEventHandle(OAEVENT* event) = 0;
  virtual HRESULT GetEvent(LONG* eventCode, LONG_PTR* param1, LONG_PTR* param2,
                           LONG milliseconds) = 0;
  virtual HRESULT WaitForCompletion(LONG milliseconds, LONG* eventCode) = 0;
  virtual HRESULT CancelDefaultHandling(LONG eventCode) = 0;
  virtual HRESULT RestoreDefaultHandling(LONG eventCode) = 0;
  // Call this after each successful GetEvent with the same code and parameters, since some events
  // carry strings or references in their parameters that are released here.
  virtual HRESULT FreeEventParams(LONG eventCode, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
 protected:
  ~IMediaEventEx() = default;

 public:
  virtual HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) = 0;
  virtual HRESULT SetNotifyFlags(LONG flags) = 0;
  virtual HRESULT GetNotifyFlags(LONG* flags) = 0;
};

struct IMediaEventSink : IUnknown {
 protected:
  ~IMediaEventSink() = default;

 public:
  virtual HRESULT Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMoniker : IPersistStream {
 protected:
  ~IMoniker() = default;

 public:
  virtual HRESULT BindToObject(IBindCtx* context, IMoniker* left, REFIID riid, void** object) = 0;
  virtual HRESULT BindToStorage(IBindCtx* context, IMoniker* left, REFIID riid, void** object) = 0;
  virtual HRESULT Reduce(IBindCtx* context, DWORD howFar, IMoniker** left, IMoniker** reduced) = 0;
  virtual HRESULT ComposeWith(IMoniker* right, BOOL onlyIfNotGeneric, IMoniker** composite) = 0;
  virtual HRESULT Enum(BOOL forward, IEnumMoniker** monikers) = 0;
  virtual HRESULT IsEqual(IMoniker* other) = 0;
  virtual HRESULT Hash(DWORD* hash) = 0;
  virtual HRESULT IsRunning(IBindCtx* context, IMoniker* left, IMoniker* newlyRunning) = 0;
  virtual HRESULT GetTimeOfLastChange(IBindCtx* context, IMoniker* left, FILETIME* time) = 0;
  virtual HRESULT Inverse(IMoniker** inverse) = 0;
  virtual HRESULT CommonPrefixWith(IMoniker* other, IMoniker** prefix) = 0;
  virtual HRESULT RelativePathTo(IMoniker* other, IMoniker** relativePath) = 0;
  virtual HRESULT GetDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR* name) = 0;
  virtual HRESULT ParseDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR displayName,
                                   ULONG* eaten, IMoniker** result) = 0;
  virtual HRESULT IsSystemMoniker(DWORD* kind) = 0;
};

struct IEnumMoniker : IUnknown {
 protected:
  ~IEnumMoniker() = default;

 public:
  virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** clone) = 0;
};

struct IFilterMapper2 : IUnknown {
 protected:
  ~IFilterMapper2() = default;

 public:
  virtual HRESULT CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) = 0;
  virtual HRESULT UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) = 0;
  virtual HRESULT RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker,
                                 const CLSID* category, LPCOLESTR instance,
                                 const REGFILTER2* filterData) = 0;
  // The monikers bind (BindToObject) to the filter's IBaseFilter and name it in
  // GetDisplayName; they come in order of decreasing merit.
  virtual HRESULT EnumMatchingFilters(IEnumMoniker** monikers, DWORD flags, BOOL exactMatch,
                                      DWORD minimumMerit, BOOL inputNeeded, DWORD inputTypeCount,
                                      const GUID* inputTypes, const REGPINMEDIUM* inputMedium,
                                      const CLSID* inputCategory, BOOL render, BOOL outputNeeded,
                                      DWORD outputTypeCount, const GUID* outputTypes,
                                      const REGPINMEDIUM* outputMedium,
                                      const CLSID* outputCategory) = 0;
};

#pragma GCC diagnostic pop

#include "platform/dshow_helpers.h"

// ---- Identifiers -----------------------------------------------------------------------

// A four-character code from its text, first character in the low byte ('YUY2' -> 0x32595559).
constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
  // The cast to BYTE comes before widening because char may be signed: 0xE9 would otherwise become
  // 0xFFFFFFE9 and overwrite the bytes of the other characters. The text 'vids' gives 0x73646976.
  return static_cast<DWORD>(static_cast<BYTE>(a)) |
         (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
         (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) |
         (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}

inline constexpr IID IID_IPersist = {
    0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistStream = {
    0x00000109, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMoniker = {
    0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IEnumMoniker = {
    0x00000102, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The identifiers below differ in their first field and share the other twelve bytes. The macro is
// undefined after the last of them so that it does not leak into files that include this header.
#define TARVILO_DSHOW_IID(d1)                        \
  {                                                  \
    d1, 0x0AD4, 0x11CE, {                            \
      0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70 \
    }                                                \
  }
inline constexpr IID IID_IPin = TARVILO_DSHOW_IID(0x56A86891);
inline constexpr IID IID_IEnumPins = TARVILO_DSHOW_IID(0x56A86892);
inline constexpr IID IID_IEnumFilters = TARVILO_DSHOW_IID(0x56A86893);
inline constexpr IID IID_IBaseFilter = TARVILO_DSHOW_IID(0x56A86895);
inline constexpr IID IID_IReferenceClock = TARVILO_DSHOW_IID(0x56A86897);
inline constexpr IID IID_IMediaFilter = TARVILO_DSHOW_IID(0x56A86899);
inline constexpr IID IID_IMediaSample = TARVILO_DSHOW_IID(0x56A8689A);
inline constexpr IID IID_IMemAllocator = TARVILO_DSHOW_IID(0x56A8689C);
inline constexpr IID IID_IMemInputPin = TARVILO_DSHOW_IID(0x56A8689D);
inline constexpr IID IID_IFilterGraph = TARVILO_DSHOW_IID(0x56A8689F);
inline constexpr IID IID_IMediaEventSink = TARVILO_DSHOW_IID(0x56A868A2);
inline constexpr IID IID_IQualityControl = TARVILO_DSHOW_IID(0x56A868A5);
inline constexpr IID IID_IFileSourceFilter = TARVILO_DSHOW_IID(0x56A868A6);
inline constexpr IID IID_IGraphBuilder = TARVILO_DSHOW_IID(0x56A868A9);
inline constexpr IID IID_IMediaControl = TARVILO_DSHOW_IID(0x56A868B1);
inline constexpr IID IID_IMediaEvent = TARVILO_DSHOW_IID(0x56A868B6);
inline constexpr IID IID_IMediaEventEx = TARVILO_DSHOW_IID(0x56A868C0);
#undef TARVILO_DSHOW_IID

inline constexpr IID IID_IMediaSeeking = {
    0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IFilterGraph2 = {
    0x36B73882, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IEnumMediaTypes = {
    0x89C31040, 0x846B, 0x11CE, {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr IID IID_IAMFilterMiscFlags = {
    0x2DD74950, 0xA890, 0x11D1, {0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
inline constexpr IID IID_ISpecifyPropertyPages = {
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPageSite = {
    0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPage = {
    0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IAMovieSetup = {
    0xA3D8CEC0, 0x7E5A, 0x11CF, {0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20}};
inline constexpr IID IID_IFilterMapper2 = {
    0xB79BB0B0, 0x33C1, 0x11D1, {0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};

inline constexpr CLSID CLSID_FilterGraph = {
    0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr CLSID CLSID_SystemClock = {
    0xE436EBB1, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr CLSID CLSID_MemoryAllocator = {
    0x1E651CC0, 0xB199, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
inline constexpr CLSID CLSID_FilterMapper2 = {
    0xCDA42200, 0xBD88, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr CLSID CLSID_VideoRenderer = {
    0x70E102B0, 0x5556, 0x11CE, {0x97, 0xC0, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr CLSID CLSID_AudioRender = {
    0xE30629D1, 0x27E5, 0x11CE, {0x87, 0x5D, 0x00, 0x60, 0x8C, 0xB7, 0x80, 0x66}};
// The filter category that registered filters join by default.
inline constexpr CLSID CLSID_LegacyAmFilterCategory = {
    0x083863F1, 0x70DE, 0x11D0, {0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// MEDIATYPE_NULL, MEDIASUBTYPE_NULL and TIME_FORMAT_NONE all have the value of GUID_NULL and
// compare equal, so only the field that holds the value tells which meaning applies.
inline constexpr GUID MEDIATYPE_NULL = GUID_NULL;
inline constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;
inline constexpr GUID MEDIATYPE_Video = FourCCSubtype(MAKEFOURCC('v', 'i', 'd', 's'));
inline constexpr GUID MEDIATYPE_Audio = FourCCSubtype(MAKEFOURCC('a', 'u', 'd', 's'));
inline constexpr GUID MEDIATYPE_Stream = {
    0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// Built from the same code that biCompression holds for this format. Case and order both count:
// 'yuy2' would yield a different GUID.
inline constexpr GUID MEDIASUBTYPE_YUY2 = FourCCSubtype(MAKEFOURCC('Y', 'U', 'Y', '2'));
inline constexpr GUID MEDIASUBTYPE_YV12 = FourCCSubtype(MAKEFOURCC('Y', 'V', '1', '2'));
// Uncompressed RGB has BI_RGB, which is 0, or BI_BITFIELDS in biCompression, so no four-character
// code can name the depth. These subtypes have fixed GUIDs instead, which differ only in the last
// byte of Data1, 0x7B to 0x7E.
inline constexpr GUID MEDIASUBTYPE_RGB565 = {
    0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB555 = {
    0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB24 = {
    0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB32 = {
    0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_PCM = WaveFormatSubtype(WAVE_FORMAT_PCM);

inline constexpr GUID FORMAT_None = {
    0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID FORMAT_VideoInfo = {
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_WaveFormatEx = {
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
inline constexpr GUID TIME_FORMAT_FRAME = {
    0x7B785570, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_BYTE = {
    0x7B785571, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_SAMPLE = {
    0x7B785572, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_FIELD = {
    0x7B785573, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = {
    0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};

// ---- Constants -------------------------------------------------------------------------

// IMediaSeeking capabilities.
constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;
constexpr DWORD AM_SEEKING_CanPlayBackwards = 0x40;
constexpr DWORD AM_SEEKING_CanDoSegments = 0x80;
constexpr DWORD AM_SEEKING_Source = 0x100;

// IMediaSeeking::SetPositions flags.
constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;
constexpr DWORD AM_SEEKING_IncrementalPositioning = 0x3;
// Positioning is a two-bit number, not two separate flags: incremental is 3, which contains the
// bits of absolute and relative. Mask first and compare after, so that 0x9 & 0x3 = 1 means
// absolute with AM_SEEKING_ReturnTime. Testing only the absolute bit would also match incremental.
constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;
constexpr DWORD AM_SEEKING_SeekToKeyFrame = 0x4;
constexpr DWORD AM_SEEKING_ReturnTime = 0x8;
constexpr DWORD AM_SEEKING_Segment = 0x10;
constexpr DWORD AM_SEEKING_NoFlush = 0x20;

constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
// Automatic graph building considers filters with a merit above this value. The two compressor
// merits lie below it, so those filters take part only when they are added explicitly.
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

constexpr HRESULT NOERROR = S_OK;

// Result codes.
constexpr HRESULT VFW_S_NO_MORE_ITEMS = MakeHResult(0x00040103);
// Differs from VFW_E_DUPLICATE_NAME only in the top bit, which marks failure. This one means the
// filter was added under a changed name, so the call did succeed.
constexpr HRESULT VFW_S_DUPLICATE_NAME = MakeHResult(0x0004022D);
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = MakeHResult(0x00040237);
constexpr HRESULT VFW_S_PARTIAL_RENDER = MakeHResult(0x00040242);
constexpr HRESULT VFW_S_CONNECTIONS_DEFERRED = MakeHResult(0x00040246);
constexpr HRESULT VFW_S_NO_STOP_TIME = MakeHResult(0x00040270);
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHResult(0x80040200);
// Has the same value as SELFREG_E_CLASS in platform/com.h. The meaning depends on which call
// returned it, and a switch cannot list both constants as cases.
constexpr HRESULT VFW_E_INVALIDSUBTYPE = MakeHResult(0x80040201);
constexpr HRESULT VFW_E_NEED_OWNER = MakeHResult(0x80040202);
constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = MakeHResult(0x80040203);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHResult(0x80040204);
constexpr HRESULT VFW_E_FILTER_ACTIVE = MakeHResult(0x80040205);
constexpr HRESULT VFW_E_NO_TYPES = MakeHResult(0x80040206);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHResult(0x80040207);
constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHResult(0x80040208);
constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHResult(0x80040209);
constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeHResult(0x8004020A);
constexpr HRESULT VFW_E_RUNTIME_ERROR = MakeHResult(0x8004020B);
constexpr HRESULT VFW_E_BUFFER_NOTSET = MakeHResult(0x8004020C);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHResult(0x8004020D);
constexpr HRESULT VFW_E_BADALIGN = MakeHResult(0x8004020E);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = MakeHResult(0x8004020F);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MakeHResult(0x80040210);
constexpr HRESULT VFW_E_NOT_COMMITTED = MakeHResult(0x80040211);
constexpr HRESULT VFW_E_SIZENOTSET = MakeHResult(0x80040212);
constexpr HRESULT VFW_E_NO_CLOCK = MakeHResult(0x80040213);
constexpr HRESULT VFW_E_NO_SINK = MakeHResult(0x80040214);
constexpr HRESULT VFW_E_NO_INTERFACE = MakeHResult(0x80040215);
constexpr HRESULT VFW_E_NOT_FOUND = MakeHResult(0x80040216);
constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeHResult(0x80040217);
constexpr HRESULT VFW_E_CANNOT_RENDER = MakeHResult(0x80040218);
constexpr HRESULT VFW_E_CHANGING_FORMAT = MakeHResult(0x80040219);
constexpr HRESULT VFW_E_STATE_CHANGED = MakeHResult(0x80040223);
constexpr HRESULT VFW_E_NOT_STOPPED = MakeHResult(0x80040224);
constexpr HRESULT VFW_E_NOT_PAUSED = MakeHResult(0x80040225);
constexpr HRESULT VFW_E_NOT_RUNNING = MakeHResult(0x80040226);
constexpr HRESULT VFW_E_WRONG_STATE = MakeHResult(0x80040227);
constexpr HRESULT VFW_E_START_TIME_AFTER_END = MakeHResult(0x80040228);
constexpr HRESULT VFW_E_INVALID_RECT = MakeHResult(0x80040229);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHResult(0x8004022A);
constexpr HRESULT VFW_E_SAMPLE_REJECTED = MakeHResult(0x8004022B);
constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = MakeHResult(0x8004022C);
constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeHResult(0x8004022D);
constexpr HRESULT VFW_E_TIMEOUT = MakeHResult(0x8004022E);
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeHResult(0x8004022F);
constexpr HRESULT VFW_E_ENUM_OUT_OF_RANGE = MakeHResult(0x80040230);
constexpr HRESULT VFW_E_CIRCULAR_GRAPH = MakeHResult(0x80040231);
constexpr HRESULT VFW_E_TIME_ALREADY_PASSED = MakeHResult(0x80040233);
constexpr HRESULT VFW_E_ALREADY_CANCELLED = MakeHResult(0x80040234);
constexpr HRESULT VFW_E_ADVISE_ALREADY_SET = MakeHResult(0x80040236);
constexpr HRESULT VFW_E_NO_ADVISE_SET = MakeHResult(0x80040239);
constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeHResult(0x80040240);
constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = MakeHResult(0x80040241);
constexpr HRESULT VFW_E_FILE_TOO_SHORT = MakeHResult(0x80040243);
constexpr HRESULT VFW_E_INVALID_FILE_VERSION = MakeHResult(0x80040244);
constexpr HRESULT VFW_E_INVALID_CLSID = MakeHResult(0x80040247);
// A separate code from VFW_E_INVALIDMEDIATYPE (0x80040200) despite the similar name, so a test for
// one does not catch the other.
constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = MakeHResult(0x80040248);
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHResult(0x80040249);
constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHResult(0x80040251);
constexpr HRESULT VFW_E_NO_TIME_FORMAT_SET = MakeHResult(0x80040252);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHResult(0x8004025F);

// Event codes (IMediaEventSink::Notify, IMediaEvent::GetEvent).
constexpr LONG EC_COMPLETE = 0x01;  // param1: HRESULT of the stream
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;  // param1: the failure HRESULT
constexpr LONG EC_TIME = 0x04;
constexpr LONG EC_REPAINT = 0x05;
constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
constexpr LONG EC_PALETTE_CHANGED = 0x09;
constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
constexpr LONG EC_QUALITY_CHANGE = 0x0B;
constexpr LONG EC_SHUTTING_DOWN = 0x0C;
constexpr LONG EC_CLOCK_CHANGED = 0x0D;
constexpr LONG EC_PAUSED = 0x0E;
constexpr LONG EC_OPENING_FILE = 0x10;
constexpr LONG EC_BUFFERING_DATA = 0x11;
constexpr LONG EC_STARVATION = 0x17;
constexpr LONG EC_END_OF_SEGMENT = 0x1C;
constexpr LONG EC_SEGMENT_STARTED = 0x1D;
constexpr LONG EC_LENGTH_CHANGED = 0x1E;
// Codes from here upward are left to applications and filters, which keeps them clear of the
// system events below 0x8000.
constexpr LONG EC_USER = 0x8000;

#include "platform/dshow_base.h"

#endif  // _WIN32
