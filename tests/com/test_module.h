// The interface and identifiers of the small in-process server the object-creation tests load.
#pragma once

#include "platform/com.h"

// {6B1E0C3A-8F4D-4E2B-9C61-2A7D5E0F4B11}
inline constexpr CLSID CLSID_TestCounter = {
    0x6B1E0C3A, 0x8F4D, 0x4E2B, {0x9C, 0x61, 0x2A, 0x7D, 0x5E, 0x0F, 0x4B, 0x11}};
// {6B1E0C3A-8F4D-4E2B-9C61-2A7D5E0F4B12}
inline constexpr IID IID_ITestCounter = {
    0x6B1E0C3A, 0x8F4D, 0x4E2B, {0x9C, 0x61, 0x2A, 0x7D, 0x5E, 0x0F, 0x4B, 0x12}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct ITestCounter : IUnknown {
  virtual LONG Value() = 0;
};
#pragma GCC diagnostic pop
