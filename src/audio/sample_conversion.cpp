/*
 * Converts blocks of PCM bytes to little-endian 16-bit samples inside the caller's buffer.
 * ConvertPcmInPlace picks the routine for a stored format, and each routine returns the byte count
 * that is valid afterwards, which the caller must use in place of the old length. Float input is
 * assembled into host-order bits and scaled by FloatSampleTo16, while integer input is only cut
 * down by moving bytes. Widening 8-bit data is a separate call because it grows the block and
 * needs a scratch buffer. No state is kept between calls.
 */
#include "audio/sample_conversion.h"

#include <cmath>
#include <cstring>

namespace tarvilo {
namespace {

// Every sample is written at or before the place it was read from (output samples are never
// wider than input samples), so an ascending loop converts in place.
inline void Store16(uint8_t* out, int32_t value) {
  out[0] = static_cast<uint8_t>(value & 0xFF);
  out[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Each byte is widened to uint32_t before the shift; as a promoted int, a top byte of 0x80 or more
// would be shifted into the sign bit.
inline uint32_t LoadBe32(const uint8_t* in) {
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) |
         uint32_t{in[3]};
}

inline uint32_t LoadLe32(const uint8_t* in) {
  return (uint32_t{in[3]} << 24) | (uint32_t{in[2]} << 16) | (uint32_t{in[1]} << 8) |
         uint32_t{in[0]};
}

}  // namespace

// The range checks must precede the cast, since converting an out-of-range double to int16_t is
// undefined. Infinities saturate too. Scaling by 32767 makes -1.0 give -32767; only inputs at or
// below about -1.00003 reach -32768.
int16_t FloatSampleTo16(double x) {
  // Truncated toward zero, not rounded: 0.5 gives 16383. Values past full scale saturate
  // rather than wrap around, and NaN is silence.
  if (std::isnan(x)) {
    return 0;
  }
  const double scaled = std::trunc(x * 32767.0);
  if (scaled >= 32767.0) {
    return 32767;
  }
  if (scaled <= -32768.0) {
    return -32768;
  }
  return static_cast<int16_t>(scaled);
}

size_t SwapBytes16InPlace(uint8_t* data, size_t length) {
  const size_t words = length / 2;
  for (size_t i = 0; i < words; ++i) {
    const uint8_t b0 = data[2 * i];
    data[2 * i] = data[2 * i + 1];
    data[2 * i + 1] = b0;
  }
  // An odd last byte is left in place and still counted.
  return length;
}

// Integers keep their upper 16 bits: the two most significant bytes of each sample.
size_t IntegerTo16InPlace(uint8_t* data, size_t length, size_t sampleBytes, bool littleEndian) {
  // A partial sample at the end is dropped from the returned length.
  const size_t samples = length / sampleBytes;
  const size_t high = littleEndian ? sampleBytes - 1 : 0;
  const size_t low = littleEndian ? sampleBytes - 2 : 1;
  for (size_t i = 0; i < samples; ++i) {
    // Both bytes are read before either is written, because for the first sample source and target
    // overlap: big-endian 12 34 56 becomes 34 12.
    const uint8_t h = data[sampleBytes * i + high];
    const uint8_t l = data[sampleBytes * i + low];
    data[2 * i] = l;
    data[2 * i + 1] = h;
  }
  return samples * 2;
}

size_t Int24To16InPlace(uint8_t* data, size_t length, bool littleEndian) {
  return IntegerTo16InPlace(data, length, 3, littleEndian);
}

size_t Int32To16InPlace(uint8_t* data, size_t length, bool littleEndian) {
  return IntegerTo16InPlace(data, length, 4, littleEndian);
}

size_t Float32To16InPlace(uint8_t* data, size_t length, bool littleEndian) {
  const size_t samples = length / 4;
  for (size_t i = 0; i < samples; ++i) {
    const uint32_t bits = littleEndian ? LoadLe32(data + 4 * i) : LoadBe32(data + 4 * i);
    float x;
    // Copying the bits avoids the aliasing and alignment trouble of a pointer cast.
    std::memcpy(&x, &bits, sizeof x);
    Store16(data + 2 * i, FloatSampleTo16(x));
  }
  return samples * 2;
}

size_t Float64To16InPlace(uint8_t* data, size_t length, bool littleEndian) {
  const size_t samples = length / 8;
  for (size_t i = 0; i < samples; ++i) {
    const uint8_t* in = data + 8 * i;
    const uint64_t bits = littleEndian ? (uint64_t{LoadLe32(in + 4)} << 32) | LoadLe32(in)
                                       : (uint64_t{LoadBe32(in)} << 32) | LoadBe32(in + 4);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    Store16(data + 2 * i, FloatSampleTo16(x));
  }
  return samples * 2;
}

size_t ConvertPcmInPlace(PcmConversion conversion, uint8_t* data, size_t length) {
  switch (conversion) {
    case PcmConversion::kNone:
      return length;
    case PcmConversion::kSwap16:
      return SwapBytes16InPlace(data, length);
    case PcmConversion::kInt24Be:
    case PcmConversion::kInt24Le:
      return Int24To16InPlace(data, length, conversion == PcmConversion::kInt24Le);
    case PcmConversion::kInt32Be:
    case PcmConversion::kInt32Le:
      return Int32To16InPlace(data, length, conversion == PcmConversion::kInt32Le);
    case PcmConversion::kFloat32Be:
    case PcmConversion::kFloat32Le:
      return Float32To16InPlace(data, length, conversion == PcmConversion::kFloat32Le);
    case PcmConversion::kFloat64Be:
    case PcmConversion::kFloat64Le:
      return Float64To16InPlace(data, length, conversion == PcmConversion::kFloat64Le);
  }
  return length;
}

// Needs room for 2 * length bytes in data and length bytes in scratch. Without the copy, writing
// sample 1 to bytes 2 and 3 would destroy samples not yet read. The byte becomes the upper half
// with no offset, so input counts as signed: 0x80 gives 0x8000, or -32768.
size_t Widen8To16(uint8_t* data, size_t length, uint8_t* scratch) {
  std::memcpy(scratch, data, length);
  for (size_t i = 0; i < length; ++i) {
    data[2 * i] = 0;
    data[2 * i + 1] = scratch[i];
  }
  return 2 * length;
}

}  // namespace tarvilo
