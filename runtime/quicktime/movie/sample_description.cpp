#include "movie/sample_description.h"

#include "movie/es_descriptor.h"
#include "standin/lpcm_layout.h"

#include <algorithm>
#include <cstring>

namespace qtmovie {
namespace {

constexpr uint32_t kStsd = FourCC("stsd");
constexpr size_t kImageEntryBytes = 86;  // the entry's header (8) and the image fields
constexpr size_t kSoundV0EntryBytes = 36;
constexpr size_t kSoundV1EntryBytes = 52;
constexpr size_t kSoundV2EntryBytes = 72;
constexpr size_t kMaxColorTableEntries = 256;

template <typename T>
void Put(std::vector<uint8_t>& out, size_t offset, T value) {
  std::memcpy(out.data() + offset, &value, sizeof(T));
}

void AppendBE32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

// Copies the 16-byte header common to every description, in native byte order.
void PutCommonHeader(std::vector<uint8_t>& out, const uint8_t* entry) {
  Put<uint32_t>(out, 4, LoadBE32(entry + 4));
  Put<int32_t>(out, 8, static_cast<int32_t>(LoadBE32(entry + 8)));
  Put<int16_t>(out, 12, static_cast<int16_t>(LoadBE16(entry + 12)));
  Put<int16_t>(out, 14, static_cast<int16_t>(LoadBE16(entry + 14)));
}

void FinishSize(std::vector<uint8_t>& out) {
  Put<int32_t>(out, 0, static_cast<int32_t>(out.size()));
}

ParseError BuildImage(const uint8_t* entry, size_t size, std::vector<uint8_t>* out) {
  if (size < kImageEntryBytes)
    return LogFailure(ParseError::kInvalidData, kStsd, "image entry too short");
  out->assign(sizeof(ImageDescription), 0);
  PutCommonHeader(*out, entry);
  // Fields from offset 16 on: six 16/32-bit groups, then the name and depth.
  Put<int16_t>(*out, offsetof(ImageDescription, version),
               static_cast<int16_t>(LoadBE16(entry + 16)));
  Put<int16_t>(*out, offsetof(ImageDescription, revisionLevel),
               static_cast<int16_t>(LoadBE16(entry + 18)));
  Put<int32_t>(*out, offsetof(ImageDescription, vendor),
               static_cast<int32_t>(LoadBE32(entry + 20)));
  Put<uint32_t>(*out, offsetof(ImageDescription, temporalQuality), LoadBE32(entry + 24));
  Put<uint32_t>(*out, offsetof(ImageDescription, spatialQuality), LoadBE32(entry + 28));
  Put<int16_t>(*out, offsetof(ImageDescription, width), static_cast<int16_t>(LoadBE16(entry + 32)));
  Put<int16_t>(*out, offsetof(ImageDescription, height),
               static_cast<int16_t>(LoadBE16(entry + 34)));
  Put<int32_t>(*out, offsetof(ImageDescription, hRes), static_cast<int32_t>(LoadBE32(entry + 36)));
  Put<int32_t>(*out, offsetof(ImageDescription, vRes), static_cast<int32_t>(LoadBE32(entry + 40)));
  Put<int32_t>(*out, offsetof(ImageDescription, dataSize),
               static_cast<int32_t>(LoadBE32(entry + 44)));
  Put<int16_t>(*out, offsetof(ImageDescription, frameCount),
               static_cast<int16_t>(LoadBE16(entry + 48)));
  std::memcpy(out->data() + offsetof(ImageDescription, name), entry + 50, 32);
  const int16_t depth = static_cast<int16_t>(LoadBE16(entry + 82));
  const int16_t clutID = static_cast<int16_t>(LoadBE16(entry + 84));
  Put<int16_t>(*out, offsetof(ImageDescription, depth), depth);
  Put<int16_t>(*out, offsetof(ImageDescription, clutID), clutID);
  size_t extensions = kImageEntryBytes;
  // A palette stored in the entry (clutID 0 with 1 to 8 bits per pixel) sits between the
  // fields and the extension atoms: seed (4), flags (2), last index (2), 8 bytes an entry.
  const int bits = depth & 0x1F;
  if (clutID == 0 &&
      (depth == 1 || depth == 2 || depth == 4 || depth == 8 || (depth > 32 && bits <= 8))) {
    if (depth <= 8 && size >= extensions + 8) {
      uint32_t lastIndex = LoadBE16(entry + extensions + 6);
      if (lastIndex >= kMaxColorTableEntries) {
        return LogFailure(ParseError::kInvalidData, kStsd, "palette too large");
      }
      size_t paletteBytes = 8 + 8 * (static_cast<size_t>(lastIndex) + 1);
      if (paletteBytes > size - extensions) {
        return LogFailure(ParseError::kInvalidData, kStsd, "palette cut off");
      }
      // Kept for the decompressor as an extension atom of its own: 'clut', the table as
      // stored.
      AppendBE32(*out, static_cast<uint32_t>(8 + paletteBytes));
      AppendBE32(*out, FourCC("clut"));
      out->insert(out->end(), entry + extensions, entry + extensions + paletteBytes);
      extensions += paletteBytes;
    }
  }
  out->insert(out->end(), entry + extensions, entry + size);
  FinishSize(*out);
  return ParseError::kNone;
}

bool IsUncompressedFormat(uint32_t format) {
  switch (format) {
    case FourCC("NONE"):
    case FourCC("raw "):
    case FourCC("twos"):
    case FourCC("sowt"):
    case FourCC("in24"):
    case FourCC("in32"):
    case FourCC("fl32"):
    case FourCC("fl64"):
    case FourCC("lpcm"):
    case 0:
      return true;
    default:
      return false;
  }
}

// Bytes and frames of one packet of constant-bit-rate sound stored in version 0.
void Version0Packet(uint32_t format, uint32_t channels, uint32_t sampleBits, uint32_t* frames,
                    uint32_t* bytes) {
  *frames = 1;
  switch (format) {
    case FourCC("ulaw"):
    case FourCC("alaw"):
      *bytes = channels;
      return;
    case FourCC("ima4"):  // IMA 4:1: 64 frames in 34 bytes a channel
      *frames = 64;
      *bytes = 34 * channels;
      return;
    case FourCC("MAC3"):  // MACE 3:1: 6 frames in 2 bytes a channel
      *frames = 6;
      *bytes = 2 * channels;
      return;
    case FourCC("MAC6"):  // MACE 6:1: 6 frames in 1 byte a channel
      *frames = 6;
      *bytes = channels;
      return;
    case FourCC("agsm"):  // GSM 06.10: 160 frames in 33 bytes
      *frames = 160;
      *bytes = 33 * channels;
      return;
    case FourCC("in24"):
      *bytes = 3 * channels;
      return;
    case FourCC("in32"):
    case FourCC("fl32"):
      *bytes = 4 * channels;
      return;
    case FourCC("fl64"):
      *bytes = 8 * channels;
      return;
    default:
      *bytes = std::max<uint32_t>(1, (sampleBits + 7) / 8) * channels;
      return;
  }
}

// ISO files carry the codec's configuration atoms directly in the entry; QuickTime's own
// files put them inside a 'wave' atom, where the sound converter looks. Builds that 'wave'
// atom (format, the configuration atoms, a terminator) when the entry has none.
bool SynthesizeWave(uint32_t format, std::vector<uint8_t>& out, size_t extensionsStart) {
  static constexpr uint32_t kCodecAtoms[] = {FourCC("esds"), FourCC("alac"), FourCC("damr"),
                                             FourCC("dac3"), FourCC("dec3"), FourCC("dfLa"),
                                             FourCC("dOps"), FourCC("glbl")};
  size_t start = 0, bytes = 0;
  if (FindExtensionAtom(out.data(), out.size(), extensionsStart, FourCC("wave"), 1, &start, &bytes))
    return false;
  std::vector<uint8_t> payload;
  for (uint32_t type : kCodecAtoms) {
    if (FindExtensionAtom(out.data(), out.size(), extensionsStart, type, 1, &start, &bytes)) {
      payload.insert(payload.end(), out.begin() + start, out.begin() + start + bytes);
    }
  }
  if (payload.empty())
    return false;
  std::vector<uint8_t> wave;
  AppendBE32(wave, static_cast<uint32_t>(8 + 12 + payload.size() + 8));
  AppendBE32(wave, FourCC("wave"));
  AppendBE32(wave, 12);
  AppendBE32(wave, FourCC("frma"));
  AppendBE32(wave, format);
  wave.insert(wave.end(), payload.begin(), payload.end());
  AppendBE32(wave, 8);
  AppendBE32(wave, 0);
  out.insert(out.end(), wave.begin(), wave.end());
  return true;
}

// Version 2 linear PCM: the layout travels to the converter in a 'wave' atom of its own
// (standin/lpcm_layout.h), as the flags are not part of what the converter is given.
void SynthesizeLinearPcmWave(const uint8_t* entry, std::vector<uint8_t>& out,
                             size_t extensionsStart) {
  size_t start = 0, bytes = 0;
  if (FindExtensionAtom(out.data(), out.size(), extensionsStart, FourCC("wave"), 1, &start, &bytes))
    return;
  const uint32_t flags = LoadBE32(entry + 60);
  std::vector<uint8_t> wave;
  AppendBE32(wave, 8 + 12 + 10 + qts::kLinearPCMLayoutBytes + 8);
  AppendBE32(wave, FourCC("wave"));
  AppendBE32(wave, 12);
  AppendBE32(wave, FourCC("frma"));
  AppendBE32(wave, FourCC("lpcm"));
  AppendBE32(wave, 10);
  AppendBE32(wave, FourCC("enda"));
  wave.push_back(0);
  wave.push_back((flags & qts::kLinearPCMIsBigEndian) ? 0 : 1);
  AppendBE32(wave, qts::kLinearPCMLayoutBytes);
  AppendBE32(wave, qts::kLinearPCMLayoutAtom);
  // Entry offsets: bits a channel 56, flags 60, bytes a packet 64, frames a packet 68.
  for (size_t field : {60, 56, 64, 68})
    AppendBE32(wave, LoadBE32(entry + field));
  AppendBE32(wave, 8);
  AppendBE32(wave, 0);
  out.insert(out.end(), wave.begin(), wave.end());
}

struct StreamShape {
  uint32_t channels = 0;    // 0: unknown
  uint32_t sampleRate = 0;  // frames a second; 0: unknown
};

// Reads bits from the front of a byte string, most significant first.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(int bits, uint32_t* value) {
    *value = 0;
    for (int i = 0; i < bits; ++i) {
      if (position_ >= size_ * 8)
        return false;
      *value = (*value << 1) | ((data_[position_ / 8] >> (7 - position_ % 8)) & 1);
      ++position_;
    }
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// The AudioSpecificConfig of AAC: the object type, the rate (by index or explicit), the
// channel configuration; for SBR and PS streams the output rate and channels.
StreamShape ReadAudioSpecificConfig(const uint8_t* data, size_t size) {
  static constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
  static constexpr uint32_t kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  BitReader bits(data, size);
  auto objectType = [&bits](uint32_t* type) {
    if (!bits.Read(5, type))
      return false;
    uint32_t extra = 0;
    if (*type == 31) {
      if (!bits.Read(6, &extra))
        return false;
      *type = 32 + extra;
    }
    return true;
  };
  auto rate = [&bits](uint32_t* value) {
    uint32_t index = 0;
    if (!bits.Read(4, &index))
      return false;
    if (index == 15)
      return bits.Read(24, value);
    *value = index < 13 ? kRates[index] : 0;
    return true;
  };
  StreamShape shape;
  uint32_t type = 0, sampleRate = 0, configuration = 0;
  if (!objectType(&type) || !rate(&sampleRate) || !bits.Read(4, &configuration))
    return shape;
  if (type == 5 || type == 29) {  // SBR (and PS): the output rate follows
    uint32_t outputRate = 0;
    if (!rate(&outputRate))
      return shape;
    sampleRate = outputRate;
    if (type == 29 && configuration == 1)
      configuration = 2;  // parametric stereo makes two channels of one
  }
  shape.sampleRate = sampleRate;
  shape.channels = configuration < 8 ? kChannels[configuration] : 0;
  return shape;
}

// 'esds' (the whole atom): the AAC configuration of MPEG-4 audio and MPEG-2 AAC (main, LC,
// SSR), which share it.
StreamShape ReadEsdsShape(const uint8_t* atom, size_t bytes) {
  const std::optional<EsDescriptor> es = ParseEsds(atom + 8, bytes - 8);
  if (!es || (es->objectType != 0x40 && (es->objectType < 0x66 || es->objectType > 0x68)))
    return {};
  return ReadAudioSpecificConfig(es->decoderSpecificInfo.data(), es->decoderSpecificInfo.size());
}

// 'alac': the codec's own cookie stores the real channel count and rate.
StreamShape ReadAlacShape(const uint8_t* atom, size_t bytes) {
  // Header (8), version and flags (4), frame length (4), compatible version, bit depth,
  // three tuning bytes (5), channels (1), max run (2), max frame bytes (4), average bit
  // rate (4), rate (4).
  constexpr size_t kChannelsAt = 8 + 4 + 4 + 5;
  constexpr size_t kRateAt = kChannelsAt + 1 + 2 + 4 + 4;
  if (bytes < kRateAt + 4)
    return {};
  return {atom[kChannelsAt], LoadBE32(atom + kRateAt)};
}

// The codec's own configuration atom ('esds', 'alac' or 'damr'), straight in the entry's extensions
// or inside its 'wave' atom, and what it says of the stream.
StreamShape CodecStreamShape(const std::vector<uint8_t>& out, size_t extensionsStart) {
  size_t from = extensionsStart, to = out.size();
  for (int level = 0; level < 2; ++level) {
    size_t start = 0, bytes = 0;
    if (FindExtensionAtom(out.data(), to, from, FourCC("esds"), 1, &start, &bytes))
      return ReadEsdsShape(out.data() + start, bytes);
    if (FindExtensionAtom(out.data(), to, from, FourCC("alac"), 1, &start, &bytes))
      return ReadAlacShape(out.data() + start, bytes);
    if (FindExtensionAtom(out.data(), to, from, FourCC("damr"), 1, &start, &bytes))
      return {1, 0};  // AMR (narrow and wide band) in 3GPP files is mono
    if (!FindExtensionAtom(out.data(), to, from, FourCC("wave"), 1, &start, &bytes))
      break;
    from = start + 8;  // the 'wave' atom's own atoms
    to = start + bytes;
  }
  return {};
}

// A version 0 or 1 description of a stream at 65536 Hz or more (96 kHz AAC in an ISO file
// stores 0 as its rate) becomes the version 2 description QuickTime builds for such a
// stream: the rate as a double, the channels as 32 bits, the packets variable.
void PromoteToVersion2(std::vector<uint8_t>& out, size_t fixedBytes, uint32_t sampleRate) {
  int16_t channels = 0;
  std::memcpy(&channels, out.data() + 24, sizeof channels);
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(fixedBytes), kSoundV2EntryBytes - fixedBytes,
             0);
  std::fill(out.begin() + 24, out.begin() + kSoundV2EntryBytes, 0);
  Put<int16_t>(out, 16, 2);
  Put<int16_t>(out, 24, 3);
  Put<int16_t>(out, 26, 16);
  Put<int16_t>(out, 28, kVariableCompression);
  Put<uint32_t>(out, 32, 0x10000);
  Put<uint32_t>(out, 36, kSoundV2EntryBytes);
  Put<double>(out, 40, static_cast<double>(sampleRate));
  Put<uint32_t>(out, 48, static_cast<uint32_t>(std::max<int16_t>(channels, 1)));
  Put<uint32_t>(out, 52, 0x7F000000);
}

// ISO entries often store the template values (2 channels, 16 bits) whatever the stream
// holds; the codec's configuration is what a description built from the stream says.
// QuickTime's own entries keep their values, but a channel count or rate of 0 (which
// nothing can play) is taken from the configuration when it has one.
void ApplyStreamShape(std::vector<uint8_t>& out, size_t extensionsStart, bool storedAreTemplates) {
  const StreamShape shape = CodecStreamShape(out, extensionsStart);
  int16_t channels = 0;
  uint32_t rate = 0;
  std::memcpy(&channels, out.data() + 24, sizeof channels);
  std::memcpy(&rate, out.data() + 32, sizeof rate);
  if (shape.channels > 0 && shape.channels <= 64 && (storedAreTemplates || channels == 0))
    Put<int16_t>(out, 24, static_cast<int16_t>(shape.channels));
  if (shape.sampleRate > 0 && (storedAreTemplates || rate == 0)) {
    if (shape.sampleRate <= 0xFFFF)  // 16.16 holds no more
      Put<uint32_t>(out, 32, shape.sampleRate << 16);
    else
      PromoteToVersion2(out, extensionsStart, shape.sampleRate);
  }
}

ParseError BuildSound(const uint8_t* entry, size_t size, const DescriptionFacts& facts,
                      std::vector<uint8_t>* out, SoundFrameModel* model) {
  if (size < kSoundV0EntryBytes)
    return LogFailure(ParseError::kInvalidData, kStsd, "sound entry too short");
  const uint32_t format = LoadBE32(entry + 4);
  const int16_t version = static_cast<int16_t>(LoadBE16(entry + 16));
  size_t fixedBytes = kSoundV0EntryBytes;
  if (version == 1)
    fixedBytes = kSoundV1EntryBytes;
  if (version == 2)
    fixedBytes = kSoundV2EntryBytes;
  if (version < 0 || version > 2)
    return LogFailure(ParseError::kUnsupported, kStsd, "sound version above 2");
  if (size < fixedBytes)
    return LogFailure(ParseError::kInvalidData, kStsd, "sound entry too short");

  out->assign(fixedBytes, 0);
  PutCommonHeader(*out, entry);
  Put<int16_t>(*out, 16, version);
  Put<int16_t>(*out, 18, static_cast<int16_t>(LoadBE16(entry + 18)));
  Put<int32_t>(*out, 20, static_cast<int32_t>(LoadBE32(entry + 20)));
  const uint16_t channels = LoadBE16(entry + 24);
  const uint16_t sampleBits = LoadBE16(entry + 26);
  int16_t compressionID = static_cast<int16_t>(LoadBE16(entry + 28));
  Put<int16_t>(*out, 24, static_cast<int16_t>(channels));
  Put<int16_t>(*out, 26, static_cast<int16_t>(sampleBits));
  Put<int16_t>(*out, 30, static_cast<int16_t>(LoadBE16(entry + 30)));
  Put<uint32_t>(*out, 32, LoadBE32(entry + 32));
  for (size_t field = 36; field + 4 <= fixedBytes; field += 4) {
    Put<uint32_t>(*out, field, LoadBE32(entry + field));
  }
  if (version == 2) {  // the rate is a big-endian double at 40
    uint64_t bits = LoadBE64(entry + 40);
    double rate = 0;
    std::memcpy(&rate, &bits, sizeof rate);
    Put<double>(*out, 40, rate);
  }

  // The sample model: QuickTime's frame model when the table stores a size of 1, with the
  // packet figures of the version that stores them.
  *model = SoundFrameModel{};
  // Version 2 always stores -2 in compressionID; its packets are variable when the constant
  // bytes per packet is 0.
  const bool variable =
      version == 2 ? LoadBE32(entry + 64) == 0 : compressionID == kVariableCompression;
  if (facts.sampleSizeIsOne && !variable) {
    uint32_t frames = 0, bytes = 0;
    if (version == 1) {
      frames = LoadBE32(entry + 36);
      bytes = LoadBE32(entry + 44);
    } else if (version == 2) {
      bytes = LoadBE32(entry + 64);
      frames = LoadBE32(entry + 68);
    }
    if (frames == 0 || bytes == 0)
      Version0Packet(format, channels, sampleBits, &frames, &bytes);
    if (frames > 0 && bytes > 0 && channels > 0) {
      model->active = true;
      model->framesPerPacket = frames;
      model->bytesPerPacket = bytes;
    }
  } else if (version == 0 && !facts.sampleSizeIsOne && !IsUncompressedFormat(format)) {
    // Compressed sound of packets with their own sizes (AAC in ISO files stores 0 here).
    compressionID = kVariableCompression;
  }
  Put<int16_t>(*out, 28, compressionID);

  out->insert(out->end(), entry + fixedBytes, entry + size);
  // Configuration straight in a version 0 entry marks an ISO file; QuickTime's own entries
  // (in 'wave') are kept as stored.
  if (!IsUncompressedFormat(format)) {
    const bool iso = SynthesizeWave(format, *out, fixedBytes) && version == 0;
    if (version < 2)  // version 2 keeps its channels and rate elsewhere
      ApplyStreamShape(*out, fixedBytes, iso);
  }
  if (format == FourCC("lpcm") && version == 2)
    SynthesizeLinearPcmWave(entry, *out, fixedBytes);
  FinishSize(*out);
  return ParseError::kNone;
}

}  // namespace

