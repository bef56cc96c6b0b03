/*
 * Lends out media buffers cut from a single block of memory. SetProperties settles the sizes,
 * Commit allocates the block with one MediaSample per buffer, and GetBuffer lends a free sample or
 * waits for one. The last Release of a sample does not delete it but returns it through
 * ReleaseBuffer. all_ holds every sample and free_ those at home, both guarded by lock_; equal
 * sizes mean that none is out. Decommit frees the block at once in that case, and otherwise the
 * last sample to return does.
 */
#include "memory_allocator.h"

#include <new>

namespace tarvilo::graph {
namespace {

// The most memory one allocator may hold, whatever a peer asks for.
constexpr int64_t kMaxAllocatorBytes = int64_t{1} << 30;

bool IsPowerOfTwo(LONG value) {
  // A power of two shares no bit with the number below it: 8 & 7 is 0, but 12 & 11 is 8. Zero
  // would pass that test, so it is excluded first.
  return value > 0 && (value & (value - 1)) == 0;
}

}  // namespace

MediaSample::MediaSample(MemAllocator* allocator, BYTE* buffer, LONG size)
    : allocator_(allocator), buffer_(buffer), size_(size) {}

MediaSample::~MediaSample() {
  // The buffer is part of the allocator's block and is not freed here.
  DeleteMediaType(mediaType_);
}

HRESULT MediaSample::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample) {
    *object = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG MediaSample::AddRef() {
  return static_cast<ULONG>(++refs_);
}

ULONG MediaSample::Release() {
  // The result comes from this local copy, because after ReleaseBuffer the sample may already be
  // lent again, with refs_ back at 1, or deleted along with the block.
  LONG count = --refs_;
  if (count == 0)
    allocator_->ReleaseBuffer(this);
  return static_cast<ULONG>(count < 0 ? 0 : count);
}

// Clears what the previous user left, so that old times, flags or a type change don't travel with
// new data. The count of 1 is the reference GetBuffer hands to its caller.
void MediaSample::ResetForUse() {
  actualLength_ = size_;
  timeValid_ = stopValid_ = mediaTimeValid_ = false;
  syncPoint_ = preroll_ = discontinuity_ = false;
  DeleteMediaType(mediaType_);
  mediaType_ = nullptr;
  refs_ = 1;
}

HRESULT MediaSample::GetPointer(BYTE** buffer) {
  if (buffer == nullptr)
    return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

HRESULT MediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (start == nullptr || stop == nullptr)
    return E_POINTER;
  if (!timeValid_)
    return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  // With a start of 100 and no stop, the caller gets 100 and 101, and a success code saying that
  // the stop is made up.
  if (stopValid_) {
    *stop = stop_;
    return S_OK;
  }
  *stop = start_ + 1;
  return VFW_S_NO_STOP_TIME;
}

HRESULT MediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  // A stop without a start is dropped; a null start clears both times.
  timeValid_ = start != nullptr;
  stopValid_ = timeValid_ && stop != nullptr;
  if (timeValid_)
    start_ = *start;
  if (stopValid_)
    stop_ = *stop;
  return S_OK;
}

HRESULT MediaSample::SetSyncPoint(BOOL isSyncPoint) {
  syncPoint_ = isSyncPoint != FALSE;
  return S_OK;
}

HRESULT MediaSample::SetPreroll(BOOL isPreroll) {
  preroll_ = isPreroll != FALSE;
  return S_OK;
}

HRESULT MediaSample::SetDiscontinuity(BOOL isDiscontinuity) {
  discontinuity_ = isDiscontinuity != FALSE;
  return S_OK;
}

HRESULT MediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > size_)
    return VFW_E_BUFFER_OVERFLOW;
  actualLength_ = length;
  return S_OK;
}

