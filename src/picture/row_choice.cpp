// Chooses the row set once per configuration from the CPU's features.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "picture/rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tarvilo {

namespace {

struct CpuFeatures {
  bool sse2 = false;
  bool avx2 = false;
  bool avx512 = false;  // F and BW
};

CpuFeatures ReadCpuFeatures() {
  CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d))
    return f;
  f.sse2 = (d & (1u << 26)) != 0;
  const bool osxsave = (c & (1u << 27)) != 0;
  const bool avx = (c & (1u << 28)) != 0;
  const bool fma = (c & (1u << 12)) != 0;
  if (!osxsave || !avx || !fma)
    return f;
  // The OS must save the YMM registers on a context switch: XCR0 bits 1 (SSE) and 2 (AVX).
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  if ((xcr0Low & 6u) != 6u)
    return f;
  if (__get_cpuid_max(0, nullptr) < 7)
    return f;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2 = (b & (1u << 5)) != 0;
  // AVX-512 also needs the OS to save the mask registers and all of the ZMM registers: XCR0
  // bits 5, 6 and 7.
  f.avx512 = f.avx2 && (b & (1u << 16)) != 0 && (b & (1u << 30)) != 0 && (xcr0Low & 0xE6u) == 0xE6u;
#endif
  return f;
}

const CpuFeatures& Features() {
  static const CpuFeatures features = ReadCpuFeatures();
  return features;
}

bool EnvironmentForcesReference() {
  static const bool forced = [] {
    const char* value = std::getenv("TARVILO_PICTURE_REFERENCE");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return forced;
}

std::atomic<bool> forcedByCall{false};

// The AVX2 set with the rows that AVX-512 widens. Put together here, in code built for the
// baseline, so that nothing built for AVX-512 runs before the CPU is checked. (kAvx2Rows is
// constant-initialised, so it is complete before this copy is made.)
PictureRows WithAvx512Rows(PictureRows rows) {
  rows.yuvsToRgbPair[kRgb24] = YuvsToRgb24RowPair_AVX512;
  rows.yuvsToRgbPair[kRgb32] = YuvsToRgb32RowPair_AVX512;
  rows.name = "avx512";
  return rows;
}

}  // namespace

const PictureRows kAvx512Rows = WithAvx512Rows(kAvx2Rows);

const PictureRows* RowsFor(RowSet set) {
  switch (set) {
    case RowSet::kReference:
      return &kReferenceRows;
    case RowSet::kSse2:
      return Features().sse2 ? &kSse2Rows : nullptr;
    case RowSet::kAvx2:
      return Features().avx2 ? &kAvx2Rows : nullptr;
    case RowSet::kAvx512:
      return Features().avx512 ? &kAvx512Rows : nullptr;
  }
  return nullptr;
}

void ForceReferencePictureRows(bool force) {
  forcedByCall.store(force);
}

bool ReferencePictureRowsForced() {
  return forcedByCall.load() || EnvironmentForcesReference();
}

const PictureRows& ChoosePictureRows() {
  if (ReferencePictureRowsForced())
    return kReferenceRows;
  if (const PictureRows* rows = RowsFor(RowSet::kAvx512))
    return *rows;
  if (const PictureRows* rows = RowsFor(RowSet::kAvx2))
    return *rows;
  if (const PictureRows* rows = RowsFor(RowSet::kSse2))
    return *rows;
  return kReferenceRows;
}

}  // namespace tarvilo
