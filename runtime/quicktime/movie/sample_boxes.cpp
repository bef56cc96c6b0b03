/*
 * Reads the boxes of a sample table into vectors of native integers. The parsers share one path:
 * version and flags, then an entry count checked against the bytes left, then storage, then the
 * entries. Tables whose entries are checked or filtered are reserved and read field by field;
 * plain number tables are resized and decoded from one span. The first failure is logged under the
 * box's type and returned, and whatever was stored by then stays in the struct. No parser clears
 * its vector first, so each expects a fresh struct.
 */
#include "movie/sample_boxes.h"

#include <new>

namespace qtmovie {
namespace {

// Reads the entry count of a table and checks that count entries of `entryBytes` fit in
// what is left of the box, so that nothing is allocated from an unchecked count.
ParseError ReadCount(BoxReader& box, uint32_t type, size_t entryBytes, uint32_t* count) {
  if (!box.ReadU32(count))
    return LogFailure(ParseError::kUnexpectedEnd, type, "no entry count");
  // The product is taken in 64 bits because a 32-bit one could wrap: 0x20000001 entries of 8 bytes
  // would come out as 8 bytes and pass. A count of 0 passes and gives an empty table.
  if (static_cast<uint64_t>(*count) * entryBytes > box.Remaining()) {
    return LogFailure(ParseError::kInvalidData, type, "more entries than the box holds");
  }
  return ParseError::kNone;
}

// Turns a failed allocation into an error value. Starting from an empty vector, the push_back
// calls that follow stay within the reserved capacity, which is why the parse loops have no try
// block of their own.
template <typename Vector>
ParseError Reserve(Vector& vector, uint32_t count, uint32_t type) {
  try {
    vector.reserve(count);
  } catch (const std::bad_alloc&) {
    return LogFailure(ParseError::kOutOfMemory, type, "table too large");
  }
  return ParseError::kNone;
}

// The flags are read and dropped. The version goes back to the caller, and only the 'ctts' parser
// acts on it.
ParseError SkipFullBoxHeader(BoxReader& box, uint32_t type, uint8_t* version) {
  uint32_t flags = 0;
  if (!box.ReadFullBoxHeader(version, &flags)) {
    return LogFailure(ParseError::kUnexpectedEnd, type, "no version");
  }
  return ParseError::kNone;
}

}  // namespace

ParseError TimeToSampleBox::Parse(BoxReader& box) {
  constexpr uint32_t kType = FourCC("stts");
  uint8_t version = 0;
  uint32_t count = 0;
  if (ParseError e = SkipFullBoxHeader(box, kType, &version); e != ParseError::kNone)
    return e;
  if (ParseError e = ReadCount(box, kType, 8, &count); e != ParseError::kNone)
    return e;
  if (ParseError e = Reserve(entries, count, kType); e != ParseError::kNone)
    return e;
  for (uint32_t i = 0; i < count; ++i) {
    Entry entry{};
    if (!box.ReadU32(&entry.count) || !box.ReadU32(&entry.delta)) {
      return LogFailure(ParseError::kUnexpectedEnd, kType, "entry cut off");
    }
    // Entries of no samples say nothing; dropping them keeps every run non-empty.
    if (entry.count != 0)
      entries.push_back(entry);
  }
  return ParseError::kNone;
}

ParseError CompositionOffsetBox::Parse(BoxReader& box) {
  constexpr uint32_t kType = FourCC("ctts");
  uint8_t version = 0;
  uint32_t count = 0;
  if (ParseError e = SkipFullBoxHeader(box, kType, &version); e != ParseError::kNone)
    return e;
  // Checked before the count, since the layout of a later version is not known here and its bytes
  // could be misread as entries.
  if (version > 1)
    return LogFailure(ParseError::kUnsupported, kType, "version above 1");
  if (ParseError e = ReadCount(box, kType, 8, &count); e != ParseError::kNone)
    return e;
  if (ParseError e = Reserve(entries, count, kType); e != ParseError::kNone)
    return e;
  for (uint32_t i = 0; i < count; ++i) {
    Entry entry{};
    if (!box.ReadU32(&entry.count) || !box.ReadS32(&entry.offset)) {
      return LogFailure(ParseError::kUnexpectedEnd, kType, "entry cut off");
    }
    // Empty runs are dropped as in 'stts', so an index into entries may differ from the entry's
    // position in the box.
    if (entry.count != 0)
      entries.push_back(entry);
  }
  return ParseError::kNone;
}

ParseError SyncSampleBox::Parse(BoxReader& box) {
  constexpr uint32_t kType = FourCC("stss");
  uint8_t version = 0;
  uint32_t count = 0;
  if (ParseError e = SkipFullBoxHeader(box, kType, &version); e != ParseError::kNone)
    return e;
  if (ParseError e = ReadCount(box, kType, 4, &count); e != ParseError::kNone)
    return e;
  if (ParseError e = Reserve(samples, count, kType); e != ParseError::kNone)
    return e;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t number = 0;
    if (!box.ReadU32(&number))
      return LogFailure(ParseError::kUnexpectedEnd, kType, "entry cut off");
    // Lookups search this list, so it must be strictly increasing from 1.
    if (number == 0 || (!samples.empty() && number <= samples.back())) {
      return LogFailure(ParseError::kInvalidData, kType, "sample numbers not increasing");
    }
    samples.push_back(number);
  }
  // A count of 0 also ends here, with samples empty and no error.
  return ParseError::kNone;
}