HRESULT MediaSample::GetMediaType(AM_MEDIA_TYPE** mediaType) {
  if (mediaType == nullptr)
    return E_POINTER;
  *mediaType = nullptr;
  // S_FALSE means that no type is attached. Otherwise the caller gets a copy, which it must free.
  if (mediaType_ == nullptr)
    return S_FALSE;
  *mediaType = CreateMediaType(mediaType_);
  return *mediaType == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT MediaSample::SetMediaType(AM_MEDIA_TYPE* mediaType) {
  // The old type goes first, so if copying the new one fails the sample is left with none.
  DeleteMediaType(mediaType_);
  mediaType_ = nullptr;
  if (mediaType == nullptr)
    return S_OK;
  mediaType_ = CreateMediaType(mediaType);
  return mediaType_ == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT MediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (start == nullptr || stop == nullptr)
    return E_POINTER;
  if (!mediaTimeValid_)
    return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *stop = mediaStop_;
  return S_OK;
}

HRESULT MediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
  // Media times are kept as a pair, so either pointer being null clears both.
  if (start == nullptr || stop == nullptr) {
    mediaTimeValid_ = false;
    return S_OK;
  }
  mediaStart_ = *start;
  mediaStop_ = *stop;
  mediaTimeValid_ = true;
  return S_OK;
}

MemAllocator::MemAllocator(LPUNKNOWN outer) : CUnknown("memory allocator", outer) {}

MemAllocator::~MemAllocator() {
  std::lock_guard lock(lock_);
  FreeMemoryLocked();
}

CUnknown* MemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT*) {
  return new (std::nothrow) MemAllocator(outer);
}

HRESULT MemAllocator::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  if (riid == IID_IMemAllocator)
    return GetInterface(static_cast<IMemAllocator*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

void MemAllocator::LimitBufferBytes(LONG bytes) {
  std::lock_guard lock(lock_);
  // Takes effect at the next SetProperties; zero or less means no limit.
  limitBytes_ = bytes;
}

HRESULT MemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (request == nullptr || actual == nullptr)
    return E_POINTER;
  std::lock_guard lock(lock_);
  if (committed_)
    return VFW_E_ALREADY_COMMITTED;
  // After a Decommit, samples may still be out and using the old block, so the sizes can't change
  // yet.
  if (free_.size() != all_.size())
    return VFW_E_BUFFERS_OUTSTANDING;
  if (!IsPowerOfTwo(request->cbAlign))
    return VFW_E_BADALIGN;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) {
    return E_INVALIDARG;
  }
  ALLOCATOR_PROPERTIES granted = *request;
  if (granted.cBuffers == 0)
    granted.cBuffers = 1;
  if (limitBytes_ > 0 && granted.cbBuffer > limitBytes_)
    granted.cbBuffer = limitBytes_;
  // Each buffer, with its prefix, takes a whole number of alignment units.
  const int64_t align = granted.cbAlign;
  // Rounds up in 64 bits, where the sums can't overflow. A buffer of 1000 with a prefix of 4 and
  // an alignment of 16 gives 1019 / 16 * 16 = 1008, so the buffer granted below is 1004.
  const int64_t slot = (int64_t{granted.cbBuffer} + granted.cbPrefix + align - 1) / align * align;
  // Also keeps the cast below in range: there is at least one buffer, so no slot can exceed the
  // maximum.
  if (slot * granted.cBuffers > kMaxAllocatorBytes)
    return E_OUTOFMEMORY;
  granted.cbBuffer = static_cast<LONG>(slot - granted.cbPrefix);
  // Commit allocates only when all_ is empty, so the old block must go for the new sizes to be
  // used.
  FreeMemoryLocked();
  properties_ = granted;
  propertiesSet_ = true;
  *actual = granted;
  return S_OK;
}

HRESULT MemAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
  if (properties == nullptr)
    return E_POINTER;
  std::lock_guard lock(lock_);
  *properties = properties_;
  return S_OK;
}

