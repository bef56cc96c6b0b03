/*
 * Finds atoms in the bytes after a description and picks a decoder's configuration out of them.
 * Each search lists the atoms of one level, then descends into 'wave' atoms. The views point into
 * the caller's bytes, which must outlive them; only the extradata is a copy.
 */
#include "extension_atoms.h"

#include "codec_tags.h"
#include "movie/box_reader.h"

namespace qts::codec {
namespace {

// 'wave' atoms hold their own list of atoms; QuickTime nests them at most twice in practice.
constexpr int kMaxWaveDepth = 4;

// A whole level is checked before any 'wave' is opened, so an outer atom wins over a nested one
// even if it comes later.
std::optional<AtomView> Find(const uint8_t* data, size_t bytes, uint32_t type, int depth) {
  for (const AtomView& atom : ListAtoms(data, bytes)) {
    if (atom.type == type) {
      return atom;
    }
  }
  // The caller's list is depth 0, so an atom inside four nested 'wave' atoms is still found and
  // one inside five is not.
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

}  // namespace

std::vector<AtomView> ListAtoms(const uint8_t* data, size_t bytes) {
  std::vector<AtomView> atoms;
  if (data == nullptr) {
    return atoms;
  }
  qtmovie::BoxReader reader(data, bytes);
  // The parse result is dropped on purpose: atoms listed before a broken one stay usable.
  static_cast<void>(
      reader.ForEachChild([&atoms](const qtmovie::BoxHeader& header, qtmovie::BoxReader& child) {
        // The child reader starts at the payload, so stepping back by the header's size gives the
        // atom's start.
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

std::vector<uint8_t> ExtradataFromAtoms(const uint8_t* data, size_t bytes) {
  // Atoms whose payload is the decoder configuration as it stands.
  for (uint32_t type : {FourCC('a', 'v', 'c', 'C'), FourCC('h', 'v', 'c', 'C'),
                        FourCC('a', 'v', '1', 'C'), FourCC('g', 'l', 'b', 'l')}) {
    if (auto atom = FindAtom(data, bytes, type)) {
      // The first type found decides, even when its payload is empty.
      return {atom->payload, atom->payload + atom->payloadBytes};
    }
  }
  if (auto atom = FindAtom(data, bytes, FourCC('e', 's', 'd', 's'))) {
    // An 'esds' that does not parse falls through to the types below.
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
