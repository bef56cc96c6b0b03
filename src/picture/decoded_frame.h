// One slot of the FrameQueue: a decoded packed 4:2:2 picture and its times.
#pragma once

#include <cstdint>
#include <memory>

namespace tarvilo {

struct DecodedFrame {
  int64_t start = 0;  // 100-ns units, as stamped on the media sample
  int64_t stop = 0;   // 100-ns units
  // >= 0: occupied, holding a picture of size bytes; < 0: free, the buffer holds -size bytes.
  int32_t size = 0;
  // 'yuvs' byte order (Y0 U Y1 V), rows of exactly 2 x width bytes, top row first.
  std::unique_ptr<uint8_t[]> bytes;
};

}  // namespace tarvilo
