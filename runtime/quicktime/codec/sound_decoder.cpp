/*
 * Turns encoded or stored sound into interleaved signed 16-bit samples with libavcodec and
 * libswresample. Bytes enter through Decode as one packet, or through Parse, which has the codec's
 * parser cut them into packets for Decode; ReceiveAll then collects the frames and Convert appends
 * their samples to the caller's buffer. The resampler is built from the first frame that needs it
 * and kept between calls, as are the parser's and decoder's states, so pieces must arrive in
 * stream order. Drain comes last and empties those stages in turn.
 */
#include "sound_decoder.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace qts::codec {
namespace {

// Larger extradata is left out and the codec is opened without it; the format is not refused for
// it.
constexpr size_t kMaxExtradataBytes = 1u << 20;
// A frame that claims more samples than this is refused rather than converted.
constexpr int kMaxFrameSamples = 1 << 20;
// Largest piece handed to the parser at once.
constexpr size_t kMaxParseBytes = 1u << 20;
// The decoder's rate when the caller knows none: any value serves, as the output keeps the
// rate of the decoded frames.
constexpr int kUnknownRatePlaceholder = 96000;

// Stored float samples to 16 bits as libswresample scales them (x * 32768, rounded to
// nearest), but saturated, and NaN as silence, as the audio pin's own conversion treats
// them: values past full scale, infinities and NaN would otherwise wrap to -32768.
int16_t StoredFloatTo16(double x) {
  // NaN fails both comparisons below and would reach the integer cast, which is undefined for it.
  if (std::isnan(x)) {
    return 0;
  }
  const double scaled = std::nearbyint(x * 32768.0);
  // Full scale is lopsided: 1.0 scales to 32768 and is held at 32767, while -1.0 gives exactly
  // -32768.
  return scaled >= 32767.0 ? 32767 : scaled <= -32768.0 ? -32768 : static_cast<int16_t>(scaled);
}

// Asks for the codec, not the frame's sample format, because compressed codecs can decode to float
// too and those belong to the resampler.
bool IsStoredFloat(AVCodecID codec) {
  return codec == AV_CODEC_ID_PCM_F32BE || codec == AV_CODEC_ID_PCM_F32LE ||
         codec == AV_CODEC_ID_PCM_F64BE || codec == AV_CODEC_ID_PCM_F64LE;
}

// Order in the top byte, channel count in the next, speaker mask below: native stereo (order 1, 2
// channels, mask 3) gives 0x0102000000000003.
uint64_t LayoutHash(const AVChannelLayout& layout) {
  return (uint64_t(layout.order) << 56) ^ (uint64_t(layout.nb_channels) << 48) ^
         (layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0);
}

}  // namespace

