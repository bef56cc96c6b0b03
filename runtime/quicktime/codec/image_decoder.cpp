#include "image_decoder.h"

#include <cstring>

#include "codec_tags.h"
#include "extension_atoms.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace qts::codec {
namespace {

// H.264 and HEVC reorder at most 16 pictures.
constexpr int kMaxReorderDepth = 16;
// Largest decoder configuration accepted from a description.
constexpr size_t kMaxExtradataBytes = 16u << 20;

AVFieldOrder FieldOrderFromAtoms(const std::vector<uint8_t>& atoms) {
  // 'fiel': field count, then detail (QuickTime's values 1, 6, 9, 14).
  auto fiel = FindAtom(atoms.data(), atoms.size(), FourCC('f', 'i', 'e', 'l'));
  if (!fiel || fiel->payloadBytes < 2 || fiel->payload[0] != 2) {
    return AV_FIELD_UNKNOWN;
  }
  switch (fiel->payload[1]) {
    case 1:
      return AV_FIELD_TT;
    case 6:
      return AV_FIELD_BB;
    case 9:
      return AV_FIELD_TB;
    case 14:
      return AV_FIELD_BT;
    default:
      return AV_FIELD_UNKNOWN;
  }
}

// 'colr' of type 'nclc' (QuickTime) or 'nclx' (ISO, with a full-range flag): the picture's
// colour description, as the bitstream would give it when it does not say itself.
void ApplyColourAtom(const std::vector<uint8_t>& atoms, AVCodecContext* c) {
  auto colr = FindAtom(atoms.data(), atoms.size(), FourCC('c', 'o', 'l', 'r'));
  if (!colr || colr->payloadBytes < 10) {
    return;
  }
  const uint32_t kind = LoadBE32(colr->payload);
  if (kind != FourCC('n', 'c', 'l', 'c') && kind != FourCC('n', 'c', 'l', 'x')) {
    return;
  }
  const uint16_t primaries = LoadBE16(colr->payload + 4);
  const uint16_t transfer = LoadBE16(colr->payload + 6);
  const uint16_t matrix = LoadBE16(colr->payload + 8);
  // Only values libavutil names; anything else stays unspecified.
  if (primaries < AVCOL_PRI_NB) {
    c->color_primaries = AVColorPrimaries(primaries);
  }
  if (transfer < AVCOL_TRC_NB) {
    c->color_trc = AVColorTransferCharacteristic(transfer);
  }
  if (matrix < AVCOL_SPC_NB) {
    c->colorspace = AVColorSpace(matrix);
  }
  if (kind == FourCC('n', 'c', 'l', 'x') && colr->payloadBytes >= 11) {
    c->color_range = (colr->payload[10] & 0x80) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  }
}

// QuickTime's default palette of 8-bit pictures: the 6×6×6 colour cube from white down
// (black left out), ramps of ten reds, greens, blues and greys, then black. 0xAARRGGBB.
std::vector<uint32_t> DefaultPalette8() {
  std::vector<uint32_t> palette;
  palette.reserve(256);
  for (uint32_t r = 0; r < 6; ++r) {
    for (uint32_t g = 0; g < 6; ++g) {
      for (uint32_t b = 0; b < 6; ++b) {
        if (r == 5 && g == 5 && b == 5) {
          continue;
        }
        palette.push_back(0xFF000000u | ((0xFF - 0x33 * r) << 16) | ((0xFF - 0x33 * g) << 8) |
                          (0xFF - 0x33 * b));
      }
    }
  }
  static constexpr uint32_t kRamp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88,
                                         0x77, 0x55, 0x44, 0x22, 0x11};
  for (int shift : {16, 8, 0}) {
    for (uint32_t level : kRamp) {
      palette.push_back(0xFF000000u | (level << shift));
    }
  }
  for (uint32_t level : kRamp) {
    palette.push_back(0xFF000000u | level * 0x010101u);
  }
  palette.push_back(0xFF000000u);
  return palette;
}

