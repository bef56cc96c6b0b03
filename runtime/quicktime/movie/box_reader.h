// A reader that sees only its own box: every read is bounded by the box, and reading past it
// fails instead of reading the next box. Values are big-endian in the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movie/parse_error.h"

namespace qtmovie {

constexpr uint32_t FourCC(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
         (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

inline uint16_t LoadBE16(const uint8_t* p) {
  return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t LoadBE64(const uint8_t* p) {
  return (uint64_t(LoadBE32(p)) << 32) | LoadBE32(p + 4);
}

struct BoxHeader {
  uint32_t type = 0;
  uint64_t totalBytes = 0;   // header and payload
  uint32_t headerBytes = 0;  // 8, or 16 with a 64-bit size (24 more with a 'uuid' type)
};

class BoxReader {
 public:
  BoxReader() = default;
  BoxReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Remaining() const { return size_ - position_; }
  size_t Position() const { return position_; }
  const uint8_t* Current() const { return data_ + position_; }

  [[nodiscard]] bool ReadU8(uint8_t* value);
  [[nodiscard]] bool ReadU16(uint16_t* value);
  [[nodiscard]] bool ReadU24(uint32_t* value);
  [[nodiscard]] bool ReadU32(uint32_t* value);
  [[nodiscard]] bool ReadU64(uint64_t* value);
  [[nodiscard]] bool ReadS16(int16_t* value);
  [[nodiscard]] bool ReadS32(int32_t* value);
  [[nodiscard]] bool ReadS64(int64_t* value);
  [[nodiscard]] bool Skip(size_t bytes);
  // A view of the next `bytes` bytes, consumed.
  [[nodiscard]] bool Span(size_t bytes, const uint8_t** start);
  // Version (8 bits) and flags (24 bits) of a full box.
  [[nodiscard]] bool ReadFullBoxHeader(uint8_t* version, uint32_t* flags);

  // The next child box: its header, and a reader bounded to its payload. Returns kNone with
  // header->type 0 and totalBytes 0 at the end of this box (fewer than 8 bytes left, or a
  // zero-filled terminator). Size 0 runs to the end of this box; size 1 is 64-bit.
  [[nodiscard]] ParseError NextBox(BoxHeader* header, BoxReader* child);

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
};

}  // namespace qtmovie
