#include "sound_format.h"

#include <cstring>

#include "codec_tags.h"
#include "extension_atoms.h"
#include "standin/lpcm_layout.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qts::codec {
namespace {

struct PcmLayouts {
  AVCodecID s8, s16, s24, s32;
};

// Integer PCM of either byte order, by sample size.
AVCodecID IntegerPcm(int bits, bool littleEndian, bool unsigned8) {
  const PcmLayouts big{AV_CODEC_ID_PCM_S8, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24BE,
                       AV_CODEC_ID_PCM_S32BE};
  const PcmLayouts little{AV_CODEC_ID_PCM_S8, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S24LE,
                          AV_CODEC_ID_PCM_S32LE};
  const PcmLayouts& l = littleEndian ? little : big;
  switch (bits) {
    case 8:
      return unsigned8 ? AV_CODEC_ID_PCM_U8 : l.s8;
    case 16:
      return l.s16;
    case 24:
      return l.s24;
    case 32:
      return l.s32;
    default:
      return AV_CODEC_ID_NONE;
  }
}

// 'enda' (16-bit) says whether the samples of in24, in32, fl32, fl64 are little-endian.
bool LittleEndianFromWave(const uint8_t* atoms, size_t bytes) {
  auto enda = FindAtom(atoms, bytes, FourCC('e', 'n', 'd', 'a'));
  if (!enda || enda->payloadBytes == 0) {
    return false;
  }
  return enda->payloadBytes >= 2 ? LoadBE16(enda->payload) != 0 : enda->payload[0] != 0;
}

// Linear PCM by the layout atom the movie adds to version 2 descriptions: float or integer,
// byte order, signedness and sample size exactly as described. Packed interleaved samples
// only; anything else has no decoder here.
AVCodecID LinearPcmCodec(const AtomView& layout, int channels, int* bits) {
  if (layout.payloadBytes < 16) {
    return AV_CODEC_ID_NONE;
  }
  const uint32_t flags = LoadBE32(layout.payload);
  const uint32_t bitsPerChannel = LoadBE32(layout.payload + 4);
  const uint32_t bytesPerFrame = LoadBE32(layout.payload + 8);
  if (bitsPerChannel == 0 || bitsPerChannel % 8 != 0 || bitsPerChannel > 64 ||
      (flags & kLinearPCMIsNonInterleaved) ||
      uint64_t(bytesPerFrame) != uint64_t(bitsPerChannel / 8) * uint64_t(channels)) {
    return AV_CODEC_ID_NONE;
  }
  *bits = int(bitsPerChannel);
  const bool big = (flags & kLinearPCMIsBigEndian) != 0;
  if (flags & kLinearPCMIsFloat) {
    if (bitsPerChannel == 32) {
      return big ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
    }
    return bitsPerChannel == 64 ? (big ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE)
                                : AV_CODEC_ID_NONE;
  }
  if (flags & kLinearPCMIsSignedInteger) {
    return IntegerPcm(int(bitsPerChannel), !big, false);
  }
  switch (bitsPerChannel) {
    case 8:
      return AV_CODEC_ID_PCM_U8;
    case 16:
      return big ? AV_CODEC_ID_PCM_U16BE : AV_CODEC_ID_PCM_U16LE;
    case 24:
      return big ? AV_CODEC_ID_PCM_U24BE : AV_CODEC_ID_PCM_U24LE;
    case 32:
      return big ? AV_CODEC_ID_PCM_U32BE : AV_CODEC_ID_PCM_U32LE;
    default:
      return AV_CODEC_ID_NONE;
  }
}

AVCodecID CodecForObjectType(uint8_t objectType) {
  switch (objectType) {
    case 0x40:  // MPEG-4 audio
    case 0x66:  // MPEG-2 AAC main, LC, SSR
    case 0x67:
    case 0x68:
      return AV_CODEC_ID_AAC;
    case 0x69:  // MPEG-2 audio (layers 1 to 3)
    case 0x6B:  // MPEG-1 audio
      return AV_CODEC_ID_MP3;
    case 0xA5:
      return AV_CODEC_ID_AC3;
    case 0xA6:
      return AV_CODEC_ID_EAC3;
    case 0xDD:
      return AV_CODEC_ID_VORBIS;
    default:
      return AV_CODEC_ID_NONE;
  }
}

}  // namespace

