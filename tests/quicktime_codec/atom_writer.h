// Atoms in file form for the tests: size, type, payload, big-endian.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qtcodec_test {

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// A header and a body in one block, made at its full size and copied into: growing a short
// vector by insert makes GCC 12 warn wrongly (-Warray-bounds) in an optimised build.
inline std::vector<uint8_t> Joined(std::initializer_list<uint8_t> head,
                                   const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out(head.size() + body.size());
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
  return out;
}

inline std::vector<uint8_t> Atom(const char (&type)[5], const std::vector<uint8_t>& payload) {
  const uint32_t size = uint32_t(payload.size() + 8);
  return Joined({uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
                 uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])},
                payload);
}

// An MPEG-4 descriptor with a one-byte length (bodies here stay below 128 bytes).
inline std::vector<uint8_t> Descriptor(uint8_t tag, const std::vector<uint8_t>& body) {
  return Joined({tag, uint8_t(body.size())}, body);
}

// 'esds' with an ES descriptor, a decoder config of that object type, and the decoder
// specific info.
inline std::vector<uint8_t> Esds(uint8_t objectType, const std::vector<uint8_t>& info) {
  const std::vector<uint8_t> config =
      Concat({{objectType, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Descriptor(0x05, info)});
  const std::vector<uint8_t> es =
      Concat({{0, 1, 0}, Descriptor(0x04, config), Descriptor(0x06, {0x02})});
  return Atom("esds", Concat({{0, 0, 0, 0}, Descriptor(0x03, es)}));
}

}  // namespace qtcodec_test
