// The six uncompressed colour spaces a video pin can deliver, in the order the property page
// shows them and the order the stored list takes by default.
#pragma once

#include <cstddef>
#include <span>

#include "platform/com.h"

struct ColorSpaceRecord {
  // The record's check box on the property page; null until a page is initialised. Written
  // only by the page on its window thread.
  HWND checkBox;
  // Set once at module load, then only read.
  LONG controlId;
  GUID subtype;
  // The check box's caption, also the name the host uses for the colour space.
  const char* caption;
};

constexpr std::size_t kColorSpaceCount = 6;

// The process-wide table (YV12, YUY2, RGB32, RGB24, RGB565, RGB555).
std::span<ColorSpaceRecord, kColorSpaceCount> ColorSpaceTable();

// The record whose subtype is the one given, or null.
const ColorSpaceRecord* FindColorSpace(REFGUID subtype);
