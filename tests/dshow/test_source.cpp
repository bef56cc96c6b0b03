/*
 * Implements a source filter that produces frames of a predictable byte pattern, and the module
 * data through which the test binary can register and create it. On connection a stream offers its
 * types and sizes the allocator for its largest layout. The worker then calls the hooks: thread
 * creation rewinds the frame counter, the start of play turns the seek position into a frame index
 * and sends the segment, and FillBuffer writes frames until the end or a configured failure. A new
 * position flushes and restarts the worker. The frame counter, the positions and the allocator
 * records share streamLock_; listing types uses the filter's state lock.
 */
#include "test_source.h"

#include "graph/graph_api.h"
#include "process_registry.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace tarvilo::test {
namespace {

// Subtypes not named here count as 16 bits, which fits YUY2, RGB565 and RGB555. A new subtype of
// another depth needs its own case, or the image size in MakeType comes out wrong.
WORD BitsOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB32)
    return 32;
  if (subtype == MEDIASUBTYPE_RGB24)
    return 24;
  if (subtype == MEDIASUBTYPE_YV12)
    return 12;
  return 16;
}

bool IsRgb(const GUID& subtype) {
  return subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32 ||
         subtype == MEDIASUBTYPE_RGB565 || subtype == MEDIASUBTYPE_RGB555;
}

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};
// The flags read: not rendered, an output, never zero instances, not many. The count of 1 must
// match kPinTypes.
const AMOVIESETUP_PIN kPins[] = {
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes}};
const AMOVIESETUP_FILTER kSetup = {&CLSID_TestSource, u"Test Source", MERIT_UNLIKELY, 1, kPins};

}  // namespace

std::atomic<int> TestSource::loads{0};
// Shared by the whole process, so a test that changes it has to set it back for the tests after
// it.
std::atomic<TestSource::Creation> TestSource::creation{TestSource::Creation::kNormal};

// Both bases derive from IUnknown, so the cast picks the pin's; references taken through the
// seeking interface then land on the pin. The seeking base gets only the address of streamLock_,
// which is constructed later.
TestStream::TestStream(HRESULT* phr, CSource* filter, LPCWSTR name, StreamConfig config)
    : CSourceStream("test stream", phr, filter, name),
      CSourceSeeking("test seeking", static_cast<IPin*>(this), phr, &streamLock_),
      config_(std::move(config)) {
  // Ten frames of 400000 units give 4000000, or 0.4 s, as both the duration and the initial stop.
  m_rtDuration = m_rtStop = config_.frames * config_.frameTime;
}

TestStream::~TestStream() {
  // Runs while the stream's members still exist and before the base destructors.
  if (onDestroy)
    onDestroy();
}

HRESULT TestStream::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  // Each base answers queries for its own interfaces; the seeking half must be asked explicitly
  // for this one.
  if (riid == IID_IMediaSeeking)
    return CSourceSeeking::NonDelegatingQueryInterface(riid, object);
  return CSourceStream::NonDelegatingQueryInterface(riid, object);
}

// Sizes the buffers and limits the fill, whatever subtype is connected. A 32 x 16 video gives 32 *
// 16 * 4 = 2048 bytes, audio 1764.
LONG TestStream::SampleBytes() const {
  if (config_.audio)
    return 4 * 441;  // 10 ms of 44100 Hz stereo 16-bit
  BITMAPINFOHEADER header{};
  header.biWidth = config_.width;
  header.biHeight = config_.height;
  header.biBitCount = 32;  // the largest of the offered layouts
  return static_cast<LONG>(GetBitmapSize(&header));
}

HRESULT TestStream::MakeType(const GUID& subtype, CMediaType* type) const {
  type->InitMediaType();
  if (config_.audio) {
    type->SetType(&MEDIATYPE_Audio);
    type->SetSubtype(&MEDIASUBTYPE_PCM);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (wave == nullptr)
      return E_OUTOFMEMORY;
    wave->wFormatTag = WAVE_FORMAT_PCM;
    wave->nChannels = 2;
    wave->nSamplesPerSec = 44100;
    wave->wBitsPerSample = 16;
    // Two channels of two bytes each make a 4-byte block, which the byte rate and the sample size
    // repeat.
    wave->nBlockAlign = 4;
    wave->nAvgBytesPerSec = 4 * 44100;
    type->SetSampleSize(4);
    return S_OK;
  }
  type->SetType(&MEDIATYPE_Video);
  type->SetSubtype(&subtype);
  type->SetFormatType(&FORMAT_VideoInfo);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (info == nullptr)
    return E_OUTOFMEMORY;
  info->AvgTimePerFrame = config_.frameTime;
  BITMAPINFOHEADER& header = info->bmiHeader;
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = config_.width;
  // A negative height marks a top-down RGB image; the other layouts keep it positive.
  header.biHeight = IsRgb(subtype) ? -config_.height : config_.height;
  header.biPlanes = 1;
  header.biBitCount = BitsOf(subtype);
  // For the YUV subtypes the first GUID field is the FOURCC code itself.
  header.biCompression = IsRgb(subtype) ? BI_RGB : subtype.Data1;
  // Computed last, because it depends on the width, height and bit count set above: 32 x 16 in
  // YUY2 gives 1024 bytes.
  header.biSizeImage = GetBitmapSize(&header);
  type->SetSampleSize(header.biSizeImage);
  return S_OK;
}