bool ResolveSoundFormat(const SoundComponentData& input, const uint8_t* waveAtoms, size_t waveBytes,
                        SoundFormat* out) {
  SoundFormat f;
  f.channels = input.numChannels;
  // A rate of exactly 0: not known here (65536 Hz and above); one below 1 Hz is refused.
  f.sampleRate = int(input.sampleRate >> 16);
  if (f.channels <= 0 || f.channels > kMaxSoundChannels ||
      (f.sampleRate == 0 && input.sampleRate != 0)) {
    return false;
  }
  const int bits = input.sampleSize;
  const bool little = LittleEndianFromWave(waveAtoms, waveBytes);
  switch (input.format) {
    case kSoundNotCompressed:  // 8-bit samples of 'NONE' are offset binary, as 'raw '
      f.codec = IntegerPcm(bits, false, true);
      break;
    case k16BitBigEndianFormat:
      f.codec = IntegerPcm(bits, false, false);
      break;
    case k16BitLittleEndianFormat:
      f.codec = IntegerPcm(bits, true, false);
      break;
    case k8BitOffsetBinaryFormat:
      f.codec = bits == 16 ? AV_CODEC_ID_PCM_U16BE : AV_CODEC_ID_PCM_U8;
      break;
    case k24BitFormat:
      f.codec = little ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S24BE;
      break;
    case k32BitFormat:
      f.codec = little ? AV_CODEC_ID_PCM_S32LE : AV_CODEC_ID_PCM_S32BE;
      break;
    case kFloat32Format:
      f.codec = little ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_F32BE;
      break;
    case kFloat64Format:
      f.codec = little ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F64BE;
      break;
    case kLinearPCMFormat:
      if (auto layout = FindAtom(waveAtoms, waveBytes, kLinearPCMLayoutAtom)) {
        int layoutBits = 0;
        f.codec = LinearPcmCodec(*layout, f.channels, &layoutBits);
        break;
      }
      // Without the layout: 'enda' if present, else the common layout of such files,
      // signed little-endian integers (64-bit samples: floats).
      f.codec = IntegerPcm(
          bits, little || !FindAtom(waveAtoms, waveBytes, FourCC('e', 'n', 'd', 'a')), false);
      if (f.codec == AV_CODEC_ID_NONE && bits == 64) {
        f.codec = AV_CODEC_ID_PCM_F64LE;
      }
      break;
    case kULawCompression:
      f.codec = AV_CODEC_ID_PCM_MULAW;
      break;
    case kALawCompression:
      f.codec = AV_CODEC_ID_PCM_ALAW;
      break;
    case kIMACompression:
      f.codec = AV_CODEC_ID_ADPCM_IMA_QT;
      f.blockBytes = 34 * f.channels;
      f.framesPerBlock = 64;
      break;
    case kMPEG4AudioFormat: {
      f.codec = AV_CODEC_ID_AAC;
      auto esds = FindAtom(waveAtoms, waveBytes, FourCC('e', 's', 'd', 's'));
      if (esds) {
        if (auto es = ParseEsds(esds->payload, esds->payloadBytes)) {
          const AVCodecID byObjectType = CodecForObjectType(es->objectType);
          if (byObjectType != AV_CODEC_ID_NONE) {
            f.codec = byObjectType;
          }
          f.extradata = es->decoderSpecificInfo;
        }
      }
      break;
    }
    default:
      f.codec = SoundCodecForFormat(input.format);
      break;
  }
  if (f.codec == AV_CODEC_ID_NONE || avcodec_find_decoder(f.codec) == nullptr) {
    return false;
  }
  // Stored PCM and the companded formats are blocks of one frame each.
  if (f.blockBytes == 0) {
    const int pcmBits = av_get_bits_per_sample(f.codec);
    if (pcmBits > 0) {
      f.blockBytes = pcmBits / 8 * f.channels;
      f.framesPerBlock = 1;
      f.bitsPerCodedSample = pcmBits;
    }
  }
  if (f.bitsPerCodedSample == 0) {
    f.bitsPerCodedSample = bits;
  }
  if (f.extradata.empty()) {
    if (f.codec == AV_CODEC_ID_ALAC) {
      // The decoder reads the whole 'alac' atom, header included.
      if (auto alac = FindAtom(waveAtoms, waveBytes, FourCC('a', 'l', 'a', 'c'))) {
        f.extradata.assign(alac->atom, alac->atom + alac->atomBytes);
      }
    } else if (f.codec == AV_CODEC_ID_QDM2 || f.codec == AV_CODEC_ID_QDMC) {
      f.extradata.assign(waveAtoms, waveAtoms + waveBytes);  // these read the whole list
    } else if (waveBytes > 0 && f.blockBytes == 0) {
      f.extradata = ExtradataFromAtoms(waveAtoms, waveBytes);
    }
  }
  switch (f.codec) {
    case AV_CODEC_ID_AAC:
      f.framesPerPacket = 1024;
      break;
    case AV_CODEC_ID_AMR_NB:
      // A 3GPP AMR entry always says 2 channels; the stream is mono, as movie demuxers take it.
      f.channels = 1;
      f.framesPerPacket = 160;
      break;
    case AV_CODEC_ID_AMR_WB:
      f.channels = 1;
      f.framesPerPacket = 320;
      break;
    case AV_CODEC_ID_ALAC:
      // The cookie after the atom header and version: frameLength, 32-bit big-endian.
      if (f.extradata.size() >= 16) {
        const uint32_t frameLength = LoadBE32(f.extradata.data() + 12);
        f.framesPerPacket = frameLength > 0 && frameLength <= (1u << 20) ? int(frameLength) : 0;
      }
      break;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
    case AV_CODEC_ID_DTS:
      f.selfFraming = true;
      break;
    default:
      break;
  }
  *out = std::move(f);
  return true;
}

std::vector<OSType> ParseFormatList(const char* text) {
  std::vector<OSType> formats;
  if (text == nullptr) {
    return formats;
  }
  const char* p = text;
  while (*p != '\0') {
    while (*p == ',' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ';') {
      ++p;
    }
    const char* start = p;
    while (*p != '\0' && *p != ',' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' &&
           *p != ';') {
      ++p;
    }
    const size_t length = size_t(p - start);
    if (length == 0 || length > 4) {
      continue;
    }
    char name[4] = {' ', ' ', ' ', ' '};
    std::memcpy(name, start, length);
    formats.push_back(FourCC(name[0], name[1], name[2], name[3]));
  }
  return formats;
}

}  // namespace qts::codec
