#include "extension_atoms.h"

#include "codec_tags.h"
#include "movie/box_reader.h"

namespace qts::codec {
namespace {

// 'wave' atoms hold their own list of atoms; QuickTime nests them at most twice in practice.
constexpr int kMaxWaveDepth = 4;

std::optional<AtomView> Find(const uint8_t* data, size_t bytes, uint32_t type, int depth) {
  for (const AtomView& atom : ListAtoms(data, bytes)) {
    if (atom.type == type) {
      return atom;
    }
  }
  if (depth >= kMaxWaveDepth) {
    return std::nullopt;
  }
  for (const AtomView& atom : ListAtoms(data, bytes)) {
    if (atom.type == FourCC('w', 'a', 'v', 'e')) {
      if (auto found = Find(atom.payload, atom.payloadBytes, type, depth + 1)) {
        return found;
      }
    }
  }
  return std::nullopt;
}

// An MPEG-4 descriptor header: tag, then a length in up to four 7-bit groups.
struct Cursor {
  const uint8_t* p;
  size_t left;

  bool Skip(size_t n) {
    if (n > left) {
      return false;
    }
    p += n;
    left -= n;
    return true;
  }
  bool Byte(uint8_t* out) {
    if (left == 0) {
      return false;
    }
    *out = *p;
    return Skip(1);
  }
  // Reads a descriptor header and returns a cursor over its body, clipped to what is left.
  bool Descriptor(uint8_t* tag, Cursor* body) {
    if (!Byte(tag)) {
      return false;
    }
    size_t length = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b = 0;
      if (!Byte(&b)) {
        return false;
      }
      length = (length << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) {
        break;
      }
    }
    if (length > left) {
      length = left;
    }
    *body = Cursor{p, length};
    return Skip(length);
  }
};

}  // namespace

std::vector<AtomView> ListAtoms(const uint8_t* data, size_t bytes) {
  std::vector<AtomView> atoms;
  if (data == nullptr) {
    return atoms;
  }
  qtmovie::BoxReader reader(data, bytes);
  static_cast<void>(
      reader.ForEachChild([&atoms](const qtmovie::BoxHeader& header, qtmovie::BoxReader& child) {
        atoms.push_back(AtomView{header.type, child.Current() - header.headerBytes,
                                 static_cast<size_t>(header.totalBytes), child.Current(),
                                 child.Remaining()});
        return qtmovie::ParseError::kNone;
      }));
  return atoms;
}

std::optional<AtomView> FindAtom(const uint8_t* data, size_t bytes, uint32_t type) {
  return Find(data, bytes, type, 0);
}

std::optional<EsDescriptor> ParseEsds(const uint8_t* payload, size_t bytes) {
  Cursor c{payload, bytes};
  if (!c.Skip(4)) {  // version and flags
    return std::nullopt;
  }
  uint8_t tag = 0;
  Cursor es{};
  if (!c.Descriptor(&tag, &es)) {
    return std::nullopt;
  }
  Cursor config{};
  if (tag == 0x03) {  // ES_Descriptor
    uint8_t flags = 0;
    if (!es.Skip(2) || !es.Byte(&flags)) {
      return std::nullopt;
    }
    if ((flags & 0x80) && !es.Skip(2)) {  // dependsOn_ES_ID
      return std::nullopt;
    }
    if (flags & 0x40) {  // URL
      uint8_t urlLength = 0;
      if (!es.Byte(&urlLength) || !es.Skip(urlLength)) {
        return std::nullopt;
      }
    }
    if ((flags & 0x20) && !es.Skip(2)) {  // OCR_ES_Id
      return std::nullopt;
    }
    if (!es.Descriptor(&tag, &config)) {
      return std::nullopt;
    }
  } else {
    config = es;
  }
  if (tag != 0x04) {  // DecoderConfigDescriptor
    return std::nullopt;
  }
  EsDescriptor out;
  if (!config.Byte(&out.objectType) || !config.Skip(12)) {
    return out.objectType ? std::optional<EsDescriptor>(out) : std::nullopt;
  }
  Cursor info{};
  if (config.Descriptor(&tag, &info) && tag == 0x05) {  // DecoderSpecificInfo
    out.decoderSpecificInfo.assign(info.p, info.p + info.left);
  }
  return out;
}

std::vector<uint8_t> ExtradataFromAtoms(const uint8_t* data, size_t bytes) {
  // Atoms whose payload is the decoder configuration as it stands.
  for (uint32_t type : {FourCC('a', 'v', 'c', 'C'), FourCC('h', 'v', 'c', 'C'),
                        FourCC('a', 'v', '1', 'C'), FourCC('g', 'l', 'b', 'l')}) {
    if (auto atom = FindAtom(data, bytes, type)) {
      return {atom->payload, atom->payload + atom->payloadBytes};
    }
  }
  if (auto atom = FindAtom(data, bytes, FourCC('e', 's', 'd', 's'))) {
    if (auto es = ParseEsds(atom->payload, atom->payloadBytes)) {
      return es->decoderSpecificInfo;
    }
  }
  // Decoders that read the atom header themselves.
  for (uint32_t type : {FourCC('a', 'l', 'a', 'c'), FourCC('S', 'M', 'I', ' ')}) {
    if (auto atom = FindAtom(data, bytes, type)) {
      return {atom->atom, atom->atom + atom->atomBytes};
    }
  }
  return {};
}

}  // namespace qts::codec
