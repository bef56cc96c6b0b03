/*
 * Moves a cursor through the bytes of one box. Each basic read checks what remains before it loads
 * and advances, so a failed one changes neither the position nor the output. NextBox decodes a
 * child's header, gives the caller a second reader over its payload and steps this one past the
 * whole child, so the two then advance independently.
 */
#include "movie/box_reader.h"

namespace qtmovie {

bool BoxReader::ReadU8(uint8_t* value) {
  if (Remaining() < 1)
    return false;
  *value = data_[position_++];
  return true;
}

bool BoxReader::ReadU16(uint16_t* value) {
  if (Remaining() < 2)
    return false;
  *value = LoadBE16(Current());
  position_ += 2;
  return true;
}

bool BoxReader::ReadU24(uint32_t* value) {
  if (Remaining() < 3)
    return false;
  *value = LoadBE24(Current());
  position_ += 3;
  return true;
}

bool BoxReader::ReadU32(uint32_t* value) {
  if (Remaining() < 4)
    return false;
  *value = LoadBE32(Current());
  position_ += 4;
  return true;
}

bool BoxReader::ReadU64(uint64_t* value) {
  if (Remaining() < 8)
    return false;
  *value = LoadBE64(Current());
  position_ += 8;
  return true;
}

bool BoxReader::ReadS16(int16_t* value) {
  uint16_t raw = 0;
  if (!ReadU16(&raw))
    return false;
  *value = static_cast<int16_t>(raw);
  return true;
}

// The bits are kept and read as two's complement: 0xFFFFFFFE gives -2.
bool BoxReader::ReadS32(int32_t* value) {
  uint32_t raw = 0;
  if (!ReadU32(&raw))
    return false;
  *value = static_cast<int32_t>(raw);
  return true;
}

bool BoxReader::ReadS64(int64_t* value) {
  uint64_t raw = 0;
  if (!ReadU64(&raw))
    return false;
  *value = static_cast<int64_t>(raw);
  return true;
}

// Compares with what remains instead of adding to the position, so a huge `bytes` cannot wrap
// around.
bool BoxReader::Skip(size_t bytes) {
  if (Remaining() < bytes)
    return false;
  position_ += bytes;
  return true;
}

// Nothing is copied: `*start` points into the reader's data and lasts as long as that buffer.
bool BoxReader::Span(size_t bytes, const uint8_t** start) {
  if (Remaining() < bytes)
    return false;
  *start = Current();
  position_ += bytes;
  return true;
}

// When the flags are cut off, the version byte has already been consumed.
bool BoxReader::ReadFullBoxHeader(uint8_t* version, uint32_t* flags) {
  return ReadU8(version) && ReadU24(flags);
}

ParseError BoxReader::NextBox(BoxHeader* header, BoxReader* child) {
  BoxHeader found;
  // What remains is both the readable bytes and the room, so a box of size 0 reaches the end of
  // this one.
  switch (DecodeBoxHeader(Current(), Remaining(), Remaining(), &found)) {
    case BoxHeaderResult::kBox:
      break;
    case BoxHeaderResult::kCutOff:
      // Fewer than 8 bytes cannot hold a box: padding some writers leave at the end of a
      // container ('udta' and 'wave' often end with 4 zero bytes). Treated as the end.
      if (Remaining() < 8) {
        *header = BoxHeader{};
        position_ = size_;
        return ParseError::kNone;
      }
      // Reached when size 1 announces a 64-bit size but only 8 to 15 bytes remain.
      return LogFailure(ParseError::kUnexpectedEnd, found.type, "64-bit size cut off");
    case BoxHeaderResult::kTerminator:
      *header = BoxHeader{};
      position_ = size_;
      return ParseError::kNone;
    case BoxHeaderResult::kTooSmall:
      return LogFailure(ParseError::kInvalidData, found.type, "size below its header");
  }
  // The decoder leaves this check to its caller; it must come before the child reader is made.
  if (found.totalBytes > Remaining())
    return LogFailure(ParseError::kUnexpectedEnd, found.type, "box larger than its parent");
  *header = found;
  *child = BoxReader(Current() + found.headerBytes,
                     static_cast<size_t>(found.totalBytes - found.headerBytes));
  // Advances after the child is built, since Current() must still point at the header. A 24-byte
  // box with an 8-byte header gives a child of 16 bytes and moves this reader by 24.
  position_ += static_cast<size_t>(found.totalBytes);
  return ParseError::kNone;
}

}  // namespace qtmovie
