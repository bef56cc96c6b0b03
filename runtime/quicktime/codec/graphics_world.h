// An off-screen graphics world over the caller's pixels: QTNewGWorldFromPtr's record.
#pragma once

#include <cstdint>

#include "platform/quicktime.h"

namespace qts::codec {

// Set once when the world is made; the pixels belong to the caller.
struct GraphicsWorld {
  OSType pixelFormat = 0;  // kYUVSPixelFormat, k2vuyPixelFormat, k32BGRAPixelFormat, ...
  int width = 0;
  int height = 0;
  uint8_t* baseAddr = nullptr;  // top row first
  int32_t rowBytes = 0;
};

// Bytes per pixel of a world format this stand-in can write; 0 for any other format.
int WorldBytesPerPixel(OSType pixelFormat);

}  // namespace qts::codec
