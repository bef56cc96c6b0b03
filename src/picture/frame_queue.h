// The queue between the video reader and the video pin: decoded pictures wait here and leave
// in start-time order, converted straight into the media sample's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "picture/decoded_frame.h"
#include "picture/pixel_converter.h"

namespace tarvilo {

// What the video reader calls:
//   bool    SetupConversion(int32_t outputFormat, int32_t sourceWidth, int32_t sourceHeight,
//                           int32_t targetWidth, int32_t targetHeight);
//           false: a size outside 1 ... kMaxPictureSide or out of memory; the queue is then
//           unconfigured and PopInto reports kPopFailed until a later setup succeeds.
//   bool    Push(const uint8_t* bytes, uint32_t length, int64_t start, int64_t stop);
//           false: nothing queued (out of memory, no bytes, or a length of 0 or above
//           INT32_MAX); the reader ends the stream.
//   bool    PushBlock(std::unique_ptr<uint8_t[]>& block, int32_t& capacity, uint32_t length,
//                     int64_t start, int64_t stop);
//           Push without a copy: the queue keeps `block` (capacity bytes, the picture in its
//           first length) and hands back in block and capacity a free buffer of its own, or
//           none (nullptr, 0). The slot it takes is the one Push would fill. false: nothing
//           queued and the block stays with the caller.
//   void    CopyPicture(uint8_t* to, const uint8_t* from, size_t bytes);
//           fills a block for PushBlock, from any thread (on the conversion's threads).
//   int32_t Count() const;
//   int32_t PopInto(uint8_t* destination, const int32_t* destinationSize, int64_t* outStart,
//                   int64_t* outStop);
//           kPopWritten (1): a picture left the queue and its times were written; the
//           destination holds it, except for a code without a layout or a destination
//           smaller than the layout needs, which get nothing written. kPopEmpty (0): nothing
//           queued, nothing written. kPopFailed (-1): the queue is not configured; the
//           picture left the queue and its times were written, the destination was not;
//           the reader ends the stream.
//           After a take, lastConvertResult() tells a destination that was too small
//           (ConvertResult::kDestinationTooSmall) from a written one.
//   void    Flush();  void Clear();
//
// No lock of its own: Push, PushBlock, Count, PopInto and Flush run on the pin's streaming
// thread; SetupConversion on the thread that negotiates the media type, serialised with
// streaming by the pin; Clear at pin destruction. PopInto converts in bands on the
// conversion's own pool of threads and returns when they are done.
// Copies a picture of `bytes` into a block for PushBlock (not overlapping), from any thread:
// one of kStreamingCopyBytes or more with the rows' streaming copy (around the caches, as the
// picture waits behind a few others before it is converted), a smaller one with plain stores.
void CopyPictureBlock(uint8_t* to, const uint8_t* from, size_t bytes);
inline constexpr size_t kStreamingCopyBytes = size_t{1} << 20;
// FrameQueue::CopyPicture splits a copy into parts of at least this many bytes.
inline constexpr size_t kCopyBandBytes = size_t{2} << 20;

class FrameQueue {
 public:
  static constexpr int32_t kPopWritten = 1;
  static constexpr int32_t kPopEmpty = 0;
  static constexpr int32_t kPopFailed = -1;

  // Conversions run in bands on `threads` threads in all (1: on the caller alone), no band
  // under minBandRows rows; destinations of streamingBytes or more are written around the
  // caches.
  explicit FrameQueue(int32_t threads = BandThreadsSetting(), int32_t minBandRows = kMinBandRows,
                      int64_t streamingBytes = kStreamingOutputBytes);
  ~FrameQueue();
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  [[nodiscard]] bool SetupConversion(int32_t outputFormat, int32_t sourceWidth,
                                     int32_t sourceHeight, int32_t targetWidth,
                                     int32_t targetHeight);
  [[nodiscard]] bool Push(const uint8_t* bytes, uint32_t length, int64_t start, int64_t stop);
  [[nodiscard]] bool PushBlock(std::unique_ptr<uint8_t[]>& block, int32_t& capacity,
                               uint32_t length, int64_t start, int64_t stop);
  // CopyPictureBlock, in parts of kCopyBandBytes or more on the conversion's pool when the
  // picture has two or more: one thread alone cannot draw on all of the memory's bandwidth.
  // Callable from any thread while the queue lives (the pool lives as long, and takes several
  // callers at once).
  void CopyPicture(uint8_t* to, const uint8_t* from, size_t bytes);
  int32_t Count() const;
  int32_t PopInto(uint8_t* destination, const int32_t* destinationSize, int64_t* outStart,
                  int64_t* outStop);
  void Flush();
  void Clear();

  // For tests and diagnostics.
  size_t SlotCount() const { return slots.size(); }
  const DecodedFrame& Slot(size_t index) const { return *slots[index]; }
  const ConversionConfig& config() const { return conversion; }
  // The result of the last conversion PopInto ran.
  ConvertResult lastConvertResult() const { return lastResult; }

 private:
  ConversionConfig conversion;                       // code, sizes, working pictures, scaler
  std::vector<std::unique_ptr<DecodedFrame>> slots;  // creation order; indices never change
  ConvertResult lastResult = ConvertResult::kNotConfigured;
};

}  // namespace tarvilo
