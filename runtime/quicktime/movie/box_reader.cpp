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
  const uint8_t* p = Current();
  *value = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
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

bool BoxReader::Skip(size_t bytes) {
  if (Remaining() < bytes)
    return false;
  position_ += bytes;
  return true;
}

bool BoxReader::Span(size_t bytes, const uint8_t** start) {
  if (Remaining() < bytes)
    return false;
  *start = Current();
  position_ += bytes;
  return true;
}

bool BoxReader::ReadFullBoxHeader(uint8_t* version, uint32_t* flags) {
  return ReadU8(version) && ReadU24(flags);
}

ParseError BoxReader::NextBox(BoxHeader* header, BoxReader* child) {
  *header = BoxHeader{};
  // Fewer than 8 bytes cannot hold a box: padding some writers leave at the end of a
  // container ('udta' and 'wave' often end with 4 zero bytes). Treated as the end.
  if (Remaining() < 8) {
    position_ = size_;
    return ParseError::kNone;
  }
  const uint8_t* start = Current();
  uint64_t size = LoadBE32(start);
  uint32_t type = LoadBE32(start + 4);
  uint32_t headerBytes = 8;
  if (size == 0 && type == 0) {  // a terminator atom
    position_ = size_;
    return ParseError::kNone;
  }
  if (size == 1) {
    if (Remaining() < 16)
      return LogFailure(ParseError::kUnexpectedEnd, type, "64-bit size cut off");
    size = LoadBE64(start + 8);
    headerBytes = 16;
  } else if (size == 0) {
    size = Remaining();  // to the end of the enclosing box
  }
  if (type == FourCC("uuid"))
    headerBytes += 16;
  if (size < headerBytes)
    return LogFailure(ParseError::kInvalidData, type, "size below its header");
  if (size > Remaining())
    return LogFailure(ParseError::kUnexpectedEnd, type, "box larger than its parent");
  header->type = type;
  header->totalBytes = size;
  header->headerBytes = headerBytes;
  *child = BoxReader(start + headerBytes, static_cast<size_t>(size - headerBytes));
  position_ += static_cast<size_t>(size);
  return ParseError::kNone;
}

}  // namespace qtmovie
