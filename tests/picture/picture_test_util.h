// Small helpers shared by the picture tests.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "picture/decoded_frame.h"

namespace tarvilo::testing {

// A 'yuvs' picture whose samples come from functions of the position.
inline std::vector<uint8_t> MakeYuvs(int w, int h, const std::function<uint8_t(int, int)>& luma,
                                     const std::function<uint8_t(int, int)>& cb,
                                     const std::function<uint8_t(int, int)>& cr) {
  std::vector<uint8_t> bytes(size_t(2) * w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &bytes[size_t(2) * (size_t(y) * w + x)];
      p[0] = luma(x, y);
      // Chroma functions get the column halved but the row in full, so each row has its own
      // chroma. Column 4 asks cb(2, y) and column 5 asks cr(2, y).
      p[1] = (x & 1) == 0 ? cb(x / 2, y) : cr(x / 2, y);
    }
  }
  return bytes;
}

// The same n and seed give the same bytes in each run, so a failure can be repeated.
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v)
    b = static_cast<uint8_t>(rng());
  return v;
}

// The frame gets its own copy, so the vector may be destroyed first. The length must fit the
// signed 32-bit size.
inline DecodedFrame FrameOf(const std::vector<uint8_t>& bytes) {
  DecodedFrame f;
  f.size = static_cast<int32_t>(bytes.size());
  f.bytes.reset(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), f.bytes.get());
  return f;
}

}  // namespace tarvilo::testing
