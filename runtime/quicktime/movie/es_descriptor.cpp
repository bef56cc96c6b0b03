#include "movie/es_descriptor.h"

#include <algorithm>

#include "movie/box_reader.h"

namespace qtmovie {
namespace {

constexpr uint8_t kEsDescriptorTag = 0x03;
constexpr uint8_t kDecoderConfigTag = 0x04;
constexpr uint8_t kDecoderSpecificInfoTag = 0x05;

// A descriptor's header: its tag and its length (up to four 7-bit groups), and a reader over
// its body, clipped to what holds it.
bool ReadDescriptor(BoxReader& reader, uint8_t* tag, BoxReader* body) {
  uint32_t length = 0;
  if (!reader.ReadU8(tag))
    return false;
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = 0;
    if (!reader.ReadU8(&byte))
      return false;
    length = (length << 7) | (byte & 0x7F);
    if (!(byte & 0x80))
      break;
  }
  const size_t bytes = std::min<size_t>(length, reader.Remaining());
  const uint8_t* start = nullptr;
  if (!reader.Span(bytes, &start))
    return false;
  *body = BoxReader(start, bytes);
  return true;
}

}  // namespace

std::optional<EsDescriptor> ParseEsds(const uint8_t* payload, size_t bytes) {
  if (payload == nullptr)
    return std::nullopt;
  BoxReader box(payload, bytes);
  uint8_t version = 0, tag = 0;
  uint32_t flags = 0;
  BoxReader es, config;
  if (!box.ReadFullBoxHeader(&version, &flags) || !ReadDescriptor(box, &tag, &es))
    return std::nullopt;
  if (tag == kEsDescriptorTag) {
    uint16_t esId = 0;
    uint8_t esFlags = 0;
    if (!es.ReadU16(&esId) || !es.ReadU8(&esFlags))
      return std::nullopt;
    if ((esFlags & 0x80) && !es.Skip(2))  // depends on another stream
      return std::nullopt;
    if (esFlags & 0x40) {  // a URL
      uint8_t urlBytes = 0;
      if (!es.ReadU8(&urlBytes) || !es.Skip(urlBytes))
        return std::nullopt;
    }
    if ((esFlags & 0x20) && !es.Skip(2))  // OCR stream
      return std::nullopt;
    if (!ReadDescriptor(es, &tag, &config))
      return std::nullopt;
  } else {
    config = es;
  }
  EsDescriptor out;
  if (tag != kDecoderConfigTag || !config.ReadU8(&out.objectType))
    return std::nullopt;
  // Stream type, buffer size and bit rates (12 bytes), then the decoder specific info.
  if (!config.Skip(12))
    return out.objectType != 0 ? std::optional<EsDescriptor>(out) : std::nullopt;
  BoxReader info;
  if (ReadDescriptor(config, &tag, &info) && tag == kDecoderSpecificInfoTag)
    out.decoderSpecificInfo.assign(info.Current(), info.Current() + info.Remaining());
  return out;
}

}  // namespace qtmovie
