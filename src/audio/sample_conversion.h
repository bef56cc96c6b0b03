// In-place conversions of stored PCM sound into 16-bit little-endian samples, and the
// widening of 8-bit samples. Each function works from the start of the block and returns the
// block's new length in bytes; a trailing partial sample is dropped. These are the reference
// implementations: plain loops the compiler may vectorise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvilo {

// How a block of stored sound becomes 16-bit little-endian samples.
enum class PcmConversion {
  kNone,       // already 16-bit little-endian ('sowt'), or data passed on unchanged
  kSwap16,     // 16-bit big-endian ('twos')
  kInt24Be,    // 24-bit big-endian integers ('in24')
  kInt32Be,    // 32-bit big-endian integers ('in32')
  kFloat32Be,  // 32-bit big-endian IEEE floats ('fl32')
  kFloat64Be,  // 64-bit big-endian IEEE floats ('fl64')
  kInt24Le,    // the same four, little-endian ('enda' set)
  kInt32Le,
  kFloat32Le,
  kFloat64Le,
};

// Bytes b0 b1 become b1 b0 for every whole 16-bit word; the length is unchanged (an odd last
// byte stays as it is).
size_t SwapBytes16InPlace(uint8_t* data, size_t length);

// Each 24-bit integer becomes its upper 16 bits (big-endian b0 b1 b2: the sample b0 b1).
size_t Int24To16InPlace(uint8_t* data, size_t length, bool littleEndian);

// Each signed 32-bit integer becomes its upper 16 bits.
size_t Int32To16InPlace(uint8_t* data, size_t length, bool littleEndian);

// Each float x becomes trunc(x * 32767), saturated to -32768..32767; NaN becomes 0.
size_t Float32To16InPlace(uint8_t* data, size_t length, bool littleEndian);
size_t Float64To16InPlace(uint8_t* data, size_t length, bool littleEndian);

// Runs the conversion named by `conversion` on the block.
size_t ConvertPcmInPlace(PcmConversion conversion, uint8_t* data, size_t length);

// Converts one float sample as the float conversions above do.
int16_t FloatSampleTo16(double x);

// Widens `length` signed 8-bit samples at `data` to 16 bits (the byte becomes the high byte,
// the low byte is 0). `data` must hold 2 * `length` bytes; `scratch` at least `length` bytes
// and must not overlap `data`. Returns 2 * `length`.
size_t Widen8To16(uint8_t* data, size_t length, uint8_t* scratch);

}  // namespace tarvilo
