// Writes QuickTime (.mov) and ISO (.mp4) movie files with exactly the tables a test asks
// for, and mutates them into hostile variants. Everything is in memory until WriteFile.
//
//   MovieSpec movie;                                  // .mov, moov before mdat
//   movie.tracks.push_back(RawVideoTrack(kYuvs, 16, 8, 10, 600, 20));
//   movie.tracks.push_back(PcmSoundTrack(kTwos, 2, 44100, KnownPcm(2, 44100), 4410));
//   std::vector<uint8_t> bytes = WriteMovie(movie);
//   PatchTableCount(bytes, "moov/trak[0]/mdia/minf/stbl/stsz", 1000000);  // hostile
//   WriteFile(path, bytes);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace moviewriter {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t FourCC(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
         (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}
constexpr uint32_t kVide = FourCC("vide");
constexpr uint32_t kSoun = FourCC("soun");
constexpr uint32_t kText = FourCC("text");
constexpr uint32_t kTmcd = FourCC("tmcd");
constexpr uint32_t kYuvs = FourCC("yuvs");
constexpr uint32_t k2vuy = FourCC("2vuy");
constexpr uint32_t kTwos = FourCC("twos");
constexpr uint32_t kSowt = FourCC("sowt");
constexpr uint32_t kRaw8 = FourCC("raw ");
constexpr uint32_t kIn24 = FourCC("in24");
constexpr uint32_t kIn32 = FourCC("in32");
constexpr uint32_t kFl32 = FourCC("fl32");
constexpr uint32_t kFl64 = FourCC("fl64");
constexpr uint32_t kUlaw = FourCC("ulaw");
constexpr uint32_t kAlaw = FourCC("alaw");
constexpr uint32_t kLpcm = FourCC("lpcm");  // version 2: 16-bit signed big-endian here

struct SampleSpec {
  Bytes data;
  uint32_t duration = 1;      // media units
  int32_t displayOffset = 0;  // media units ('ctts')
  bool sync = true;           // false: left out of 'stss'
  uint32_t descriptionIndex = 1;
  // Frame-model sound only (TrackSpec::soundFrameModel): this entry is one chunk of this
  // many audio frames, each one media sample of duration 1.
  uint32_t frames = 0;
};

struct TrackSpec {
  uint32_t handlerType = kVide;  // stored as is in 'hdlr'
  uint32_t timeScale = 600;      // 'mdhd'
  double width = 0;              // 'tkhd' display size
  double height = 0;
  int32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};  // 'tkhd', as stored
  std::vector<Bytes> descriptions;  // whole 'stsd' entries (ImageEntry, SoundEntry, ...)
  std::vector<SampleSpec> samples;  // in decode order
  uint32_t samplesPerChunk = 1;  // consecutive samples per chunk (a new description starts a chunk)
  bool soundFrameModel = false;  // 'stsz' of size 1, one sample per frame (QuickTime PCM)
  bool syncTable = false;        // write 'stss' even when every sample is sync
  bool noSyncTable = false;      // never write 'stss'
  int cttsVersion = 0;           // 'ctts' is written when a display offset is not 0
  bool compactSizes = false;     // 'stz2' with 16-bit fields instead of 'stsz'
  bool constantSizeTable = true;                   // 'stsz' with one size when all samples have it
  std::vector<std::pair<int64_t, int64_t>> edits;  // 'elst' (duration in movie units, media time)
};

struct MovieSpec {
  bool quickTime = true;        // 'ftyp' brand 'qt  '; false: 'isom' (mp4)
  uint32_t majorBrand = 0;      // overrides the brand ('3gp4', 'f4v ', 'M4A ', ...)
  bool moovFirst = true;        // 'moov' before 'mdat'
  bool chunkOffsets64 = false;  // 'co64' instead of 'stco'
  bool largeMdatSize = false;   // 'mdat' with a 64-bit size
  uint32_t timeScale = 600;     // 'mvhd'
  int32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  std::vector<TrackSpec> tracks;
};

