/*
 * Turns QuickTime type codes into decoder ids by searching libavformat's movie tag tables, and
 * passes on an id only if this libavcodec has a decoder for it. Sound takes one format past the
 * tables.
 */
#include "codec_tags.h"

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace qts::codec {
namespace {

AVCodecID LookUp(const AVCodecTag* table, uint32_t fourcc) {
  const AVCodecTag* const tables[] = {table, nullptr};
  // The tables hold tags in the reverse byte order: 'avc1', 0x61766331 here, is looked up as
  // 0x31637661. The null entry ends the list of tables.
  const AVCodecID id = av_codec_get_id(tables, ToCodecTag(fourcc));
  if (id == AV_CODEC_ID_NONE || avcodec_find_decoder(id) == nullptr) {
    return AV_CODEC_ID_NONE;
  }
  return id;
}

}  // namespace

void QuietLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

AVCodecID VideoCodecForType(uint32_t cType) {
  return LookUp(avformat_get_mov_video_tags(), cType);
}

AVCodecID SoundCodecForFormat(uint32_t dataFormat) {
  // MPEG layer 3 as the Windows wave tag 0x55 that QuickTime files also carry.
  if (dataFormat == 0x6D730055u) {
    return avcodec_find_decoder(AV_CODEC_ID_MP3) ? AV_CODEC_ID_MP3 : AV_CODEC_ID_NONE;
  }
  return LookUp(avformat_get_mov_audio_tags(), dataFormat);
}

}  // namespace qts::codec
