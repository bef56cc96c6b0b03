// The memory allocator (CLSID_MemoryAllocator) and its media samples.
//
// Buffers are made on Commit and freed on Decommit once every sample is back. GetBuffer waits
// for a free sample; Decommit wakes the waiters with VFW_E_NOT_COMMITTED. A sample returns to
// its allocator on its last Release and holds a reference to the allocator while it is out.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow.h"

namespace tarvilo::graph {

class MemAllocator;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class MediaSample final : public IMediaSample {
 public:
  MediaSample(MemAllocator* allocator, BYTE* buffer, LONG size);
  virtual ~MediaSample();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override { return size_; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT IsSyncPoint() override { return syncPoint_ ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL isSyncPoint) override;
  HRESULT IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL isPreroll) override;
  LONG GetActualDataLength() override { return actualLength_; }
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** mediaType) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* mediaType) override;
  HRESULT IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL isDiscontinuity) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

  // Called by the allocator when it hands the sample out: fresh properties, one reference.
  void ResetForUse();

 private:
  // Set once; the sample is used by one thread at a time between GetBuffer and Release.
  MemAllocator* const allocator_;
  BYTE* const buffer_;
  const LONG size_;
  std::atomic<LONG> refs_{0};
  LONG actualLength_ = 0;
  REFERENCE_TIME start_ = 0, stop_ = 0;
  bool timeValid_ = false, stopValid_ = false;
  LONGLONG mediaStart_ = 0, mediaStop_ = 0;
  bool mediaTimeValid_ = false;
  bool syncPoint_ = false, preroll_ = false, discontinuity_ = false;
  AM_MEDIA_TYPE* mediaType_ = nullptr;
};

class MemAllocator final : public CUnknown, public IMemAllocator {
 public:
  explicit MemAllocator(LPUNKNOWN outer);
  ~MemAllocator() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                    DWORD flags) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

  // Test hook: grant at most this many bytes a buffer (0: no limit).
  void LimitBufferBytes(LONG bytes);

 private:
  void FreeMemoryLocked();

  std::mutex lock_;
  std::condition_variable freed_;
  // Guarded by lock_.
  ALLOCATOR_PROPERTIES properties_{};
  bool propertiesSet_ = false;
  bool committed_ = false;
  LONG limitBytes_ = 0;
  std::unique_ptr<BYTE[]> memory_;
  std::vector<MediaSample*> all_;
  std::vector<MediaSample*> free_;
};
#pragma GCC diagnostic pop

}  // namespace tarvilo::graph
