#include "picture/colour_tables.h"

namespace tarvilo {

namespace {

ColourTables MakeTables() {
  ColourTables t{};
  for (int i = 0; i < 256; ++i) {
    t.luma[i] = kLumaFactor * (i - 16);
    t.uToBlue[i] = kUToBlueFactor * (i - 128);
    t.uToGreen[i] = kUToGreenFactor * (i - 128);
    t.vToGreen[i] = kVToGreenFactor * (i - 128);
    t.vToRed[i] = kVToRedFactor * (i - 128);
  }
  return t;
}

}  // namespace

const ColourTables& BuildColourTables() {
  // Filled exactly once: rewriting the shared tables while another pin converts would be a
  // data race even though the values are the same.
  static const ColourTables tables = MakeTables();
  return tables;
}

}  // namespace tarvilo
