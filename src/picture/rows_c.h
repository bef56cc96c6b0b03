// The reference rows by name, for the fast sets' tails and for tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/rows.h"

namespace tarvilo {

// Declares the scalar row functions, which vector code can call with advanced pointers and the
// remaining width to finish a row after its last whole block.
void YuvsToLumaRow_C(const uint8_t* src, uint8_t* y, int width);
void YuvsToPlanarRow_C(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width);
void PackYuy2Row_C(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width);
// Only declared here: rows_c.cpp instantiates four layouts, and any other would compile but fail
// to link.
template <RgbLayout kLayout>
void PackRgbRow_C(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width);
template <RgbLayout kLayout>
void YuvsToRgbRow_C(const uint8_t* lumaSrc, const uint8_t* chromaSrc, uint8_t* dst, int width);
template <RgbLayout kLayout>
void YuvsToRgbRowPair_C(const uint8_t* even, const uint8_t* odd, uint8_t* dstEven, uint8_t* dstOdd,
                        int width);
void ScaleHorizontalRow_C(const uint8_t* src, uint8_t* dst, const HorizontalPlan& plan);
// rows points at the first of four rows, pitch bytes apart, weighted in order by weights[0] to
// weights[3].
void ScaleVerticalRow_C(const uint8_t* rows, ptrdiff_t pitch, uint8_t* dst, int width,
                        const int16_t* weights);
void CopyBlock_C(uint8_t* dst, const uint8_t* src, size_t bytes);

}  // namespace tarvilo