size_t ExtensionsStart(uint32_t handlerType, const uint8_t* bytes, size_t size) {
  if (handlerType == FourCC("vide"))
    return std::min(size, sizeof(ImageDescription));
  if (handlerType == FourCC("soun") && size >= sizeof(SoundDescription)) {
    int16_t version = 0;
    std::memcpy(&version, bytes + 16, sizeof version);
    if (version == 1)
      return std::min(size, sizeof(SoundDescriptionV1));
    if (version == 2)
      return std::min(size, sizeof(SoundDescriptionV2));
    return sizeof(SoundDescription);
  }
  return std::min(size, sizeof(SampleDescription));
}

bool FindExtensionAtom(const uint8_t* bytes, size_t size, size_t extensionsStart, uint32_t type,
                       int index, size_t* atomStart, size_t* atomBytes) {
  if (extensionsStart > size)
    return false;
  BoxReader reader(bytes + extensionsStart, size - extensionsStart);
  int seen = 0;
  bool found = false;
  static_cast<void>(reader.ForEachChild([&](const BoxHeader& header, BoxReader& child) {
    if (!found && header.type == type && ++seen == index) {
      found = true;
      *atomStart = static_cast<size_t>(child.Current() - header.headerBytes - bytes);
      *atomBytes = static_cast<size_t>(header.totalBytes);
    }
    return ParseError::kNone;
  }));
  return found;
}

