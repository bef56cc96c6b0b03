// The module's two class identifiers, for programs that make its objects (the host, tests).
// They are written into the registry by registration, so they never change once released.
#pragma once

#include "platform/com.h"

// {FE6163DD-FBE4-451A-9ADF-E30F1736D739}
inline constexpr CLSID CLSID_TarviloSource = {
    0xFE6163DD, 0xFBE4, 0x451A, {0x9A, 0xDF, 0xE3, 0x0F, 0x17, 0x36, 0xD7, 0x39}};

// {0329C495-841C-4C3F-B0DE-98AA0A7D60C1}
inline constexpr CLSID CLSID_TarviloPropertyPage = {
    0x0329C495, 0x841C, 0x4C3F, {0xB0, 0xDE, 0x98, 0xAA, 0x0A, 0x7D, 0x60, 0xC1}};