// The palette of an 8-bit palettised picture: grey from white to black for grey pictures
// (depth 40), the description's own table ('clut': seed, flags, last index, then index, red,
// green, blue of 16 bits each, of which the top 8 count), else the default one.
std::vector<uint32_t> PaletteFor(const ImageFormat& format) {
  if (format.depth == 40) {
    std::vector<uint32_t> grey(256);
    for (uint32_t i = 0; i < 256; ++i) {
      grey[i] = 0xFF000000u | (255 - i) * 0x010101u;
    }
    return grey;
  }
  if (format.depth != 8) {
    return {};
  }
  std::vector<uint32_t> palette = DefaultPalette8();
  auto clut =
      FindAtom(format.extensions.data(), format.extensions.size(), FourCC('c', 'l', 'u', 't'));
  if (clut && clut->payloadBytes >= 8) {
    const size_t last = LoadBE16(clut->payload + 6);
    const uint8_t* entries = clut->payload + 8;
    const size_t stored = (clut->payloadBytes - 8) / 8;
    for (size_t i = 0; i <= last && i < stored && i < 256; ++i) {
      const uint8_t* e = entries + 8 * i;
      palette[i] = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[4]) << 8) | e[6];
    }
  }
  return palette;
}

}  // namespace

void FrameDeleter::operator()(AVFrame* frame) const {
  av_frame_free(&frame);
}

std::unique_ptr<ImageDecoder> ImageDecoder::Create(const ImageFormat& format) {
  const AVCodecID id = VideoCodecForType(format.cType);
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (codec == nullptr) {
    return nullptr;
  }
  std::unique_ptr<ImageDecoder> decoder(new ImageDecoder());
  decoder->context = avcodec_alloc_context3(codec);
  decoder->packet = av_packet_alloc();
  if (decoder->context == nullptr || decoder->packet == nullptr) {
    return nullptr;
  }
  AVCodecContext* c = decoder->context;
  c->codec_tag = ToCodecTag(format.cType);
  c->width = format.width;
  c->height = format.height;
  c->coded_width = format.width;
  c->coded_height = format.height;
  // QuickTime adds 32 to the depth of grey pictures.
  c->bits_per_coded_sample = format.depth > 32 ? format.depth - 32 : format.depth;
  c->field_order = FieldOrderFromAtoms(format.extensions);
  decoder->palette = PaletteFor(format);
  ApplyColourAtom(format.extensions, c);
  const std::vector<uint8_t> extradata =
      ExtradataFromAtoms(format.extensions.data(), format.extensions.size());
  if (!extradata.empty() && extradata.size() <= kMaxExtradataBytes) {
    c->extradata =
        static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (c->extradata == nullptr) {
      return nullptr;
    }
    std::memcpy(c->extradata, extradata.data(), extradata.size());
    c->extradata_size = int(extradata.size());
  }
  // Every core: frame threads where the codec has them, slices otherwise.
  c->thread_count = 0;
  c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  c->pkt_timebase = AVRational{1, 1};
  if (avcodec_open2(c, codec, nullptr) < 0) {
    return nullptr;
  }
  return decoder;
}

ImageDecoder::~ImageDecoder() {
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

bool ImageDecoder::Send(int64_t sampleIndex, const uint8_t* data, size_t size, bool sync) {
  if (drained || data == nullptr || size == 0 || size > size_t(INT32_MAX) - 64) {
    return false;
  }
  if (av_new_packet(packet, int(size)) < 0) {
    return false;
  }
  std::memcpy(packet->data, data, size);
  // Palettised pictures carry their palette with every sample, so that it survives a flush.
  if (!palette.empty()) {
    uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
    if (side == nullptr) {
      av_packet_unref(packet);
      return false;
    }
    std::memcpy(side, palette.data(), AVPALETTE_SIZE);
  }
  packet->pts = sampleIndex;
  packet->dts = sampleIndex;
  if (sync) {
    packet->flags |= AV_PKT_FLAG_KEY;  // some decoders (PNG) treat other samples as deltas
  }
  const int result = avcodec_send_packet(context, packet);
  av_packet_unref(packet);
  return result >= 0;
}

void ImageDecoder::Drain() {
  if (!drained) {
    avcodec_send_packet(context, nullptr);
    drained = true;
  }
}

FramePtr ImageDecoder::Receive(int64_t* sampleIndex, bool* failed) {
  FramePtr frame(av_frame_alloc());
  if (!frame) {
    return nullptr;
  }
  // Errors are reported once per lost picture; the bound keeps a stuck decoder from looping.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int result = avcodec_receive_frame(context, frame.get());
    if (result == 0) {
      *sampleIndex = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->pkt_dts;
      return frame;
    }
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
      return nullptr;
    }
    // A picture the decoder could not make; others may still follow.
    *failed = true;
  }
  return nullptr;
}

void ImageDecoder::Flush() {
  avcodec_flush_buffers(context);
  drained = false;
}

int ImageDecoder::MaxDelay() const {
  const int threads = context->active_thread_type == FF_THREAD_FRAME ? context->thread_count : 1;
  return threads + kMaxReorderDepth + 1;
}

}  // namespace qts::codec
