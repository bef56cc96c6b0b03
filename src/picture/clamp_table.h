// The scaler's byte clamp: a table indexed from -1024 to 1279.
#pragma once

#include <cstdint>

namespace tarvilo {

inline constexpr int kClampTableLow = -1024;
inline constexpr int kClampTableHigh = 1279;

// Builds the table once (thread-safe; the module's load calls it, later calls are cheap) and
// returns a pointer to entry 0, so that valid indices run from -1024 to 1279.
const uint8_t* EnsureClampTable();

}  // namespace tarvilo