HRESULT TestStream::GetMediaType(int position, CMediaType* mediaType) {
  if (mediaType == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pFilter->pStateLock());
  // Checked before the cast below, where -1 would turn into a huge index and be reported as the
  // end of the list.
  if (position < 0)
    return E_INVALIDARG;
  const size_t count = config_.audio ? 1 : config_.offered.size();
  if (static_cast<size_t>(position) >= count)
    return VFW_S_NO_MORE_ITEMS;
  return MakeType(config_.audio ? MEDIASUBTYPE_PCM : config_.offered[position], mediaType);
}

HRESULT TestStream::CheckMediaType(const CMediaType* mediaType) {
  if (mediaType == nullptr)
    return E_POINTER;
  // Audio is judged by the major type alone; the format block is not looked at.
  if (config_.audio)
    return mediaType->majortype == MEDIATYPE_Audio ? S_OK : E_FAIL;
  // The size check comes with the format type, so that an accepted format block can be read as a
  // VIDEOINFOHEADER.
  if (mediaType->majortype != MEDIATYPE_Video || mediaType->formattype != FORMAT_VideoInfo ||
      mediaType->cbFormat < sizeof(VIDEOINFOHEADER)) {
    return E_INVALIDARG;
  }
  // Refusals come before offers: a subtype in both lists is still enumerated by GetMediaType but
  // turned down here, which lets a test force the next type to be tried.
  for (const GUID& refused : config_.refused) {
    if (refused == mediaType->subtype)
      return E_INVALIDARG;
  }
  for (const GUID& offered : config_.offered) {
    if (offered == mediaType->subtype)
      return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT TestStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (allocator == nullptr || request == nullptr)
    return E_POINTER;
  CAutoLock lock(&streamLock_);
  // Copied before two fields are overwritten. Alignment and prefix stay as downstream asked for
  // them.
  lastRequest_ = *request;
  request->cBuffers = config_.buffers;
  request->cbBuffer = SampleBytes();
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr))
    return hr;
  lastActual_ = actual;
  // An allocator may succeed and still grant less than was asked; buffers too small for a full
  // sample fail the connection.
  return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

ALLOCATOR_PROPERTIES TestStream::LastRequest() const {
  // CAutoLock takes a non-const pointer, hence the cast in a const method. The copy is made under
  // the lock, so the caller never sees a half-written record.
  CAutoLock lock(const_cast<CCritSec*>(&streamLock_));
  return lastRequest_;
}

ALLOCATOR_PROPERTIES TestStream::LastActual() const {
  CAutoLock lock(const_cast<CCritSec*>(&streamLock_));
  return lastActual_;
}

HRESULT TestStream::FillBuffer(IMediaSample* sample) {
  if (sample == nullptr)
    return E_POINTER;
  CAutoLock lock(&streamLock_);
  // S_FALSE ends the stream without an error. It is tested first, so a failAtFrame equal to the
  // frame count never takes effect.
  if (next_ >= config_.frames)
    return S_FALSE;
  // The counter does not move on failure, so another call fails at the same frame. The default of
  // -1 never matches, as next_ is not negative.
  if (next_ == config_.failAtFrame)
    return config_.failure;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  LONG bytes = std::min(sample->GetSize(), SampleBytes());
  // The pattern repeats after 256 frames: frame 258 is filled with 2.
  std::memset(data, next_ & 0xFF, static_cast<size_t>(bytes));
  sample->SetActualDataLength(bytes);
  // Sample times count from the seek position. With a start of 1000000 and 400000 per frame, play
  // begins at frame 2, whose sample runs from 800000 - 1000000 = -200000 to 200000.
  REFERENCE_TIME start = next_ * config_.frameTime - m_rtStart;
  REFERENCE_TIME stop = start + config_.frameTime;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  ++next_;
  return S_OK;
}

