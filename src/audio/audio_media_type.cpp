/*
 * Turns a track's stored format into a plan (stream kind plus PCM conversion), applies that plan
 * to each block, and describes the result as a media subtype and a 66-byte format block. The plan
 * made once by PlanForPassThroughFormat drives the rest: its kind selects the subtype and the
 * format block, its conversion selects what ConvertAudioBlock does. Nothing is kept between calls,
 * and buffers belong to the caller, who must size them.
 */
#include "audio/audio_media_type.h"

#include <cmath>
#include <cstring>

namespace tarvilo {
namespace {

// {000000FF-0000-0010-8000-00AA00389B71}: the wave-format subtype of raw AAC.
constexpr GUID kSubtypeRawAac = WaveFormatSubtype(WAVE_FORMAT_RAW_AAC1);
// {726D6173-0000-0010-8000-00AA00389B71}: the four-character subtype 'samr'.
constexpr GUID kSubtypeAmr = FourCCSubtype(MAKEFOURCC('s', 'a', 'm', 'r'));

constexpr size_t kTrailerOffset = sizeof(WAVEFORMATEX);
constexpr char kTrailerName[] = "QT Audio";
// Counted from the start of the block, directly after the length byte at 34.
constexpr size_t kTrailerTextOffset = 35;
constexpr uint8_t kTrailerTextLength = 10;  // "xxxx Audio", whatever the FOURCC holds
constexpr uint8_t kAacLowComplexity = 2;    // MPEG-4 audio object type

// Writes byte by byte because the target, offset 30 in the block, need not be aligned for a 32-bit
// store. 128000 (0x0001F400) becomes 00 F4 01 00.
void PutLe32(uint8_t* at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
  at[2] = uint8_t(v >> 16);
  at[3] = uint8_t(v >> 24);
}

// Bit rate as a signed 32-bit figure, truncated toward zero (and kept inside the range).
int32_t BitRateField(double bitRate) {
  // Written as a negated test so that NaN also gives 0.
  if (!(bitRate > 0.0)) {
    return 0;
  }
  // Converting a double beyond the int32_t range is undefined, hence the test before the cast.
  return bitRate >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(bitRate);
}

// Sets only some bytes and relies on the caller having zeroed the block. The last byte it can
// write is at offset 45, well inside the 66.
void WriteTrailer(uint8_t* block, const AudioTypeFigures& figures) {
  uint8_t* trailer = block + kTrailerOffset;
  // Copies the eight letters without their terminator; the zero after them comes from the cleared
  // block.
  std::memcpy(trailer, kTrailerName, 8);
  trailer[9] = 1;  // offset 27
  PutLe32(block + 30, BitRateField(figures.bitRate));
  block[34] = kTrailerTextLength;
  // The four characters, most significant byte first; a zero byte ends them early.
  char* text = reinterpret_cast<char*>(block + kTrailerTextOffset);
  size_t n = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((figures.dataFormat >> shift) & 0xFF);
    // With a data format of 0 the loop stops at once and the text is just " Audio"; the length
    // byte stays 10 all the same.
    if (c == 0) {
      break;
    }
    text[n++] = c;
  }
  std::memcpy(text + n, " Audio", 7);  // with its terminating zero
}

}  // namespace

AudioFormatPlan PlanForPassThroughFormat(OSType format, bool littleEndian) {
  switch (format) {
    case 0:
      return {AudioStreamKind::kPcm, PcmConversion::kNone};
    case FOUR_CHAR_CODE("twos"):
    case FOUR_CHAR_CODE("TWOS"):
      // 'twos' is big-endian, so its 16-bit words are swapped; 'sowt' is already in output order.
      // Neither looks at `littleEndian`.
      return {AudioStreamKind::kPcm, PcmConversion::kSwap16};
    case FOUR_CHAR_CODE("sowt"):
    case FOUR_CHAR_CODE("SOWT"):
      return {AudioStreamKind::kPcm, PcmConversion::kNone};
    case FOUR_CHAR_CODE("in24"):
    case FOUR_CHAR_CODE("IN24"):
      return {AudioStreamKind::kPcm,
              littleEndian ? PcmConversion::kInt24Le : PcmConversion::kInt24Be};
    case FOUR_CHAR_CODE("in32"):
    case FOUR_CHAR_CODE("IN32"):
      return {AudioStreamKind::kPcm,
              littleEndian ? PcmConversion::kInt32Le : PcmConversion::kInt32Be};
    case FOUR_CHAR_CODE("fl32"):
    case FOUR_CHAR_CODE("FL32"):
      return {AudioStreamKind::kPcm,
              littleEndian ? PcmConversion::kFloat32Le : PcmConversion::kFloat32Be};
    case FOUR_CHAR_CODE("fl64"):
    case FOUR_CHAR_CODE("FL64"):
      return {AudioStreamKind::kPcm,
              littleEndian ? PcmConversion::kFloat64Le : PcmConversion::kFloat64Be};
    case kMPEG4AudioFormat:
      return {AudioStreamKind::kRawAac, PcmConversion::kNone};
    case kAudioFormatAMR:
      return {AudioStreamKind::kAmr, PcmConversion::kNone};
    default:
      // The default plan is kUnsupported, on which the pin's constructor gives up and stays
      // unsupported.
      return {};
  }
}

