/*
 * Reads a movie file with FFmpeg and turns what it finds into JSON. ProbeMovie opens the file,
 * lets FFmpeg examine the streams, sorts the container's tags into the format object and has
 * DescribeStream build one object per stream. Values that are unknown are mostly left out rather
 * than written as empty, so a reader has to test for a key before using it. The JSON holds copies,
 * so nothing in it depends on the FFmpeg context, which is closed before the return.
 */
#include "movie_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

namespace tarvilo {

namespace {

using nlohmann::json;

json Tags(const AVDictionary* dictionary) {
  json tags = json::object();
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last entry back
  // moves on to the next. A key that occurs twice keeps its later value.
  while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    tags[entry->key] = entry->value;
  }
  return tags;
}

const char* FieldOrderName(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE:
      return "progressive";
    case AV_FIELD_TT:
      return "tt";
    case AV_FIELD_BB:
      return "bb";
    case AV_FIELD_TB:
      return "tb";
    case AV_FIELD_BT:
      return "bt";
    default:
      // Null for an unknown order makes DescribeStream leave out field_order.
      return nullptr;
  }
}

json DescribeStream(const AVStream& stream) {
  const AVCodecParameters& codec = *stream.codecpar;
  json out = {{"index", stream.index}, {"codec_name", avcodec_get_name(codec.codec_id)}};
  if (const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.codec_id)) {
    out["codec_long_name"] = descriptor->long_name != nullptr ? descriptor->long_name : "";
  }
  if (const char* profile = avcodec_profile_name(codec.codec_id, codec.profile)) {
    out["profile"] = profile;
  }
  if (codec.bit_rate > 0) {
    out["bit_rate"] = codec.bit_rate;
  }
  if (codec.bits_per_raw_sample > 0) {
    out["bits_per_raw_sample"] = codec.bits_per_raw_sample;
  }
  if (codec.codec_type == AVMEDIA_TYPE_VIDEO) {
    out["codec_type"] = "video";
    if (codec.level != FF_LEVEL_UNKNOWN) {
      out["level"] = codec.level;
    }
    if (const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(codec.format))) {
      out["pix_fmt"] = format;
    }
    out["width"] = codec.width;
    out["height"] = codec.height;
    // The container's ratio wins over the codec's when it is set.
    AVRational sar =
        stream.sample_aspect_ratio.num > 0 ? stream.sample_aspect_ratio : codec.sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0 && codec.width > 0 && codec.height > 0) {
      out["sample_aspect_ratio"] = Fraction(sar.num, sar.den, ':');
      // The display ratio is the picture's size times the sample ratio: 720 x 480 with 10:11 gives
      // 7200 to 5280, which is 15:11. The products are 64-bit so that large sizes do not overflow.
      out["display_aspect_ratio"] =
          Fraction(int64_t{codec.width} * sar.num, int64_t{codec.height} * sar.den, ':');
    }
    if (const char* order = FieldOrderName(codec.field_order)) {
      out["field_order"] = order;
    }
  } else if (codec.codec_type == AVMEDIA_TYPE_AUDIO) {
    out["codec_type"] = "audio";
    if (const char* format = av_get_sample_fmt_name(static_cast<AVSampleFormat>(codec.format))) {
      out["sample_fmt"] = format;
    }
    out["sample_rate"] = codec.sample_rate;
    out["channels"] = codec.ch_layout.nb_channels;
    char layout[128] = {};
    // Without a known channel order there is no layout to name, and only the channel count is
    // reported.
    if (codec.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
        av_channel_layout_describe(&codec.ch_layout, layout, sizeof layout) > 0) {
      out["channel_layout"] = layout;
    }
  } else {
    out["codec_type"] = av_get_media_type_string(codec.codec_type) != nullptr
                            ? av_get_media_type_string(codec.codec_type)
                            : "unknown";
  }
  json tags = Tags(stream.metadata);
  // The language is given a key of its own and also stays among the tags.
  if (tags.contains("language")) {
    out["language"] = tags["language"];
  }
  if (!tags.empty()) {
    out["tags"] = tags;
  }
  return out;
}

}  // namespace

MovieProbe ProbeMovie(const std::string& path) {
  MovieProbe probe;
  // This level holds for the whole process and stays set after the probe.
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* context = nullptr;
  // A failed open leaves no context behind, so there is nothing to close here.
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) {
    return probe;
  }
  // Opens the decoders on a few packets: profile, pixel format and field order come from them.
  avformat_find_stream_info(context, nullptr);
  json tags = Tags(context->metadata);
  for (const char* key : {"major_brand", "minor_version", "compatible_brands", "creation_time"}) {
    if (tags.contains(key)) {
      probe.format[key] = tags[key];
      // The key moves to the top level, so it does not appear a second time under "tags".
      tags.erase(key);
    }
  }
  if (context->iformat != nullptr && context->iformat->name != nullptr) {
    probe.format["format_name"] = context->iformat->name;
  }
  if (!tags.empty()) {
    probe.format["tags"] = tags;
  }
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    probe.streams.push_back(DescribeStream(*context->streams[i]));
  }
  avformat_close_input(&context);
  return probe;
}

}  // namespace tarvilo