ParseError SampleToChunkBox::Parse(BoxReader& box) {
  constexpr uint32_t kType = FourCC("stsc");
  uint8_t version = 0;
  uint32_t count = 0;
  if (ParseError e = SkipFullBoxHeader(box, kType, &version); e != ParseError::kNone)
    return e;
  if (ParseError e = ReadCount(box, kType, 12, &count); e != ParseError::kNone)
    return e;
  if (ParseError e = Reserve(entries, count, kType); e != ParseError::kNone)
    return e;
  for (uint32_t i = 0; i < count; ++i) {
    Entry entry{};
    if (!box.ReadU32(&entry.firstChunk) || !box.ReadU32(&entry.samplesPerChunk) ||
        !box.ReadU32(&entry.descriptionIndex)) {
      return LogFailure(ParseError::kUnexpectedEnd, kType, "entry cut off");
    }
    // A run ends where the next one starts: first chunks 1 and 5 mean that the first run covers
    // chunks 1 to 4. Equal or falling numbers would give an empty or negative run.
    if (entry.firstChunk == 0 ||
        (!entries.empty() && entry.firstChunk <= entries.back().firstChunk)) {
      return LogFailure(ParseError::kInvalidData, kType, "first chunks not increasing");
    }
    // This is an error and not a dropped entry as in 'stts', because without the entry the
    // previous run would stretch over its chunks.
    if (entry.samplesPerChunk == 0) {
      return LogFailure(ParseError::kInvalidData, kType, "chunk of no samples");
    }
    entries.push_back(entry);
  }
  return ParseError::kNone;
}

ParseError SampleSizeBox::Parse(BoxReader& box) {
  constexpr uint32_t kType = FourCC("stsz");
  uint8_t version = 0;
  if (ParseError e = SkipFullBoxHeader(box, kType, &version); e != ParseError::kNone)
    return e;
  if (!box.ReadU32(&constantSize))
    return LogFailure(ParseError::kUnexpectedEnd, kType, "no size");
  // No entries follow a constant size, so the count cannot be checked against the box. Nothing is
  // allocated from it either: size 4 with count 1000000 leaves sizes empty.
  if (constantSize != 0) {
    if (!box.ReadU32(&sampleCount))
      return LogFailure(ParseError::kUnexpectedEnd, kType, "no count");
    return ParseError::kNone;
  }
  if (ParseError e = ReadCount(box, kType, 4, &sampleCount); e != ParseError::kNone)
    return e;
  try {
    sizes.resize(sampleCount);
  } catch (const std::bad_alloc&) {
    return LogFailure(ParseError::kOutOfMemory, kType, "table too large");
  }
  const uint8_t* p = nullptr;
  // The product cannot wrap, as ReadCount has already bounded it by the bytes left in the box.
  if (!box.Span(static_cast<size_t>(sampleCount) * 4, &p)) {
    return LogFailure(ParseError::kUnexpectedEnd, kType, "entries cut off");
  }
  for (uint32_t i = 0; i < sampleCount; ++i)
    sizes[i] = LoadBE32(p + 4 * i);
  return ParseError::kNone;
}