HRESULT MemAllocator::Commit() {
  std::lock_guard lock(lock_);
  if (committed_)
    return S_OK;
  if (!propertiesSet_)
    return VFW_E_SIZENOTSET;
  // Samples are still listed if some were out at the last Decommit; the block was then kept and is
  // used again.
  if (all_.empty()) {
    const int64_t align = properties_.cbAlign;
    const int64_t slot = int64_t{properties_.cbBuffer} + properties_.cbPrefix;
    // The extra alignment unit leaves room for moving the first buffer up to its boundary.
    const int64_t total = slot * properties_.cBuffers + align;
    memory_.reset(new (std::nothrow) BYTE[static_cast<size_t>(total)]);
    if (!memory_)
      return E_OUTOFMEMORY;
    // The data of each buffer starts on the alignment, its prefix just before it.
    auto base = reinterpret_cast<uintptr_t>(memory_.get()) + properties_.cbPrefix;
    // For a block at address 1000, a prefix of 4 and an alignment of 16, base goes from 1004 to
    // 1008, with the prefix at 1004 to 1007. Slots are whole alignment units, so every later
    // buffer is aligned too.
    base = (base + align - 1) / align * align;
    for (LONG i = 0; i < properties_.cBuffers; ++i) {
      auto* data = reinterpret_cast<BYTE*>(base + static_cast<uintptr_t>(slot * i));
      auto* sample = new (std::nothrow) MediaSample(this, data, properties_.cbBuffer);
      if (sample == nullptr) {
        FreeMemoryLocked();
        return E_OUTOFMEMORY;
      }
      all_.push_back(sample);
      free_.push_back(sample);
    }
  }
  committed_ = true;
  return S_OK;
}

HRESULT MemAllocator::Decommit() {
  std::lock_guard lock(lock_);
  committed_ = false;
  // Samples still out come back through ReleaseBuffer, which frees the memory then.
  if (free_.size() == all_.size())
    FreeMemoryLocked();
  // Wakes every waiting GetBuffer, which then finds committed_ false and returns
  // VFW_E_NOT_COMMITTED.
  freed_.notify_all();
  return S_OK;
}

HRESULT MemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                DWORD flags) {
  if (sample == nullptr)
    return E_POINTER;
  *sample = nullptr;
  MediaSample* taken = nullptr;
  {
    std::unique_lock lock(lock_);
    // Both conditions are checked again after each wait, since another thread may have taken the
    // sample or decommitted the allocator meanwhile.
    for (;;) {
      if (!committed_)
        return VFW_E_NOT_COMMITTED;
      if (!free_.empty())
        break;
      if ((flags & AM_GBF_NOWAIT) != 0)
        return VFW_E_TIMEOUT;
      freed_.wait(lock);
    }
    taken = free_.back();
    free_.pop_back();
    taken->ResetForUse();
  }
  // Each sample that is out keeps its allocator alive.
  NonDelegatingAddRef();
  *sample = taken;
  return S_OK;
}

HRESULT MemAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (sample == nullptr)
    return E_POINTER;
  {
    std::lock_guard lock(lock_);
    // The pointer is only compared with our own samples until it is found among them, so a foreign
    // sample is refused without being touched.
    auto* returned = static_cast<MediaSample*>(sample);
    bool ours = false;
    for (MediaSample* s : all_)
      ours = ours || s == returned;
    if (!ours)
      return E_INVALIDARG;
    free_.push_back(returned);
    // This was the last sample out after a Decommit. Freeing the block deletes the returned sample
    // too, so it must not be used from here on.
    if (!committed_ && free_.size() == all_.size())
      FreeMemoryLocked();
    freed_.notify_one();
  }
  // Gives up the reference taken in GetBuffer. It may be the last one and destroy the allocator,
  // whose destructor takes lock_, so it must come after the lock is released, with no member used
  // afterwards.
  NonDelegatingRelease();
  return S_OK;
}

// The caller holds lock_ and makes sure no sample is out, as every sample and its buffer are gone
// afterwards.
void MemAllocator::FreeMemoryLocked() {
  for (MediaSample* sample : all_)
    delete sample;
  all_.clear();
  free_.clear();
  memory_.reset();
}

}  // namespace tarvilo::graph
