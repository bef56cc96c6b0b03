// The MPEG-4 elementary stream descriptor of an 'esds' atom: what the movie parser reads of a
// sound stream's shape and what the codec side hands its decoder, read once, here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qtmovie {

struct EsDescriptor {
  uint8_t objectType = 0;                    // objectTypeIndication of the decoder config
  std::vector<uint8_t> decoderSpecificInfo;  // AudioSpecificConfig, VOL header, ...
};

// An 'esds' payload (version and flags first): an ES descriptor holding the decoder
// configuration, or the configuration alone. A descriptor longer than what holds it is read
// as far as it goes.
std::optional<EsDescriptor> ParseEsds(const uint8_t* payload, size_t bytes);

}  // namespace qtmovie