ParseError SampleSizeBox::ParseCompact(BoxReader& box) {
  constexpr uint32_t kType = FourCC("stz2");
  uint8_t version = 0;
  uint32_t reservedAndFieldSize = 0;
  if (ParseError e = SkipFullBoxHeader(box, kType, &version); e != ParseError::kNone)
    return e;
  // ReadCount does not fit here: it counts whole bytes per entry, and these entries can be 4 bits
  // wide.
  if (!box.ReadU32(&reservedAndFieldSize) || !box.ReadU32(&sampleCount)) {
    return LogFailure(ParseError::kUnexpectedEnd, kType, "no field size");
  }
  const uint32_t fieldBits = reservedAndFieldSize & 0xFF;
  if (fieldBits != 4 && fieldBits != 8 && fieldBits != 16) {
    return LogFailure(ParseError::kInvalidData, kType, "field size not 4, 8 or 16");
  }
  // Rounds up to whole bytes: 5 entries of 4 bits are 20 bits, and (20 + 7) / 8 gives 3 bytes.
  const uint64_t bytes = (static_cast<uint64_t>(sampleCount) * fieldBits + 7) / 8;
  const uint8_t* p = nullptr;
  // The 64-bit comparison comes first so that the cast to size_t cannot cut the value short.
  if (bytes > box.Remaining() || !box.Span(static_cast<size_t>(bytes), &p)) {
    return LogFailure(ParseError::kInvalidData, kType, "more entries than the box holds");
  }
  try {
    sizes.resize(sampleCount);
  } catch (const std::bad_alloc&) {
    return LogFailure(ParseError::kOutOfMemory, kType, "table too large");
  }
  for (uint32_t i = 0; i < sampleCount; ++i) {
    if (fieldBits == 16) {
      sizes[i] = LoadBE16(p + 2 * i);
    } else if (fieldBits == 8) {
      sizes[i] = p[i];
    } else {
      // The high half of a byte comes first: 0x3A gives 3 for entry 0 and 10 for entry 1. With an
      // odd count the last low half is ignored.
      sizes[i] = (i % 2 == 0) ? (p[i / 2] >> 4) : (p[i / 2] & 0x0F);
    }
  }
  // Zero tells users of the struct to take each size from the vector.
  constantSize = 0;
  return ParseError::kNone;
}

// Both widths end up as 64-bit offsets, so users of the table need not know which box it came
// from.
ParseError ChunkOffsetBox::Parse(BoxReader& box, bool wide) {
  const uint32_t type = wide ? FourCC("co64") : FourCC("stco");
  const size_t entryBytes = wide ? 8 : 4;
  uint8_t version = 0;
  uint32_t count = 0;
  if (ParseError e = SkipFullBoxHeader(box, type, &version); e != ParseError::kNone)
    return e;
  if (ParseError e = ReadCount(box, type, entryBytes, &count); e != ParseError::kNone)
    return e;
  try {
    offsets.resize(count);
  } catch (const std::bad_alloc&) {
    return LogFailure(ParseError::kOutOfMemory, type, "table too large");
  }
  const uint8_t* p = nullptr;
  if (!box.Span(count * entryBytes, &p))
    return LogFailure(ParseError::kUnexpectedEnd, type, "cut off");
  for (uint32_t i = 0; i < count; ++i) {
    offsets[i] = wide ? LoadBE64(p + 8 * i) : LoadBE32(p + 4 * i);
  }
  return ParseError::kNone;
}

}  // namespace qtmovie