std::unique_ptr<SoundDecoder> SoundDecoder::Create(const SoundFormat& format, int outputChannels,
                                                   int outputRate) {
  const AVCodec* codec = avcodec_find_decoder(format.codec);
  if (codec == nullptr || outputChannels <= 0 || outputChannels > kMaxSoundChannels ||
      outputRate < 0) {
    return nullptr;
  }
  // From here each early return frees what was allocated so far through the destructor.
  std::unique_ptr<SoundDecoder> decoder(new SoundDecoder());
  decoder->outputChannels = outputChannels;
  decoder->outputRate = outputRate;
  decoder->context = avcodec_alloc_context3(codec);
  decoder->packet = av_packet_alloc();
  decoder->frame = av_frame_alloc();
  if (!decoder->context || !decoder->packet || !decoder->frame) {
    return nullptr;
  }
  AVCodecContext* c = decoder->context;
  // Without a rate (one that 16.16 cannot hold) a codec configuration gives its own; stored
  // PCM decodes the same at any rate, and its frames keep the placeholder through to output.
  c->sample_rate = format.sampleRate > 0 ? format.sampleRate : kUnknownRatePlaceholder;
  av_channel_layout_default(&c->ch_layout, format.channels);
  c->bits_per_coded_sample = format.bitsPerCodedSample;
  c->block_align = format.blockBytes;
  if (!format.extradata.empty() && format.extradata.size() <= kMaxExtradataBytes) {
    // The context owns this buffer and frees it with libavutil's allocator, so it must come from
    // there. The zeroed padding is needed because bit readers may read past the end.
    c->extradata =
        static_cast<uint8_t*>(av_mallocz(format.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (c->extradata == nullptr) {
      return nullptr;
    }
    std::memcpy(c->extradata, format.extradata.data(), format.extradata.size());
    c->extradata_size = int(format.extradata.size());
  }
  c->pkt_timebase = AVRational{1, c->sample_rate};
  if (avcodec_open2(c, codec, nullptr) < 0) {
    return nullptr;
  }
  // The parser may still be null if libavcodec has none for the codec; Parse then treats each
  // piece as a packet.
  if (format.selfFraming) {
    decoder->parser = av_parser_init(format.codec);
  }
  return decoder;
}

// These calls accept null, so a decoder abandoned halfway through Create is released the same way.
SoundDecoder::~SoundDecoder() {
  av_parser_close(parser);
  swr_free(&resampler);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

bool SoundDecoder::Decode(const uint8_t* data, size_t size, std::vector<uint8_t>* pcm) {
  // The packet size is an int, and the margin of 64 leaves room for the padding that av_new_packet
  // adds.
  if (data == nullptr || size == 0 || size > size_t(INT32_MAX) - 64) {
    return false;
  }
  // The packet gets its own padded copy, so the caller's bytes need neither padding nor a life
  // beyond this call.
  if (av_new_packet(packet, int(size)) < 0) {
    return false;
  }
  std::memcpy(packet->data, data, size);
  int result = avcodec_send_packet(context, packet);
  // The decoder takes no input until its waiting frames are collected. The refused packet is still
  // intact and is sent once more.
  if (result == AVERROR(EAGAIN)) {
    ReceiveAll(pcm);
    result = avcodec_send_packet(context, packet);
  }
  av_packet_unref(packet);
  // Runs even when the send failed, so samples from earlier packets may be appended although the
  // result is false.
  const bool received = ReceiveAll(pcm);
  return result >= 0 && received;
}

void SoundDecoder::Parse(const uint8_t* data, size_t size, std::vector<uint8_t>* pcm) {
  if (data == nullptr || size == 0 || size > kMaxParseBytes) {
    return;
  }
  if (parser == nullptr) {
    Decode(data, size, pcm);
    return;
  }
  // The parser reads up to the padding past the end of what it is given.
  std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(padded.data(), data, size);
  const uint8_t* p = padded.data();
  int left = int(size);
  while (left > 0) {
    uint8_t* out = nullptr;
    int outSize = 0;
    // An incomplete packet stays inside the parser for the next call. With 417-byte packets and
    // 4096 bytes given, nine come out and the last 343 bytes wait.
    const int used = av_parser_parse2(parser, context, &out, &outSize, p, left, AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    if (used < 0) {
      break;
    }
    p += used;
    left -= used;
    if (outSize > 0) {
      // The output may point into the parser's own buffer, valid until the next parse; Decode
      // copies it first. A packet that fails does not stop the loop.
      Decode(out, size_t(outSize), pcm);
    } else if (used == 0) {
      // Neither input used nor output made: going on would loop forever.
      break;
    }
  }
}

// Each stage's remainder feeds the next, hence the order parser, decoder, resampler. Afterwards
// the codec is at end of stream and takes no more packets.
void SoundDecoder::Drain(std::vector<uint8_t>* pcm) {
  if (parser != nullptr) {
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser, context, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                     0);
    if (outSize > 0) {
      Decode(out, size_t(outSize), pcm);
    }
  }
  avcodec_send_packet(context, nullptr);
  ReceiveAll(pcm);
  // No resampler exists if no frame needed one, and Convert with a null frame does not build it.
  if (resampler != nullptr) {
    Convert(nullptr, pcm);
  }
}

bool SoundDecoder::ReceiveAll(std::vector<uint8_t>* pcm) {
  bool ok = true;
  // Errors do not end the loop, so the bound stops a decoder that keeps reporting them.
  for (int attempt = 0; attempt < 1024; ++attempt) {
    const int result = avcodec_receive_frame(context, frame);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
      break;
    }
    if (result < 0) {
      ok = false;
      continue;
    }
    if (!Convert(frame, pcm)) {
      ok = false;
    }
    av_frame_unref(frame);
  }
  return ok;
}

bool SoundDecoder::ConfigureResampler(const AVFrame& input) {
  AVChannelLayout inputLayout{};
  if (input.ch_layout.nb_channels <= 0 || input.ch_layout.nb_channels > kMaxSoundChannels) {
    return false;
  }
  // Replaced before hashing, so that frames with an unspecified layout match a resampler built for
  // the default one.
  if (input.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&inputLayout, input.ch_layout.nb_channels);
  } else if (av_channel_layout_copy(&inputLayout, &input.ch_layout) < 0) {
    return false;
  }
  const uint64_t hash = LayoutHash(inputLayout);
  // Reuse matters beyond speed: the resampler carries samples from one frame to the next.
  if (resampler != nullptr && input.format == resamplerFormat &&
      input.sample_rate == resamplerRate && hash == resamplerLayoutHash) {
    av_channel_layout_uninit(&inputLayout);
    return true;
  }
  swr_free(&resampler);
  AVChannelLayout outputLayout{};
  av_channel_layout_default(&outputLayout, outputChannels);
  // An output rate of 0 keeps the decoded frames' own.
  const int rate = outputRate > 0 ? outputRate : input.sample_rate;
  const int result =
      swr_alloc_set_opts2(&resampler, &outputLayout, AV_SAMPLE_FMT_S16, rate, &inputLayout,
                          AVSampleFormat(input.format), input.sample_rate, 0, nullptr);
  av_channel_layout_uninit(&inputLayout);
  av_channel_layout_uninit(&outputLayout);
  if (result < 0 || swr_init(resampler) < 0) {
    // Leaves the pointer null, so the next frame tries to build it afresh instead of matching the
    // old settings.
    swr_free(&resampler);
    return false;
  }
  resamplerFormat = input.format;
  resamplerRate = input.sample_rate;
  resamplerLayoutHash = hash;
  return true;
}

bool SoundDecoder::ConvertStoredFloat(const AVFrame& input, std::vector<uint8_t>* pcm) {
  // The caller has checked that the frame's channel count equals outputChannels and that its
  // samples are interleaved, so plane 0 holds all the values.
  const size_t values = size_t(input.nb_samples) * size_t(outputChannels);
  const size_t start = pcm->size();
  pcm->resize(start + values * 2);
  uint8_t* out = pcm->data() + start;
  for (size_t i = 0; i < values; ++i) {
    double x = 0;
    if (input.format == AV_SAMPLE_FMT_FLT) {
      x = reinterpret_cast<const float*>(input.extended_data[0])[i];
    } else {
      x = reinterpret_cast<const double*>(input.extended_data[0])[i];
    }
    const auto sample = static_cast<uint16_t>(StoredFloatTo16(x));
    // Low byte first whatever the host: 0.5 becomes 16384 (0x4000), stored as 00 40.
    out[2 * i] = uint8_t(sample);
    out[2 * i + 1] = uint8_t(sample >> 8);
  }
  return true;
}

// A null input flushes the resampler, which must exist by then.
bool SoundDecoder::Convert(const AVFrame* input, std::vector<uint8_t>* pcm) {
  if (input != nullptr) {
    if (input->nb_samples <= 0) {
      return true;
    }
    if (input->nb_samples > kMaxFrameSamples || input->sample_rate <= 0) {
      return false;
    }
    // Stored float PCM with nothing to resample or remix: the pin's own rule.
    if (resampler == nullptr && IsStoredFloat(context->codec_id) &&
        (input->format == AV_SAMPLE_FMT_FLT || input->format == AV_SAMPLE_FMT_DBL) &&
        input->ch_layout.nb_channels == outputChannels &&
        (outputRate == 0 || outputRate == input->sample_rate)) {
      // Taken only while no resampler exists; a frame passing around one would land ahead of
      // samples still held in it.
      return ConvertStoredFloat(*input, pcm);
    }
    if (!ConfigureResampler(*input)) {
      return false;
    }
  }
  const int inputSamples = input ? input->nb_samples : 0;
  // An upper bound that includes samples held from earlier frames, not the exact count.
  const int capacity = swr_get_out_samples(resampler, inputSamples);
  if (capacity < 0) {
    return false;
  }
  if (capacity == 0) {
    return true;
  }
  const size_t start = pcm->size();
  pcm->resize(start + size_t(capacity) * size_t(OutputFrameBytes()));
  uint8_t* out = pcm->data() + start;
  const int converted = swr_convert(
      resampler, &out, capacity,
      input ? const_cast<const uint8_t**>(input->extended_data) : nullptr, inputSamples);
  // Cuts the buffer back to what was produced: for stereo, a bound of 1056 frames grows it by 4224
  // bytes, and 1024 converted leave 4096. On failure it returns to its former size.
  pcm->resize(start + size_t(converted > 0 ? converted : 0) * size_t(OutputFrameBytes()));
  return converted >= 0;
}

}  // namespace qts::codec
