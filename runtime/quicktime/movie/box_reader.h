// A reader that sees only its own box: every read is bounded by the box, and reading past it
// fails instead of reading the next box. Values are big-endian in the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movie/box_header.h"
#include "movie/parse_error.h"

namespace qtmovie {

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

  // Calls visit(header, child) for each child box in order; stops at the end of this box,
  // at the first failure (returned) or when visit returns anything but kNone (returned).
  template <typename Visit>
  [[nodiscard]] ParseError ForEachChild(Visit&& visit) {
    while (Remaining() > 0) {
      BoxHeader header;
      BoxReader child;
      if (ParseError e = NextBox(&header, &child); e != ParseError::kNone)
        return e;
      if (header.totalBytes == 0)
        break;
      if (ParseError e = visit(header, child); e != ParseError::kNone)
        return e;
    }
    return ParseError::kNone;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
};

}  // namespace qtmovie