Bytes WriteMovie(const MovieSpec& movie);
bool WriteFile(const std::string& path, const Bytes& bytes);

// ---- Building blocks ------------------------------------------------------------------
Bytes Atom(uint32_t type, const Bytes& payload);
// A video sample entry (86 bytes and the extension atoms).
Bytes ImageEntry(uint32_t codec, uint16_t width, uint16_t height, uint16_t depth = 24,
                 const Bytes& extensions = {});
// A sound sample entry of version 0, 1 (with the four packet fields) or 2 (LPCM flags).
struct SoundEntryFields {
  uint32_t format = kTwos;
  uint16_t channels = 2;
  uint16_t sampleBits = 16;
  uint32_t sampleRate = 44100;
  int version = 0;
  int16_t compressionId = 0;
  uint32_t samplesPerPacket = 0, bytesPerPacket = 0, bytesPerFrame = 0, bytesPerSample = 0;
  uint32_t lpcmFlags = 0;  // version 2
  Bytes extensions;
};
Bytes SoundEntry(const SoundEntryFields& fields);
// The common entry of another media ('text', 'tmcd', ...): header and payload.
Bytes PlainEntry(uint32_t format, const Bytes& payload = {});

// ---- Known content --------------------------------------------------------------------
// Raw 4:2:2 pictures whose every byte is known: luma and chroma as functions of the frame
// and the position.
uint8_t KnownLuma(int frame, int x, int y);
uint8_t KnownChroma(int frame, int pairX, int y, int plane);  // plane 0: Cb, 1: Cr
// One picture in 'yuvs' (Y0 Cb Y1 Cr) or '2vuy' (Cb Y0 Cr Y1) order; width even.
Bytes Known422Picture(uint32_t codec, int frame, int width, int height);
// A track of `frames` raw 4:2:2 pictures, each `frameUnits` long.
TrackSpec RawVideoTrack(uint32_t codec, int width, int height, int frames, uint32_t timeScale,
                        uint32_t frameUnits);

// Interleaved 16-bit samples that differ everywhere (frames × channels values).
std::vector<int16_t> KnownPcm(int channels, int frames);
// The samples stored in a PCM format: twos, sowt, raw (8-bit offset binary: the top byte),
// in24 and in32 (big-endian; the 16-bit value in the top bits), fl32, fl64 (big-endian,
// value / 32768), ulaw, alaw (G.711), lpcm (as twos).
Bytes EncodePcm(uint32_t format, const std::vector<int16_t>& samples);
// A QuickTime sound track (frame model, as QuickTime writes PCM) of the given samples in
// chunks of `framesPerChunk` frames, with the description QuickTime uses for the format.
TrackSpec PcmSoundTrack(uint32_t format, int channels, uint32_t sampleRate,
                        const std::vector<int16_t>& samples, uint32_t framesPerChunk);

// ---- Mutations for hostile variants ---------------------------------------------------
// The offset of a box's header, by path from the top level: "moov/trak[1]/mdia/minf/stbl/stsz"
// ([n] picks the n-th box of that type, from 0).
std::optional<size_t> FindBox(const Bytes& file, const std::string& path);
void PatchBE32(Bytes& file, size_t offset, uint32_t value);
void PatchBE64(Bytes& file, size_t offset, uint64_t value);
// Overwrites the 32-bit size of the box at `path`.
bool PatchBoxSize(Bytes& file, const std::string& path, uint32_t size);
// Overwrites the entry count of the table at `path` (stts, ctts, stss, stsc, stsz, stz2,
// stco, co64, stsd, elst).
bool PatchTableCount(Bytes& file, const std::string& path, uint32_t count);
// Overwrites the 32-bit word `wordIndex` (from 0) of the box payload at `path`.
bool PatchPayloadWord(Bytes& file, const std::string& path, size_t wordIndex, uint32_t value);

}  // namespace moviewriter
