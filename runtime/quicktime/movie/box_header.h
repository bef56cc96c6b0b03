// The byte order and box header of QuickTime and ISO files, shared by the movie parser and the
// codec side (which reads the extension atoms of descriptions in the same form). Header only.
//
// A box: a 32-bit big-endian size (header included), a four-character type; size 1 means a
// 64-bit size follows, size 0 that the box runs to the end of what holds it; type 'uuid' adds
// a 16-byte extended type to the header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qtmovie {

// A type as a QuickTime OSType: the first character is the most significant byte.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
         uint32_t(uint8_t(d));
}
constexpr uint32_t FourCC(const char (&c)[5]) {
  return FourCC(c[0], c[1], c[2], c[3]);
}

inline uint16_t LoadBE16(const uint8_t* p) {
  return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t LoadBE24(const uint8_t* p) {
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}
inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t LoadBE64(const uint8_t* p) {
  return (uint64_t(LoadBE32(p)) << 32) | LoadBE32(p + 4);
}

struct BoxHeader {
  uint32_t type = 0;
  uint64_t totalBytes = 0;   // header and payload, as the header states it
  uint32_t headerBytes = 0;  // 8, or 16 with a 64-bit size (16 more with a 'uuid' type)
};

enum class BoxHeaderResult {
  kBox,         // *header holds the box; its size is not yet checked against `room`
  kTerminator,  // size 0 and type 0: the end of a list of atoms
  kCutOff,      // fewer bytes than the header needs
  kTooSmall,    // a size below the header's own bytes
};

// Decodes the header at `p`, of which `available` bytes may be read, for a box that has
// `room` bytes up to the end of its parent (or of the file): size 0 takes all of `room`.
inline BoxHeaderResult DecodeBoxHeader(const uint8_t* p, size_t available, uint64_t room,
                                       BoxHeader* header) {
  *header = BoxHeader{};
  if (available < 8)
    return BoxHeaderResult::kCutOff;
  uint64_t size = LoadBE32(p);
  const uint32_t type = LoadBE32(p + 4);
  uint32_t headerBytes = 8;
  header->type = type;
  if (size == 0 && type == 0)
    return BoxHeaderResult::kTerminator;
  if (size == 1) {
    if (available < 16)
      return BoxHeaderResult::kCutOff;
    size = LoadBE64(p + 8);
    headerBytes = 16;
  } else if (size == 0) {
    size = room;
  }
  if (type == FourCC("uuid"))
    headerBytes += 16;
  header->totalBytes = size;
  header->headerBytes = headerBytes;
  return size < headerBytes ? BoxHeaderResult::kTooSmall : BoxHeaderResult::kBox;
}

}  // namespace qtmovie
