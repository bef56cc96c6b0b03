// Process-wide lookup tables for the BT.601 studio-range YCbCr to RGB arithmetic.
#pragma once

#include <cstdint>

namespace tarvilo {

// Five tables of 256 entries in 13-bit fixed point (each factor times 8192). Built once,
// thread-safely, on first use; afterwards only read.
struct ColourTables {
  int32_t luma[256];      // 9535 * (i - 16): Y contribution to every channel
  int32_t uToBlue[256];   // 16531 * (i - 128)
  int32_t uToGreen[256];  // 3203 * (i - 128), subtracted
  int32_t vToGreen[256];  // 6660 * (i - 128), subtracted
  int32_t vToRed[256];    // 13074 * (i - 128)
};

// Fixed-point factors: the BT.601 coefficients times 8192 (13 fraction bits).
inline constexpr int32_t kLumaFactor = 9535;      // 1.164 * 8192 = 9535.5 -> 9535
inline constexpr int32_t kUToBlueFactor = 16531;  // 2.018 * 8192 = 16531.5 -> 16531
inline constexpr int32_t kUToGreenFactor = 3203;  // 0.391 * 8192 = 3203.1 -> 3203
inline constexpr int32_t kVToGreenFactor = 6660;  // 0.813 * 8192 = 6660.1 -> 6660
inline constexpr int32_t kVToRedFactor = 13074;   // 1.596 * 8192 = 13074.4 -> 13074
inline constexpr int kColourShift = 13;

// Builds the tables if they are not built yet (idempotent, safe from any thread) and
// returns them. Every FrameQueue calls it when constructed.
const ColourTables& BuildColourTables();

}  // namespace tarvilo
