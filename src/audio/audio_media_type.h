// What the "Audio" pin makes of a track's stored format, and the one media type it offers:
// 16-bit PCM (with the "QT Audio" trailer), raw AAC with its two configuration bytes, or AMR.
#pragma once

#include <cstdint>

#include "audio/sample_conversion.h"
#include "platform/dshow.h"
#include "platform/quicktime.h"

namespace tarvilo {

enum class AudioStreamKind { kUnsupported, kPcm, kRawAac, kAmr };

struct AudioFormatPlan {
  AudioStreamKind kind = AudioStreamKind::kUnsupported;
  PcmConversion conversion = PcmConversion::kNone;  // applied in place to each block
};

// The plan for a reader's pass-through format; 0 is converter mode (16-bit PCM as it comes).
// `littleEndian`: the description's 'enda' says the samples of in24, in32, fl32 and fl64 are
// little-endian ('twos' and 'sowt' name their own byte order).
AudioFormatPlan PlanForPassThroughFormat(OSType passThroughFormat, bool littleEndian = false);

// Turns one block as the reader produced it into what the pin delivers, in place: the plan's
// conversion, then for 8-bit PCM (`widen`) the widening to 16 bits, which needs `scratch` of
// the block's length and room for twice the length in `block`. Returns the new length.
size_t ConvertAudioBlock(const AudioFormatPlan& plan, bool widen, uint8_t* block, size_t length,
                         uint8_t* scratch);

// The format block: an 18-byte WAVEFORMATEX and 48 bytes that depend on the kind.
constexpr ULONG kAudioFormatBlockBytes = 66;

// Position of the rate in the MPEG-4 sampling-frequency table (0..11), 12 for any other.
uint8_t AacSamplingFrequencyIndex(uint32_t rateHz);

// The figures the media type is built from (the reader's).
struct AudioTypeFigures {
  uint16_t channels = 0;
  uint32_t sampleRate = 0;  // Hz
  double bitRate = 0;       // bits per second of the stored media
  OSType dataFormat = 0;    // the track's stored format, shown in the PCM trailer
};

// The subtype of the kind's media type (GUID_NULL for kUnsupported).
GUID AudioSubtype(AudioStreamKind kind);

// Writes the kAudioFormatBlockBytes of the kind's format block (zero where no rule applies).
void FillAudioFormatBlock(AudioStreamKind kind, const AudioTypeFigures& figures, uint8_t* block);

}  // namespace tarvilo
