// The layout of linear PCM ('lpcm', sound descriptions of version 2) as the movie hands it to
// the sound converter. The converter sees only a SoundComponentData and the 'wave'
// decompression parameters, so the movie adds to such descriptions a 'wave' atom holding
// 'frma', 'enda' and this atom: four big-endian 32-bit words, the description's
// formatSpecificFlags, constBitsPerChannel, constBytesPerAudioPacket and
// constLPCMFramesPerAudioPacket.
#pragma once

#include <cstdint>

namespace qts {

constexpr uint32_t kLinearPCMLayoutAtom = 0x6C70636D;  // 'lpcm'
constexpr uint32_t kLinearPCMLayoutBytes = 8 + 16;

// formatSpecificFlags of linear PCM.
constexpr uint32_t kLinearPCMIsFloat = 1u << 0;
constexpr uint32_t kLinearPCMIsBigEndian = 1u << 1;
constexpr uint32_t kLinearPCMIsSignedInteger = 1u << 2;
constexpr uint32_t kLinearPCMIsPacked = 1u << 3;
constexpr uint32_t kLinearPCMIsAlignedHigh = 1u << 4;
constexpr uint32_t kLinearPCMIsNonInterleaved = 1u << 5;

}  // namespace qts