ParseError BuildDescription(uint32_t handlerType, const uint8_t* entry, size_t size,
                            const DescriptionFacts& facts, std::vector<uint8_t>* description,
                            SoundFrameModel* model) {
  *model = SoundFrameModel{};
  if (size < sizeof(SampleDescription)) {
    return LogFailure(ParseError::kInvalidData, kStsd, "entry too short");
  }
  if (handlerType == FourCC("vide"))
    return BuildImage(entry, size, description);
  if (handlerType == FourCC("soun"))
    return BuildSound(entry, size, facts, description, model);
  description->assign(sizeof(SampleDescription), 0);
  PutCommonHeader(*description, entry);
  description->insert(description->end(), entry + sizeof(SampleDescription), entry + size);
  FinishSize(*description);
  return ParseError::kNone;
}

std::vector<uint8_t> DvImageDescription(uint32_t codecType, int16_t width, int16_t height) {
  std::vector<uint8_t> out(sizeof(ImageDescription), 0);
  Put<int32_t>(out, 0, static_cast<int32_t>(sizeof(ImageDescription)));
  Put<uint32_t>(out, 4, codecType);
  Put<int16_t>(out, 14, 1);
  Put<int32_t>(out, offsetof(ImageDescription, vendor), static_cast<int32_t>(FourCC("appl")));
  Put<uint32_t>(out, offsetof(ImageDescription, spatialQuality), codecNormalQuality);
  Put<int16_t>(out, offsetof(ImageDescription, width), width);
  Put<int16_t>(out, offsetof(ImageDescription, height), height);
  Put<int32_t>(out, offsetof(ImageDescription, hRes), 72 << 16);
  Put<int32_t>(out, offsetof(ImageDescription, vRes), 72 << 16);
  Put<int16_t>(out, offsetof(ImageDescription, frameCount), 1);
  const char name[] = "DV";
  out[offsetof(ImageDescription, name)] = sizeof(name) - 1;
  std::memcpy(out.data() + offsetof(ImageDescription, name) + 1, name, sizeof(name) - 1);
  Put<int16_t>(out, offsetof(ImageDescription, depth), 24);
  Put<int16_t>(out, offsetof(ImageDescription, clutID), -1);
  return out;
}

}  // namespace qtmovie
