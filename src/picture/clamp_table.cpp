#include "picture/clamp_table.h"

#include <array>

namespace tarvilo {

namespace {

constexpr int kClampTableSize = kClampTableHigh - kClampTableLow + 1;  // 2304 bytes

std::array<uint8_t, kClampTableSize> MakeClampTable() {
  std::array<uint8_t, kClampTableSize> t{};
  for (int i = kClampTableLow; i <= kClampTableHigh; ++i) {
    t[i - kClampTableLow] = static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
  }
  return t;
}

// Built during static initialisation of the module, so it exists before any filter does.
const std::array<uint8_t, kClampTableSize>& Table() {
  static const std::array<uint8_t, kClampTableSize> table = MakeClampTable();
  return table;
}

[[maybe_unused]] const uint8_t* const kBuiltAtLoad = EnsureClampTable();

}  // namespace

const uint8_t* EnsureClampTable() {
  return Table().data() - kClampTableLow;
}

}  // namespace tarvilo
