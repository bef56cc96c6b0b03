/*
 * Holds decoded pictures in reusable slots and converts the earliest one into the caller's buffer
 * on request. The sign of a slot's size is its state: a push fills the first free slot with enough
 * room or adds one, and a take converts the picture, then negates the size so the buffer can be
 * used again. Settings, working pictures and the thread pool share one config, which needs a
 * successful setup before a take can deliver.
 */
#include "picture/frame_queue.h"
#include "byte_block.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "picture/colour_tables.h"

namespace tarvilo {

namespace {

// Scratch rows for the conversions that write large pictures around the caches: two rows of
// the widest layout for each thread. Without them the rows are written straight.
void SetupScratch(ConversionConfig& c, int32_t threads, int32_t width, int32_t height) {
  // 64-bit, so that the product of the sides below cannot overflow 32 bits.
  constexpr int64_t kWidestPixelBytes = 4;
  if (kWidestPixelBytes * width * height < c.streamingBytes) {
    return;
  }
  // Two rows rounded up to whole cache lines, so no two threads write the same line: width 1001
  // needs 8008 bytes and gets 8064. The 64 spare bytes in the block leave room for the lead.
  const size_t stride = (size_t(2 * kWidestPixelBytes) * size_t(width) + 63) & ~size_t{63};
  std::unique_ptr<uint8_t[]> bytes = NewBytes(stride * size_t(threads) + 64);
  if (!bytes) {
    return;
  }
  // The parts start on cache lines: the block itself is only 16-byte aligned.
  const size_t lead = (64 - (reinterpret_cast<uintptr_t>(bytes.get()) & 63)) & 63;
  c.rowScratch = std::move(bytes);
  c.scratchOffset = lead;
  c.scratchStride = stride;
}

}  // namespace

FrameQueue::FrameQueue(int32_t threads, int32_t minBandRows, int64_t streamingBytes) {
  BuildColourTables();
  if (threads > 1) {
    // When the pool object cannot be allocated the pointer stays null, and setup and copies then
    // count on the calling thread alone.
    conversion.pool.reset(new (std::nothrow) BandPool(threads));
  }
  conversion.minBandRows = minBandRows;
  conversion.streamingBytes = streamingBytes;
}

FrameQueue::~FrameQueue() = default;

bool FrameQueue::SetupConversion(int32_t outputFormat, int32_t sourceWidth, int32_t sourceHeight,
                                 int32_t targetWidth, int32_t targetHeight) {
  ConversionConfig& c = conversion;
  // Cleared first and set only at the successful ends, so any early return leaves the queue
  // unconfigured.
  c.configured = false;
  c.rowScratch.reset();
  c.scratchStride = 0;
  c.scaler.reset();
  c.sourcePicture.Release();
  c.targetPicture.Release();
  c.outputFormat = outputFormat;
  c.sourceHeight = sourceHeight;
  c.targetHeight = sourceHeight;
  c.rows = &ChoosePictureRows();
  const int32_t threads = c.pool ? c.pool->Threads() : 1;
  if (!c.sourcePicture.Allocate(sourceWidth, sourceHeight))
    return false;
  // Equal sizes need no scaler and no target picture; scratch rows are set up on this path only.
  if (sourceWidth == targetWidth && sourceHeight == targetHeight) {
    SetupScratch(c, threads, sourceWidth, sourceHeight);
    c.configured = true;
    return true;
  }
  c.targetHeight = targetHeight;
  // Each flag is 1 only when the target is exactly one short of the source: 1080 rows to 1079
  // passes 1, to 1078 passes 0.
  c.scaler = PictureScaler::Create(targetWidth, targetHeight, sourceWidth, sourceHeight,
                                   targetHeight == sourceHeight - 1 ? 1 : 0,
                                   targetWidth == sourceWidth - 1 ? 1 : 0, *c.rows, threads);
  if (!c.scaler || !c.targetPicture.Allocate(targetWidth, targetHeight)) {
    c.scaler.reset();
    c.sourcePicture.Release();
    c.targetPicture.Release();
    return false;
  }
  c.configured = true;
  return true;
}

bool FrameQueue::Push(const uint8_t* bytes, uint32_t length, int64_t start, int64_t stop) {
  // A slot's size is signed 32-bit, and a zero-length slot could never be marked free.
  if (bytes == nullptr || length == 0 ||
      length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  const int32_t size = static_cast<int32_t>(length);
  for (auto& slot : slots) {
    // First fit in creation order: a slot of size -4096 is free and takes any picture of up to
    // 4096 bytes.
    if (slot->size < 0 && -slot->size >= size) {
      std::memcpy(slot->bytes.get(), bytes, length);
      slot->size = -slot->size;  // keeps the capacity, never shrinks
      slot->start = start;
      slot->stop = stop;
      return true;
    }
  }
  std::unique_ptr<DecodedFrame> frame(new (std::nothrow) DecodedFrame);
  if (!frame)
    return false;
  frame->bytes = NewBytes(static_cast<size_t>(length));
  if (!frame->bytes)
    return false;
  std::memcpy(frame->bytes.get(), bytes, length);
  frame->size = size;
  frame->start = start;
  frame->stop = stop;
  try {
    slots.push_back(std::move(frame));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// On success the caller's block is swapped for a free slot's buffer or moved into a new slot;
// every failure returns before the block is touched.
bool FrameQueue::PushBlock(std::unique_ptr<uint8_t[]>& block, int32_t& capacity, uint32_t length,
                           int64_t start, int64_t stop) {
  if (!block || length == 0 || capacity < 0 || length > static_cast<uint32_t>(capacity)) {
    return false;
  }
  const int32_t size = static_cast<int32_t>(length);
  for (auto& slot : slots) {
    if (slot->size < 0 && -slot->size >= size) {
      // Read before size is overwritten, since the negated size is the only record of how large
      // the buffer handed back is.
      const int32_t freeCapacity = -slot->size;
      std::swap(slot->bytes, block);
      // The slot records the picture's length, not the block's capacity: a 5000-byte block with a
      // 4000-byte picture later counts as 4000 bytes free.
      slot->size = size;
      slot->start = start;
      slot->stop = stop;
      capacity = freeCapacity;
      return true;
    }
  }
  std::unique_ptr<DecodedFrame> frame(new (std::nothrow) DecodedFrame);
  if (!frame)
    return false;
  frame->size = size;
  frame->start = start;
  frame->stop = stop;
  try {
    // Growing the vector is the step that can throw, so an empty place is added while the caller
    // still owns the block. The moves after it cannot fail, and the null entry is replaced before
    // returning.
    slots.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    return false;
  }
  frame->bytes = std::move(block);
  slots.back() = std::move(frame);
  capacity = 0;
  return true;
}

void CopyPictureBlock(uint8_t* to, const uint8_t* from, size_t bytes) {
  if (bytes < kStreamingCopyBytes) {
    std::memcpy(to, from, bytes);
    return;
  }
  ChoosePictureRows().copyBlock(to, from, bytes);
}

void FrameQueue::CopyPicture(uint8_t* to, const uint8_t* from, size_t bytes) {
  // Rounds down, so each part averages at least kCopyBandBytes: 5,000,000 bytes make two parts,
  // the first of 2,502,656 bytes (611 pages) and the second of the remaining 2,497,344.
  const size_t parts = std::min<size_t>(bytes / kCopyBandBytes, kMaxBandThreads);
  if (!conversion.pool || parts < 2) {
    CopyPictureBlock(to, from, bytes);
    return;
  }
  // Whole pages to each part but the last, which ends at the picture's end.
  const size_t part = ((bytes + parts - 1) / parts + 4095) & ~size_t{4095};
  // Run returns only when every part is copied, so the lambda may capture locals by reference.
  conversion.pool->Run(static_cast<int32_t>(parts), [&](int32_t index, int32_t) {
    const size_t at = part * static_cast<size_t>(index);
    if (at < bytes) {
      CopyPictureBlock(to + at, from + at, std::min(part, bytes - at));
    }
  });
}

int32_t FrameQueue::Count() const {
  int32_t count = 0;
  for (const auto& slot : slots)
    count += slot->size >= 0 ? 1 : 0;
  return count;
}

// Slots are not sorted, so each take scans them all for the smallest start.
int32_t FrameQueue::PopInto(uint8_t* destination, const int32_t* destinationSize, int64_t* outStart,
                            int64_t* outStop) {
  DecodedFrame* chosen = nullptr;
  for (auto& slot : slots) {
    // Only a strictly smaller start replaces the choice: ties go to the lowest index.
    if (slot->size >= 0 && (chosen == nullptr || slot->start < chosen->start))
      chosen = slot.get();
  }
  if (chosen == nullptr)
    return kPopEmpty;
  lastResult = PixelConverter::Convert(conversion, *chosen, destination,
                                       destinationSize ? *destinationSize : 0);
  // Freed only after the conversion has read the bytes, and whatever its result: a failed
  // conversion still uses up the picture. The times stay in the slot for the lines below.
  chosen->size = -chosen->size;
  if (outStart)
    *outStart = chosen->start;
  if (outStop)
    *outStop = chosen->stop;
  // A destination that was too small also returns kPopWritten; only lastResult tells it apart.
  return lastResult == ConvertResult::kNotConfigured ? kPopFailed : kPopWritten;
}

// Destroys the slots with their buffers, queued pictures included, so the next push has to
// allocate again. The conversion setup is untouched.
void FrameQueue::Flush() {
  while (!slots.empty())
    slots.pop_back();  // the reserved storage stays
}

// Goes further than Flush by dropping the setup too: pictures pushed afterwards come out as
// kPopFailed until SetupConversion succeeds again. The thread pool stays for that.
void FrameQueue::Clear() {
  Flush();
  conversion.configured = false;
  conversion.sourcePicture.Release();
  conversion.scaler.reset();
  conversion.targetPicture.Release();
  slots.shrink_to_fit();
}

}  // namespace tarvilo
