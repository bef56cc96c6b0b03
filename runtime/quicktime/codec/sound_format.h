// What a sound converter's input is, as libavcodec sees it: the codec, the packet layout and
// the decoder configuration, from the input SoundComponentData and the 'wave' decompression
// parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/quicktime.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qts::codec {

struct SoundFormat {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int channels = 0;
  // Frames per second, integer part of the 16.16 rate; 0 for rates that 16.16 cannot hold,
  // which the decoder takes from the stream's configuration (PCM decodes the same at any).
  int sampleRate = 0;
  int bitsPerCodedSample = 0;
  // Codecs whose stored data is a sequence of equal blocks (PCM frames, IMA 4:1 packets):
  // bytes of one block over all channels and the frames it holds. 0 for other codecs.
  int blockBytes = 0;
  int framesPerBlock = 0;
  // Frames in every packet of codecs whose packets all last the same (AAC, AMR, ALAC); 0 when
  // unknown or variable. Splits a run of equal-sized packets that arrives without its size.
  int framesPerPacket = 0;
  // The stored data carries its own frame headers, so a parser can find packet boundaries.
  bool selfFraming = false;
  std::vector<uint8_t> extradata;
};

// Most channels accepted from a description.
constexpr int kMaxSoundChannels = 64;

// The codec for a format and sample size, with 'wave' parameters (the atoms inside the 'wave'
// atom; may be empty). False when the format, channel count or rate is not one libavcodec
// can decode.
[[nodiscard]] bool ResolveSoundFormat(const SoundComponentData& input, const uint8_t* waveAtoms,
                                      size_t waveBytes, SoundFormat* out);

// FOURCCs listed in the stand-in's "RefuseFormats" setting: separated by commas or white
// space; a name shorter than four characters is padded with spaces ("raw" is 'raw ').
std::vector<OSType> ParseFormatList(const char* text);

}  // namespace qts::codec
