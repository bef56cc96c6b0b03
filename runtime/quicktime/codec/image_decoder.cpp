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
  const uint32_t kind = ReadBigEndian32(colr->payload);
  if (kind != FourCC('n', 'c', 'l', 'c') && kind != FourCC('n', 'c', 'l', 'x')) {
    return;
  }
  const uint16_t primaries = ReadBigEndian16(colr->payload + 4);
  const uint16_t transfer = ReadBigEndian16(colr->payload + 6);
  const uint16_t matrix = ReadBigEndian16(colr->payload + 8);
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
