// The picture size that a codec's own data gives, for image descriptions that store none.
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "codec_tags.h"
#include "image_decoder.h"
#include "standin/codec_entry_points.h"

namespace qts {

// Decodes one sample with a temporary decoder and reads the size off the picture; a false return
// leaves both outputs at 0.
bool ProbePictureSize(const uint8_t* description, size_t descriptionBytes, const uint8_t* sample,
                      size_t sampleBytes, int* width, int* height) {
  *width = 0;
  *height = 0;
  ImageDescription header;
  if (description == nullptr || descriptionBytes < sizeof header || sample == nullptr)
    return false;
  std::memcpy(&header, description, sizeof header);
  codec::ImageFormat format;  // no size: the decoder takes it from the bitstream
  format.cType = header.cType;
  format.depth = header.depth;
  // An idSize not above the header's size, or not below descriptionBytes, gives way to the whole
  // buffer, so the range copied below never runs backwards or past the end.
  const size_t described =
      header.idSize > int32_t(sizeof header) && size_t(header.idSize) < descriptionBytes
          ? size_t(header.idSize)
          : descriptionBytes;
  format.extensions.assign(description + sizeof header, description + described);
  codec::QuietLibraryLog();
  std::unique_ptr<codec::ImageDecoder> decoder = codec::ImageDecoder::Create(format);
  if (!decoder || !decoder->Send(0, sample, sampleBytes, true))
    return false;
  // A decoder may hold its first picture for reordering or frame threading; without the drain,
  // Receive could return null after a single sample.
  decoder->Drain();
  int64_t index = 0;
  bool failed = false;
  codec::FramePtr frame = decoder->Receive(&index, &failed);
  if (!frame || frame->width <= 0 || frame->height <= 0)
    return false;
  *width = frame->width;
  *height = frame->height;
  return true;
}

}  // namespace qts