HRESULT TestStream::OnThreadCreate() {
  CAutoLock lock(&streamLock_);
  ++threadCreates;
  next_ = 0;
  return config_.threadCreateResult;
}

HRESULT TestStream::OnThreadDestroy() {
  ++threadDestroys;
  return S_OK;
}

HRESULT TestStream::OnThreadStartPlay() {
  REFERENCE_TIME start, stop;
  double rate;
  {
    // The values are copied under the lock and the segment is delivered after it is released, so
    // no downstream code runs with the lock held.
    CAutoLock lock(&streamLock_);
    start = m_rtStart;
    stop = m_rtStop;
    rate = m_dRateSeeking;
    REFERENCE_TIME frame = config_.frameTime > 0 ? start / config_.frameTime : 0;
    // A start at or past the end gives next_ == frames, so the first FillBuffer ends the stream at
    // once.
    next_ = static_cast<int>(std::clamp<REFERENCE_TIME>(frame, 0, config_.frames));
  }
  ++startPlays;
  return DeliverNewSegment(start, stop, rate);
}

// A new position: flush downstream, stop the worker, end the flush, run it again.
HRESULT TestStream::Restart() {
  // With no worker the stored positions are enough: OnThreadStartPlay reads them when play begins.
  if (!ThreadExists())
    return S_OK;
  // The order matters. The flush comes first because the worker may be blocked downstream and
  // could not answer the stop command; it ends before CMD_RUN, so new samples are not rejected.
  // Changing both positions in one call comes through here twice.
  DeliverBeginFlush();
  CallWorker(CMD_STOP);
  DeliverEndFlush();
  CallWorker(CMD_RUN);
  return S_OK;
}

TestSource::TestSource(LPUNKNOWN outer) : CSource("test source", outer, CLSID_TestSource) {}

TestSource::~TestSource() = default;

// kNullAndSuccess leaves *phr untouched, and kObjectAndError sets an error but still goes on to
// create the object. If memory runs out, the result is null as well.
CUnknown* TestSource::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  switch (creation.load()) {
    case Creation::kNullAndSuccess:
      return nullptr;
    case Creation::kNullAndError:
      *phr = E_ACCESSDENIED;
      return nullptr;
    case Creation::kObjectAndError:
      *phr = E_ACCESSDENIED;
      break;
    case Creation::kNormal:
      break;
  }
  return new (std::nothrow) TestSource(outer);
}

TestSource* TestSource::Create() {
  auto* source = new TestSource(nullptr);
  // A new object starts with a count of zero; this makes the caller's reference.
  source->NonDelegatingAddRef();
  return source;
}

HRESULT TestSource::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  if (riid == IID_IFileSourceFilter) {
    return GetInterface(static_cast<IFileSourceFilter*>(this), object);
  }
  return CSource::NonDelegatingQueryInterface(riid, object);
}

TestStream* TestSource::AddStream(const StreamConfig& config, LPCWSTR name) {
  HRESULT hr = S_OK;
  // The pointer is not kept here, because the base constructor enters the stream in the source's
  // pin list and the source deletes it.
  return new TestStream(&hr, this, name, config);
}

TestStream* TestSource::Stream(int index) {
  return static_cast<TestStream*>(GetPin(index));
}

HRESULT TestSource::Load(LPCOLESTR, const AM_MEDIA_TYPE*) {
  // A source loads once. Existing pins, also those from AddStream, make the call fail before it is
  // counted.
  if (GetPinCount() > 0)
    return VFW_E_ALREADY_CONNECTED;
  ++loads;
  AddStream(StreamConfig{}, u"Video");
  StreamConfig audio;
  audio.audio = true;
  // Twenty blocks of 10 ms last 200 ms, half as long as the default video of ten 40 ms frames.
  audio.frames = 20;
  audio.frameTime = 100000;
  audio.buffers = 4;
  AddStream(audio, u"Audio");
  return S_OK;
}

HRESULT TestSource::GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) {
  return E_NOTIMPL;
}

}  // namespace tarvilo::test

// The test binaries are modules of the base classes too: their factory table.
CFactoryTemplate g_Templates[] = {{u"Test Source", &tarvilo::test::CLSID_TestSource,
                                   tarvilo::test::TestSource::CreateInstance, nullptr,
                                   &tarvilo::test::kSetup}};
// Must equal the number of entries in g_Templates.
int g_cTemplates = 1;

namespace {
// Before any test touches the registry; and the graph's classes are published, also in a
// binary that calls nothing else of the graph library.
[[maybe_unused]] const bool registryChosen =
    (tarvilo::test::UseProcessRegistry(TEST_REGISTRY_DIR), TarviloRegisterGraphClasses(), true);
}  // namespace