size_t ConvertAudioBlock(const AudioFormatPlan& plan, bool widen, uint8_t* block, size_t length,
                         uint8_t* scratch) {
  // The byte swap of 16-bit words does not apply to 8-bit data, which is widened as stored.
  if (!(widen && plan.conversion == PcmConversion::kSwap16)) {
    // Runs before the widening, since it works on samples in their stored size. For 8-bit 'twos'
    // it is skipped: swapping would exchange neighbouring samples.
    length = ConvertPcmInPlace(plan.conversion, block, length);
  }
  if (widen) {
    length = Widen8To16(block, length, scratch);
  }
  return length;
}

uint8_t AacSamplingFrequencyIndex(uint32_t rateHz) {
  // The order is the result: 44100 stands fifth and gives 4, so entries must not be sorted or
  // inserted.
  static constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                        24000, 22050, 16000, 12000, 11025, 8000};
  for (uint8_t i = 0; i < 12; ++i) {
    if (kRates[i] == rateHz) {
      return i;
    }
  }
  return 12;
}

GUID AudioSubtype(AudioStreamKind kind) {
  switch (kind) {
    case AudioStreamKind::kPcm:
      return MEDIASUBTYPE_PCM;
    case AudioStreamKind::kRawAac:
      return kSubtypeRawAac;
    case AudioStreamKind::kAmr:
      return kSubtypeAmr;
    case AudioStreamKind::kUnsupported:
      break;
  }
  return GUID_NULL;
}

void FillAudioFormatBlock(AudioStreamKind kind, const AudioTypeFigures& figures, uint8_t* block) {
  // Clears the whole block first, so the caller must supply all 66 bytes; the gaps in the trailer
  // and the tail of the other kinds depend on these zeros.
  std::memset(block, 0, kAudioFormatBlockBytes);
  WAVEFORMATEX wave{};
  wave.nChannels = figures.channels;
  wave.nSamplesPerSec = figures.sampleRate;
  wave.wBitsPerSample = 16;
  if (kind == AudioStreamKind::kPcm) {
    wave.wFormatTag = WAVE_FORMAT_PCM;
    // Two bytes per sample: 44100 Hz stereo gives a block of 4 bytes and 176400 bytes per second.
    wave.nBlockAlign = static_cast<WORD>(2 * wave.nChannels);
    wave.nAvgBytesPerSec = DWORD{wave.nBlockAlign} * wave.nSamplesPerSec;
    WriteTrailer(block, figures);
  } else if (kind == AudioStreamKind::kRawAac) {
    wave.wFormatTag = WAVE_FORMAT_RAW_AAC1;
    // Counts the two configuration bytes that follow the structure.
    wave.cbSize = 2;
    // AudioSpecificConfig: object type (5 bits), frequency index (4), channels (4), 0 (3).
    const uint32_t index = AacSamplingFrequencyIndex(figures.sampleRate);
    // For 44100 Hz stereo: type 2 and index 4 make 0x24, adding 2 channels makes 0x242, and the
    // shift by 3 gives 0x1210, stored high byte first as 12 10.
    const uint32_t config =
        ((((uint32_t{kAacLowComplexity} << 4) | index) << 4) | (figures.channels & 0xFu)) << 3;
    block[kTrailerOffset] = uint8_t(config >> 8);
    block[kTrailerOffset + 1] = uint8_t(config);
  }
  // AMR keeps the common fields only.
  std::memcpy(block, &wave, sizeof wave);
}

}  // namespace tarvilo
