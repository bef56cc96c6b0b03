// Reading the extension atoms that follow an image or sound description in memory. They are
// in file form, boxes as the movie parser reads them (movie/box_header.h), with its box
// reader: an atom that runs past its parent ends the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "movie/box_header.h"
#include "movie/es_descriptor.h"

namespace qts::codec {

struct AtomView {
  uint32_t type = 0;
  const uint8_t* atom = nullptr;  // the header
  size_t atomBytes = 0;           // header included
  const uint8_t* payload = nullptr;
  size_t payloadBytes = 0;
};

// The atoms laid end to end in [data, data + bytes), in order. A terminator of 8 zero bytes
// ends the list; a broken size stops the walk.
std::vector<AtomView> ListAtoms(const uint8_t* data, size_t bytes);

// The first atom of that type, searched in the list and, to a fixed depth, inside 'wave'
// atoms (where QuickTime keeps the decompression parameters of a sound format).
std::optional<AtomView> FindAtom(const uint8_t* data, size_t bytes, uint32_t type);

// What an 'esds' payload (version and flags first) says about its elementary stream.
using qtmovie::EsDescriptor;
using qtmovie::ParseEsds;

// Decoder configuration (libavcodec extradata) from a description's extension atoms, the
// way a movie demuxer sets it: the payload of avcC, hvcC, av1C, glbl; the decoder specific
// info of esds; whole atoms (header included) for alac and SMI. Empty when none applies.
std::vector<uint8_t> ExtradataFromAtoms(const uint8_t* data, size_t bytes);

using qtmovie::LoadBE16;
using qtmovie::LoadBE32;

}  // namespace qts::codec
