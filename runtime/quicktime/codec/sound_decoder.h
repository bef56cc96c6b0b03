// One libavcodec audio decoder and the libswresample step to interleaved signed 16-bit
// samples at the requested rate and channel count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sound_format.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace qts::codec {

class SoundDecoder {
 public:
  // Null when the decoder refuses the format. An output rate of 0 keeps the stream's own.
  static std::unique_ptr<SoundDecoder> Create(const SoundFormat& format, int outputChannels,
                                              int outputRate);
  SoundDecoder(const SoundDecoder&) = delete;
  SoundDecoder& operator=(const SoundDecoder&) = delete;
  ~SoundDecoder();

  // Decodes one packet and appends its samples to *pcm. False when the packet did not
  // decode (its samples are lost; the decoder goes on with the next packet).
  bool Decode(const uint8_t* data, size_t size, std::vector<uint8_t>* pcm);
  // Cuts self-framing data (any amount, packets may span calls) into packets with the
  // codec's parser and decodes them.
  void Parse(const uint8_t* data, size_t size, std::vector<uint8_t>* pcm);
  // Appends what the parser, the decoder and the resampler still hold.
  void Drain(std::vector<uint8_t>* pcm);
  int OutputFrameBytes() const { return 2 * outputChannels; }

 private:
  SoundDecoder() = default;
  bool ReceiveAll(std::vector<uint8_t>* pcm);
  bool Convert(const AVFrame* frame, std::vector<uint8_t>* pcm);
  bool ConvertStoredFloat(const AVFrame& frame, std::vector<uint8_t>* pcm);
  bool ConfigureResampler(const AVFrame& frame);

  // The converter's thread only.
  AVCodecContext* context = nullptr;
  AVCodecParserContext* parser = nullptr;  // self-framing formats only
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* resampler = nullptr;
  int resamplerFormat = -1;
  int resamplerRate = 0;
  uint64_t resamplerLayoutHash = 0;
  int outputChannels = 0;
  int outputRate = 0;
};

}  // namespace qts::codec
