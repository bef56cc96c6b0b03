// Sample descriptions as QuickTime keeps them in memory: the platform's structure in native
// byte order (ImageDescription for 'vide', SoundDescription v0/v1/v2 for 'soun', the common
// header for other media), followed by the entry's extension atoms in file form.
#pragma once

#include <cstdint>
#include <vector>

#include "movie/box_reader.h"
#include "movie/sample_table.h"

namespace qtmovie {

struct DescriptionFacts {
  // True when the track's 'stsz' stores one size of 1 for every sample: QuickTime's frame
  // model of sound.
  bool sampleSizeIsOne = false;
};

// Builds the in-memory description of one 'stsd' entry (`entry` and `size` cover the whole
// entry, its size and type included). For sound, also fills the frame model.
[[nodiscard]] ParseError BuildDescription(uint32_t handlerType, const uint8_t* entry, size_t size,
                                          const DescriptionFacts& facts,
                                          std::vector<uint8_t>* description,
                                          SoundFrameModel* model);

// The in-memory description of a raw DV stream's video (DV25 or DV50).
std::vector<uint8_t> DvImageDescription(uint32_t codecType, int16_t width, int16_t height);

// Finds the atom of type `type` among the extension atoms of an in-memory description
// (`bytes`, `size`, extensions from `extensionsStart`). Returns the atom's start and total
// size; false when absent.
bool FindExtensionAtom(const uint8_t* bytes, size_t size, size_t extensionsStart, uint32_t type,
                       int index, size_t* atomStart, size_t* atomBytes);

// Where the extension atoms of an in-memory description start, by its media type.
size_t ExtensionsStart(uint32_t handlerType, const uint8_t* bytes, size_t size);

}  // namespace qtmovie
