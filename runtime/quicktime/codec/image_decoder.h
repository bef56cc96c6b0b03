// One libavcodec video decoder, configured from an image description. Packets carry the
// index of their sample as their time stamp, so every picture that comes out names the
// sample it was coded in, whatever order the codec hands pictures back in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/quicktime.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace qts::codec {

struct ImageFormat {
  OSType cType = 0;
  int width = 0;
  int height = 0;
  int depth = 0;
  std::vector<uint8_t> extensions;  // the description's extension atoms, file form
};

struct FrameDeleter {
  void operator()(AVFrame* frame) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

class ImageDecoder {
 public:
  // Null when no decoder serves the codec type or it refuses the configuration.
  static std::unique_ptr<ImageDecoder> Create(const ImageFormat& format);
  ImageDecoder(const ImageDecoder&) = delete;
  ImageDecoder& operator=(const ImageDecoder&) = delete;
  ~ImageDecoder();

  // Hands one sample to the decoder; `sync`: a sync sample. False when the decoder refused it.
  [[nodiscard]] bool Send(int64_t sampleIndex, const uint8_t* data, size_t size, bool sync);
  // Tells the decoder that no more samples follow, so that it gives back what it holds.
  void Drain();
  // The next picture the decoder has ready, or null. *sampleIndex: the sample it was coded in.
  // *failed is set when the decoder reported an error for some picture.
  FramePtr Receive(int64_t* sampleIndex, bool* failed);
  // Forgets everything in flight; the next sample starts a new run (a jump).
  void Flush();

  // Samples the decoder may hold before the picture of the first of them comes out: frame
  // threads plus the deepest reordering the codecs use.
  int MaxDelay() const;
  bool Drained() const { return drained; }

 private:
  ImageDecoder() = default;

  // Streaming thread only.
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  bool drained = false;
  std::vector<uint32_t> palette;  // 256 entries, 0xAARRGGBB, for palettised pictures; set once
};

}  // namespace qts::codec
