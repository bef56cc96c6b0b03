// A small source filter for the tests, built on the base classes: streams of numbered frames
// (every byte of frame n is n & 0xFF), each pin with its own seeking, flush-and-restart on a
// new position, and counters for the worker's hooks.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "platform/dshow.h"

namespace tarvilo::test {

inline constexpr CLSID CLSID_TestSource = {
    0x6A1D3F20, 0x52B4, 0x4C1E, {0x9A, 0x41, 0x3E, 0x77, 0x0B, 0x5C, 0x21, 0xD8}};

struct StreamConfig {
  bool audio = false;
  LONG width = 32, height = 16;
  std::vector<GUID> offered = {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB32};  // video, in order
  std::vector<GUID> refused;  // CheckMediaType refuses these subtypes
  int frames = 10;
  REFERENCE_TIME frameTime = 400000;  // 40 ms
  LONG buffers = 1;                   // asked for in DecideBufferSize
  int failAtFrame = -1;               // FillBuffer fails with `failure` at this frame
  HRESULT failure = E_UNEXPECTED;
  HRESULT threadCreateResult = S_OK;
};

class TestStream final : public CSourceStream, public CSourceSeeking {
 public:
  TestStream(HRESULT* phr, CSource* filter, LPCWSTR name, StreamConfig config);
  ~TestStream() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT OnThreadStartPlay() override;
  HRESULT CheckMediaType(const CMediaType* mediaType) override;
  HRESULT GetMediaType(int position, CMediaType* mediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // What DecideBufferSize was handed (the downstream requirements) and what it got.
  ALLOCATOR_PROPERTIES LastRequest() const;
  ALLOCATOR_PROPERTIES LastActual() const;
  IMemAllocator* Allocator() const { return m_pAllocator; }
  const CMediaType& ConnectionType() const { return m_mt; }
  LONG SampleBytes() const;

  std::atomic<int> threadCreates{0}, threadDestroys{0}, startPlays{0};
  std::function<void()> onDestroy;

 protected:
  HRESULT ChangeStart() override { return Restart(); }
  HRESULT ChangeStop() override { return Restart(); }
  HRESULT ChangeRate() override { return S_OK; }

 private:
  HRESULT Restart();
  HRESULT MakeType(const GUID& subtype, CMediaType* type) const;

  const StreamConfig config_;
  CCritSec streamLock_;                                // the seeking lock; held by FillBuffer
  int next_ = 0;                                       // guarded by streamLock_
  ALLOCATOR_PROPERTIES lastRequest_{}, lastActual_{};  // guarded by streamLock_
};

class TestSource final : public CSource, public IFileSourceFilter {
 public:
  explicit TestSource(LPUNKNOWN outer);
  ~TestSource() override;
  // The class's creation function: a source without pins; Load adds a "Video" and an "Audio"
  // pin.
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  // A new source with one reference, as IBaseFilter.
  static TestSource* Create();

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  TestStream* AddStream(const StreamConfig& config, LPCWSTR name);
  TestStream* Stream(int index);

  HRESULT Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mediaType) override;

  static std::atomic<int> loads;
  // How the creation function behaves, for the class-factory tests.
  enum class Creation { kNormal, kNullAndSuccess, kNullAndError, kObjectAndError };
  static std::atomic<Creation> creation;
};

}  // namespace tarvilo::test
