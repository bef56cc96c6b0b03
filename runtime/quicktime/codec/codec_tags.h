// FOURCC to libavcodec codec, through the movie tag tables that libavformat publishes.
// FOURCCs here are QuickTime OSTypes: the first character is the most significant byte.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "movie/box_header.h"

namespace qts::codec {

using qtmovie::FourCC;

// The video codec the movie tag tables name for an image description's cType, and that this
// libavcodec can decode; AV_CODEC_ID_NONE otherwise.
AVCodecID VideoCodecForType(uint32_t cType);

// The same for a sound description's dataFormat (compressed formats and the PCM tags the
// table knows). PCM layouts that depend on the sample size are resolved in sound_format.cpp.
AVCodecID SoundCodecForFormat(uint32_t dataFormat);

// libavcodec reports every damaged packet on standard error; inside a host program that is
// noise the user cannot act on, so the stand-in keeps only fatal messages. Called by the
// entry points before their first decoder opens.
void QuietLibraryLog();

// The tag in libavformat's own order (first character in the least significant byte).
constexpr uint32_t ToCodecTag(uint32_t fourcc) {
  return ((fourcc >> 24) & 0xFF) | ((fourcc >> 8) & 0xFF00) | ((fourcc << 8) & 0xFF0000) |
         (fourcc << 24);
}

}  // namespace qts::codec
