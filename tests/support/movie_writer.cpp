/*
 * Builds whole QuickTime or ISO movie files in memory from a description of tracks and samples,
 * and fills them with pictures and sound that follow fixed formulas, so a reader's output can be
 * compared value by value. The track builders turn formula data into samples plus a sample
 * description, and WriteMovie groups the samples into chunks, measures the movie box, assigns file
 * offsets and joins the boxes. Boxes are built from the inside out: a payload is finished first,
 * then Atom or FullAtom puts the size and type in front. FindBox and the Patch functions work
 * afterwards on the finished bytes and change fields in place, without moving anything.
 */
#include "movie_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

namespace moviewriter {
namespace {

// Only the low 16 bits are written, so callers may pass wider values but must make sure that they
// fit.
void Be16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void Be32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    out.push_back(uint8_t(v >> s));
}
void Be64(Bytes& out, uint64_t v) {
  Be32(out, uint32_t(v >> 32));
  Be32(out, uint32_t(v));
}
void Append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}
void Zeros(Bytes& out, size_t n) {
  out.insert(out.end(), n, 0);
}

// The first payload word packs the version into the top byte and the flags into the lower 24 bits;
// version 0 with flags 0xF gives 0x0000000F.
Bytes FullAtom(uint32_t type, uint8_t version, uint32_t flags, const Bytes& payload) {
  Bytes body;
  Be32(body, (uint32_t(version) << 24) | (flags & 0xFFFFFF));
  Append(body, payload);
  return Atom(type, body);
}

void Matrix(Bytes& out, const int32_t (&m)[9]) {
  for (int32_t v : m)
    Be32(out, uint32_t(v));
}

// A run of neighbouring samples stored back to back under one sample description. The offset stays
// 0 until WriteMovie has measured the boxes.
struct Chunk {
  size_t firstSample;
  size_t sampleCount;  // entries of TrackSpec::samples
  uint32_t descriptionIndex;
  uint64_t offset = 0;
};

// Splits the samples into chunks, closing one when it is full or when the description changes.
// Five samples at two per chunk give 2, 2 and 1; if the description changes at the fourth, they
// give 2, 1 and 2. A limit of 0 counts as 1, so each pass takes at least one sample and the loop
// ends. In the sound frame model an entry already holds many frames and is a chunk by itself.
std::vector<Chunk> Chunks(const TrackSpec& track) {
  std::vector<Chunk> chunks;
  size_t perChunk = track.soundFrameModel ? 1 : std::max<uint32_t>(1, track.samplesPerChunk);
  for (size_t i = 0; i < track.samples.size();) {
    Chunk chunk{i, 0, track.samples[i].descriptionIndex};
    while (i < track.samples.size() && chunk.sampleCount < perChunk &&
           track.samples[i].descriptionIndex == chunk.descriptionIndex) {
      ++chunk.sampleCount;
      ++i;
    }
    chunks.push_back(chunk);
  }
  return chunks;
}

// The result is in the track's own time scale. In the frame model one frame lasts one unit, so the
// frame counts are summed instead of the durations.
uint64_t MediaDuration(const TrackSpec& track) {
  uint64_t d = 0;
  for (const auto& s : track.samples)
    d += track.soundFrameModel ? s.frames : s.duration;
  return d;
}

// Writes the tables that let a reader find, time and size each sample. The chunk offsets change
// only the values and not the byte count, which WriteMovie relies on when it calls this once with
// zero offsets just to measure.
Bytes SampleTableBox(const TrackSpec& track, const std::vector<Chunk>& chunks, bool offsets64) {
  Bytes stbl;
  {  // stsd
    Bytes p;
    Be32(p, uint32_t(track.descriptions.size()));
    for (const auto& d : track.descriptions)
      Append(p, d);
    Append(stbl, FullAtom(FourCC("stsd"), 0, 0, p));
  }
  // stts: runs of equal durations (frame model: one run of frames of duration 1).
  std::vector<std::pair<uint32_t, uint32_t>> stts;
  if (track.soundFrameModel) {
    uint64_t frames = MediaDuration(track);
    // A track without frames gets a table with no runs instead of a run of length 0.
    if (frames)
      stts.push_back({uint32_t(frames), 1});
  } else {
    for (const auto& s : track.samples) {
      if (!stts.empty() && stts.back().second == s.duration) {
        ++stts.back().first;
      } else {
        stts.push_back({1, s.duration});
      }
    }
  }
  {
    Bytes p;
    Be32(p, uint32_t(stts.size()));
    for (auto [count, delta] : stts) {
      Be32(p, count);
      Be32(p, delta);
    }
    Append(stbl, FullAtom(FourCC("stts"), 0, 0, p));
  }
  // Display offsets and sync marks are written only for tracks whose entries are single samples;
  // the frame model has neither table.
  if (!track.soundFrameModel) {
    bool anyOffset = std::any_of(track.samples.begin(), track.samples.end(),
                                 [](const SampleSpec& s) { return s.displayOffset != 0; });
    if (anyOffset) {
      std::vector<std::pair<uint32_t, int32_t>> runs;
      for (const auto& s : track.samples) {
        if (!runs.empty() && runs.back().second == s.displayOffset) {
          ++runs.back().first;
        } else {
          runs.push_back({1, s.displayOffset});
        }
      }
      Bytes p;
      Be32(p, uint32_t(runs.size()));
      for (auto [count, offset] : runs) {
        Be32(p, count);
        // Negative offsets go out in two's complement, so -1 becomes 0xFFFFFFFF; the version
        // chosen by the track tells a reader whether to take the field as signed.
        Be32(p, uint32_t(offset));
      }
      Append(stbl, FullAtom(FourCC("ctts"), uint8_t(track.cttsVersion), 0, p));
    }
    bool anyNonSync = std::any_of(track.samples.begin(), track.samples.end(),
                                  [](const SampleSpec& s) { return !s.sync; });
    // A missing table means that every sample is a sync sample, so it is needed once one is not. A
    // track can also ask for the table when all are, and noSyncTable overrides both cases.
    if (!track.noSyncTable && (anyNonSync || track.syncTable)) {
      Bytes p;
      std::vector<uint32_t> numbers;
      for (size_t i = 0; i < track.samples.size(); ++i) {
        // Sample numbers in the file count from 1.
        if (track.samples[i].sync)
          numbers.push_back(uint32_t(i + 1));
      }
      Be32(p, uint32_t(numbers.size()));
      for (uint32_t n : numbers)
        Be32(p, n);
      Append(stbl, FullAtom(FourCC("stss"), 0, 0, p));
    }
  }
  {  // stsc: runs of chunks with the same samples per chunk and description
    std::vector<std::array<uint32_t, 3>> runs;
    for (size_t c = 0; c < chunks.size(); ++c) {
      // The count must be in the same unit as the time table: frames in the frame model, entries
      // otherwise. Chunks of 400, 400 and 200 frames give two runs, one from chunk 1 with 400 and
      // one from chunk 3 with 200.
      uint32_t perChunk = track.soundFrameModel ? track.samples[chunks[c].firstSample].frames
                                                : uint32_t(chunks[c].sampleCount);
      if (runs.empty() || runs.back()[1] != perChunk ||
          runs.back()[2] != chunks[c].descriptionIndex) {
        runs.push_back({uint32_t(c + 1), perChunk, chunks[c].descriptionIndex});
      }
    }
    Bytes p;
    Be32(p, uint32_t(runs.size()));
    for (const auto& r : runs) {
      Be32(p, r[0]);
      Be32(p, r[1]);
      Be32(p, r[2]);
    }
    Append(stbl, FullAtom(FourCC("stsc"), 0, 0, p));
  }
  {  // stsz / stz2
    Bytes p;
    if (track.soundFrameModel) {
      // Each frame is listed as a sample of nominal size 1, so the real byte counts have to come
      // from the sound description.
      Be32(p, 1);
      Be32(p, uint32_t(MediaDuration(track)));
      Append(stbl, FullAtom(FourCC("stsz"), 0, 0, p));
    } else if (track.compactSizes) {
      // The word holds the width of the size fields in bits. Each sample must therefore be at most
      // 65535 bytes long.
      Be32(p, 16);
      Be32(p, uint32_t(track.samples.size()));
      for (const auto& s : track.samples)
        Be16(p, uint32_t(s.data.size()));
      Append(stbl, FullAtom(FourCC("stz2"), 0, 0, p));
    } else {
      // A single common size replaces the list only when the track asks for it and all the sizes
      // really agree. The empty check comes first because samples[0] is read next.
      bool constant =
          track.constantSizeTable && !track.samples.empty() &&
          std::all_of(track.samples.begin(), track.samples.end(), [&](const SampleSpec& s) {
            return s.data.size() == track.samples[0].data.size();
          });
      Be32(p, constant ? uint32_t(track.samples[0].data.size()) : 0);
      Be32(p, uint32_t(track.samples.size()));
      if (!constant) {
        for (const auto& s : track.samples)
          Be32(p, uint32_t(s.data.size()));
      }
      Append(stbl, FullAtom(FourCC("stsz"), 0, 0, p));
    }
  }
  {  // stco / co64
    Bytes p;
    Be32(p, uint32_t(chunks.size()));
    for (const auto& c : chunks) {
      if (offsets64) {
        Be64(p, c.offset);
      } else {
        // With 32-bit offsets the file must stay below 4 GiB; chunkOffsets64 selects the wide
        // table instead.
        Be32(p, uint32_t(c.offset));
      }
    }
    Append(stbl, FullAtom(offsets64 ? FourCC("co64") : FourCC("stco"), 0, 0, p));
  }
  return Atom(FourCC("stbl"), stbl);
}

// The track header counts time in the movie's scale and the media header in the track's own. 40000
// units at 8000 a second become 3000 in a movie scale of 600; the division rounds down, and a time
// scale of 0 gives duration 0 instead of a division by zero.
Bytes TrackBox(const MovieSpec& movie, const TrackSpec& track, uint32_t trackId,
               const std::vector<Chunk>& chunks) {
  const uint64_t mediaDuration = MediaDuration(track);
  const uint64_t movieDuration =
      track.timeScale ? mediaDuration * movie.timeScale / track.timeScale : 0;
  Bytes trak;
  {  // tkhd, version 0
    Bytes p;
    Be32(p, 0);
    Be32(p, 0);
    Be32(p, trackId);
    Be32(p, 0);
    Be32(p, uint32_t(movieDuration));
    Zeros(p, 8);
    Be16(p, 0);  // layer
    Be16(p, 0);  // alternate group
    // Volume in 8.8 fixed point: 1.0 for sound, 0 for the other tracks.
    Be16(p, track.handlerType == kSoun ? 0x0100 : 0);
    Be16(p, 0);
    Matrix(p, track.matrix);
    // The size is 16.16 fixed point, so a fractional width survives: 320.5 is written as
    // 0x01408000.
    Be32(p, uint32_t(std::lround(track.width * 65536)));
    Be32(p, uint32_t(std::lround(track.height * 65536)));
    Append(trak, FullAtom(FourCC("tkhd"), 0, 0xF, p));
  }
  if (!track.edits.empty()) {
    Bytes p;
    Be32(p, uint32_t(track.edits.size()));
    for (auto [duration, mediaTime] : track.edits) {
      Be32(p, uint32_t(duration));
      // A media time of -1 goes out as 0xFFFFFFFF, which the format reads as an empty edit. The
      // word after it is the playing rate, 1.0 in 16.16.
      Be32(p, uint32_t(int32_t(mediaTime)));
      Be32(p, 0x00010000);
    }
    Append(trak, Atom(FourCC("edts"), FullAtom(FourCC("elst"), 0, 0, p)));
  }
  Bytes mdia;
  {
    Bytes p;
    Be32(p, 0);
    Be32(p, 0);
    Be32(p, track.timeScale);
    Be32(p, uint32_t(mediaDuration));
    // The ISO code packs three letters into five bits each, counted from 'a' as 1: u, n, d are 21,
    // 14 and 4, which makes 0x55C4.
    Be16(p, movie.quickTime ? 0 : 0x55C4);  // language: 'und'
    Be16(p, 0);
    Append(mdia, FullAtom(FourCC("mdhd"), 0, 0, p));
  }
  {
    Bytes p;
    Be32(p, movie.quickTime ? FourCC("mhlr") : 0);
    Be32(p, track.handlerType);
    Be32(p, movie.quickTime ? FourCC("appl") : 0);
    Be32(p, 0);
    Be32(p, 0);
    const char name[] = "Test Media Handler";
    if (movie.quickTime)
      p.push_back(uint8_t(sizeof(name) - 1));
    // QuickTime stores the name as a length byte of 18 and 18 characters without a terminator,
    // while ISO stores the 18 characters and a closing zero. The last argument drops or keeps that
    // zero.
    p.insert(p.end(), name, name + sizeof(name) - (movie.quickTime ? 1 : 0));
    Append(mdia, FullAtom(FourCC("hdlr"), 0, 0, p));
  }
  Bytes minf;
  if (track.handlerType == kVide) {
    Append(minf, FullAtom(FourCC("vmhd"), 0, 1, Bytes(8, 0)));
  } else if (track.handlerType == kSoun) {
    Append(minf, FullAtom(FourCC("smhd"), 0, 0, Bytes(4, 0)));
  } else {
    Append(minf, Atom(FourCC("gmhd"), {}));
  }
  {
    Bytes dref;
    Be32(dref, 1);
    // Flag 1 says that the media is in this same file, so no address follows. This is the only
    // data reference, the one that index 1 in the sample entries points to.
    Append(dref, FullAtom(FourCC("url "), 0, 1, {}));
    Append(minf, Atom(FourCC("dinf"), FullAtom(FourCC("dref"), 0, 0, dref)));
  }
  Append(minf, SampleTableBox(track, chunks, movie.chunkOffsets64));
  Append(mdia, Atom(FourCC("minf"), minf));
  Append(trak, Atom(FourCC("mdia"), mdia));
  return Atom(FourCC("trak"), trak);
}

// The movie lasts as long as its longest track in movie time units. The chunk lists must be in the
// same order as the tracks, since both are read with one index.
Bytes MovieBox(const MovieSpec& movie, const std::vector<std::vector<Chunk>>& chunks) {
  Bytes moov;
  uint64_t duration = 0;
  for (const auto& t : movie.tracks) {
    if (t.timeScale)
      duration = std::max(duration, MediaDuration(t) * movie.timeScale / t.timeScale);
  }
  {
    Bytes p;
    Be32(p, 0);
    Be32(p, 0);
    Be32(p, movie.timeScale);
    Be32(p, uint32_t(duration));
    Be32(p, 0x00010000);
    Be16(p, 0x0100);
    Zeros(p, 10);
    Matrix(p, movie.matrix);
    Zeros(p, 24);
    // Track ids run from 1, so the next free id is the track count plus one.
    Be32(p, uint32_t(movie.tracks.size() + 1));
    Append(moov, FullAtom(FourCC("mvhd"), 0, 0, p));
  }
  for (size_t i = 0; i < movie.tracks.size(); ++i) {
    Append(moov, TrackBox(movie, movie.tracks[i], uint32_t(i + 1), chunks[i]));
  }
  return Atom(FourCC("moov"), moov);
}

}  // namespace

// The size field counts its own 8 header bytes, so an empty payload gives a box of size 8. The
// total has to fit 32 bits.
Bytes Atom(uint32_t type, const Bytes& payload) {
  Bytes out;
  Be32(out, uint32_t(payload.size() + 8));
  Be32(out, type);
  Append(out, payload);
  return out;
}

// Runs in two passes: the first movie box is only measured, then the chunks get their offsets, and
// the second one is built with the real values. Boxes in front of the media data must keep their
// size between the passes, or every chunk offset would be wrong.
Bytes WriteMovie(const MovieSpec& movie) {
  Bytes ftyp;
  {
    uint32_t brand =
        movie.majorBrand ? movie.majorBrand : (movie.quickTime ? FourCC("qt  ") : FourCC("isom"));
    Bytes p;
    Be32(p, brand);
    Be32(p, 0x200);
    Be32(p, brand);
    if (!movie.quickTime)
      Be32(p, FourCC("mp41"));
    ftyp = Atom(FourCC("ftyp"), p);
  }
  std::vector<std::vector<Chunk>> chunks;
  uint64_t payloadBytes = 0;
  for (const auto& t : movie.tracks) {
    chunks.push_back(Chunks(t));
    for (const auto& s : t.samples)
      payloadBytes += s.data.size();
  }
  // The large form puts 1 in the 32-bit size field and the real size in 8 more bytes after the
  // type, so its header is 16 bytes long.
  const uint64_t mdatHeader = movie.largeMdatSize ? 16 : 8;
  // The movie box's size does not depend on the offset values, so one dry run places mdat.
  const uint64_t moovBytes = MovieBox(movie, chunks).size();
  // Offsets count from the start of the file. A QuickTime file with the movie box last has a
  // 20-byte 'ftyp' and an 8-byte header before the data, so its first chunk is at 28; the large
  // header moves it to 36.
  uint64_t offset = ftyp.size() + (movie.moovFirst ? moovBytes : 0) + mdatHeader;
  // The tracks lie one after the other and are not interleaved. This walk has to visit the samples
  // in the same order as the loop that appends their data below.
  for (size_t t = 0; t < movie.tracks.size(); ++t) {
    for (Chunk& c : chunks[t]) {
      c.offset = offset;
      for (size_t s = c.firstSample; s < c.firstSample + c.sampleCount; ++s) {
        offset += movie.tracks[t].samples[s].data.size();
      }
    }
  }
  Bytes mdat;
  if (movie.largeMdatSize) {
    Be32(mdat, 1);
    Be32(mdat, FourCC("mdat"));
    Be64(mdat, payloadBytes + 16);
  } else {
    Be32(mdat, uint32_t(payloadBytes + 8));
    Be32(mdat, FourCC("mdat"));
  }
  for (const auto& t : movie.tracks) {
    for (const auto& s : t.samples)
      Append(mdat, s.data);
  }
  // The offsets are final only now, so the box is built again.
  Bytes moov = MovieBox(movie, chunks);
  Bytes out = ftyp;
  if (movie.moovFirst)
    Append(out, moov);
  Append(out, mdat);
  if (!movie.moovFirst)
    Append(out, moov);
  return out;
}

// An existing file is replaced. If it cannot be opened, the stream is already in a failed state,
// the write does nothing and the result is false.
bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(file);
}

// Writes the fixed 86 bytes of a video sample entry, header included, and then the extensions.
// Both resolutions are 72 dots per inch in 16.16, the name is a length byte within a 32-byte
// field, and the closing 0xFFFF means that there is no colour table.
Bytes ImageEntry(uint32_t codec, uint16_t width, uint16_t height, uint16_t depth,
                 const Bytes& extensions) {
  Bytes p;
  Zeros(p, 6);
  Be16(p, 1);  // data reference index
  Be16(p, 0);  // version
  Be16(p, 0);  // revision
  Be32(p, FourCC("appl"));
  Be32(p, 0);
  Be32(p, 0x200);
  Be16(p, width);
  Be16(p, height);
  Be32(p, 72 << 16);
  Be32(p, 72 << 16);
  Be32(p, 0);
  Be16(p, 1);
  Bytes name(32, 0);
  const char text[] = "Test";
  name[0] = sizeof(text) - 1;
  std::memcpy(name.data() + 1, text, sizeof(text) - 1);
  Append(p, name);
  Be16(p, depth);
  Be16(p, 0xFFFF);
  Append(p, extensions);
  return Atom(codec, p);
}

// Versions 0 and 1 share the short field layout, and version 1 adds four packet words. Version 2
// puts fixed values into the old fields and carries the real rate, channels and layout behind
// them.
Bytes SoundEntry(const SoundEntryFields& f) {
  Bytes p;
  Zeros(p, 6);
  Be16(p, 1);
  Be16(p, uint32_t(f.version));
  Be16(p, 0);
  Be32(p, 0);
  if (f.version == 2) {
    Be16(p, 3);
    Be16(p, 16);
    Be16(p, 0xFFFE);
    Be16(p, 0);
    Be32(p, 0x00010000);
    // Size of the entry up to the extensions: 8 bytes of header, 16 common to all versions and 48
    // of this version's fields. It has to change if a field is added here.
    Be32(p, 72);
    double rate = f.sampleRate;
    uint64_t bits = 0;
    // The rate is stored as a 64-bit float; copying its bits into an integer lets Be64 write them
    // in file byte order.
    std::memcpy(&bits, &rate, sizeof bits);
    Be64(p, bits);
    Be32(p, f.channels);
    Be32(p, 0x7F000000);
    Be32(p, f.sampleBits);
    Be32(p, f.lpcmFlags);
    Be32(p, f.bytesPerFrame);
    Be32(p, 1);
  } else {
    Be16(p, f.channels);
    Be16(p, f.sampleBits);
    Be16(p, uint32_t(uint16_t(f.compressionId)));
    Be16(p, 0);
    // The rate is 16.16 fixed point, so it must be below 65536: 44100 becomes 0xAC440000. Version
    // 2 has no such limit.
    Be32(p, f.sampleRate << 16);
    if (f.version == 1) {
      Be32(p, f.samplesPerPacket);
      Be32(p, f.bytesPerPacket);
      Be32(p, f.bytesPerFrame);
      Be32(p, f.bytesPerSample);
    }
  }
  Append(p, f.extensions);
  return Atom(f.format, p);
}

// Adds only the 8 bytes that every sample entry starts with, six reserved and the data reference
// index 1; the caller supplies the rest.
Bytes PlainEntry(uint32_t format, const Bytes& payload) {
  Bytes p;
  Zeros(p, 6);
  Be16(p, 1);
  Append(p, payload);
  return Atom(format, p);
}

// The sum wraps at 256, so a test can work out any pixel again without storing pictures. Frame 3
// at x 1, y 2 gives 7 + 26 + 87 + 16 = 136, and neighbouring frames differ by 29 at each pixel.
uint8_t KnownLuma(int frame, int x, int y) {
  return uint8_t(x * 7 + y * 13 + frame * 29 + 16);
}
// The x position counts pixel pairs, because two pixels share one chroma sample. The two planes
// start from different constants, so swapping them shows up.
uint8_t KnownChroma(int frame, int pairX, int y, int plane) {
  return uint8_t(pairX * 11 + y * 5 + frame * 3 + (plane ? 97 : 41));
}

// Two pixels take four bytes and rows follow each other without padding, so 32 x 16 makes 1024
// bytes. The width should be even, since a pair is written whole. Codecs other than k2vuy get luma
// first.
Bytes Known422Picture(uint32_t codec, int frame, int width, int height) {
  Bytes out;
  out.reserve(size_t(width) * height * 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 2) {
      uint8_t y0 = KnownLuma(frame, x, y), y1 = KnownLuma(frame, x + 1, y);
      uint8_t cb = KnownChroma(frame, x / 2, y, 0), cr = KnownChroma(frame, x / 2, y, 1);
      if (codec == k2vuy) {
        out.insert(out.end(), {cb, y0, cr, y1});
      } else {
        out.insert(out.end(), {y0, cb, y1, cr});
      }
    }
  }
  return out;
}

// Each picture is a sample of its own with the same duration, so the track lasts frames times
// frameUnits.
TrackSpec RawVideoTrack(uint32_t codec, int width, int height, int frames, uint32_t timeScale,
                        uint32_t frameUnits) {
  TrackSpec track;
  track.handlerType = kVide;
  track.timeScale = timeScale;
  track.width = width;
  track.height = height;
  track.descriptions.push_back(ImageEntry(codec, uint16_t(width), uint16_t(height), 24));
  for (int f = 0; f < frames; ++f) {
    SampleSpec s;
    s.data = Known422Picture(codec, f, width, height);
    s.duration = frameUnits;
    track.samples.push_back(std::move(s));
  }
  return track;
}

// Channels are interleaved and each starts 9973 higher than the one before, so a swap is noticed.
// Values wrap into the signed range: frame 80 of channel 0 is 33385, stored as -32151.
std::vector<int16_t> KnownPcm(int channels, int frames) {
  std::vector<int16_t> out(size_t(channels) * frames);
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      out[size_t(f) * channels + c] = int16_t(uint16_t(f * 263 + c * 9973 + 12345));
    }
  }
  return out;
}

namespace {

// The bias guarantees a set bit at position 7 or above, so the exponent is the number of places
// the highest bit lies above it; clipping keeps the biased value within 15 bits. 1000 becomes
// 1132, with exponent 3 and mantissa 1, so 0x31 inverts to 0xCE. Negating as int also handles
// -32768.
uint8_t LinearToUlaw(int16_t sample) {
  const int kBias = 0x84, kClip = 32635;
  int sign = (sample >> 8) & 0x80;
  int magnitude = sign ? -int(sample) : int(sample);
  magnitude = std::min(magnitude, kClip) + kBias;
  int exponent = 7;
  for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1)
    --exponent;
  int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
  return uint8_t(~(sign | (exponent << 4) | mantissa));
}

// Negative values use -sample - 1, so -1 has magnitude 0 and -32768 still fits. Below 32 the code
// is linear; above it, the exponent is raised until one leading bit is left. 1000 shifts to 125,
// exponent 2 and low bits 15, giving 0x2F, then 0xAF with the sign and 0xFA after the XOR.
uint8_t LinearToAlaw(int16_t sample) {
  int sign = sample >= 0 ? 0x80 : 0;
  int magnitude = sample >= 0 ? sample : -int(sample) - 1;
  magnitude >>= 3;  // 13-bit
  int code;
  if (magnitude < 32) {
    code = magnitude >> 1;
  } else {
    int exponent = 1;
    while ((magnitude >> (exponent + 4)) > 1 && exponent < 7)
      ++exponent;
    code = (exponent << 4) | ((magnitude >> exponent) & 0x0F);
  }
  return uint8_t((sign | code) ^ 0x55);
}

}  // namespace

// Keeps the order of the values, so interleaved channels stay interleaved. Everything but kSowt is
// written big-endian, and formats wider than 16 bits hold the sample in their top bits with zeros
// below.
Bytes EncodePcm(uint32_t format, const std::vector<int16_t>& samples) {
  Bytes out;
  for (int16_t v : samples) {
    switch (format) {
      case kSowt:
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(uint16_t(v) >> 8));
        break;
      case kRaw8:
        // This format is unsigned, so flipping the top bit moves the zero level to 0x80; -32768
        // becomes 0 and 32767 becomes 255.
        out.push_back(uint8_t((uint16_t(v) >> 8) ^ 0x80));
        break;
      case kIn24:
        Be16(out, uint16_t(v));
        out.push_back(0);
        break;
      case kIn32:
        Be32(out, uint32_t(uint16_t(v)) << 16);
        break;
      case kFl32: {
        // Dividing by 32768 maps the range to -1 up to just under 1 and is exact for every 16-bit
        // value; 16384 becomes 0.5.
        float f = v / 32768.0f;
        uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        Be32(out, bits);
        break;
      }
      case kFl64: {
        double d = v / 32768.0;
        uint64_t bits = 0;
        std::memcpy(&bits, &d, 8);
        Be64(out, bits);
        break;
      }
      case kUlaw:
        out.push_back(LinearToUlaw(v));
        break;
      case kAlaw:
        out.push_back(LinearToAlaw(v));
        break;
      default:  // twos
        Be16(out, uint16_t(v));
        break;
    }
  }
  return out;
}

// The time scale equals the sample rate, so one unit is one frame, and each sample entry holds a
// whole chunk. 40000 stereo 16-bit frames at 800 per chunk give 50 entries of 3200 bytes. The
// channel and chunk counts must not be 0, and values left over after the last whole frame are not
// written.
TrackSpec PcmSoundTrack(uint32_t format, int channels, uint32_t sampleRate,
                        const std::vector<int16_t>& samples, uint32_t framesPerChunk) {
  TrackSpec track;
  track.handlerType = kSoun;
  track.timeScale = sampleRate;
  track.soundFrameModel = true;
  SoundEntryFields f;
  f.format = format;
  f.channels = uint16_t(channels);
  f.sampleRate = sampleRate;
  uint32_t bytesPerSample = 2;
  switch (format) {
    case kRaw8:
    case kUlaw:
    case kAlaw:
      bytesPerSample = 1;
      // The two companded formats store one byte but are described as 16 bits, the size they
      // expand to.
      f.sampleBits = format == kRaw8 ? 8 : 16;
      break;
    case kIn24:
      bytesPerSample = 3;
      break;
    case kIn32:
    case kFl32:
      bytesPerSample = 4;
      break;
    case kFl64:
      bytesPerSample = 8;
      break;
    default:
      break;
  }
  if (format == kLpcm) {
    // Version 2 LPCM: rate, channels and layout in the extended fields.
    f.version = 2;
    f.lpcmFlags = 0x2 | 0x4 | 0x8;  // big-endian, signed integer, packed
    f.bytesPerFrame = 2 * uint32_t(channels);
  } else if (bytesPerSample > 2) {
    // QuickTime describes these in version 1, with a 'wave' atom naming the format.
    f.version = 1;
    f.sampleBits = uint16_t(bytesPerSample * 8);
    f.samplesPerPacket = 1;
    f.bytesPerPacket = bytesPerSample;
    // A packet is one sample of one channel, while a frame spans all channels: 24-bit stereo has 3
    // bytes per packet and 6 per frame.
    f.bytesPerFrame = bytesPerSample * channels;
    f.bytesPerSample = bytesPerSample;
    Bytes frma;
    Be32(frma, format);
    Bytes wave = Atom(FourCC("frma"), frma);
    Bytes enda;
    Be16(enda, 0);  // big-endian
    Append(wave, Atom(FourCC("enda"), enda));
    Append(wave, Atom(0, {}));  // terminator
    f.extensions = Atom(FourCC("wave"), wave);
  }
  track.descriptions.push_back(SoundEntry(f));
  const size_t frames = samples.size() / size_t(channels);
  for (size_t first = 0; first < frames; first += framesPerChunk) {
    size_t n = std::min<size_t>(framesPerChunk, frames - first);
    SampleSpec chunk;
    chunk.frames = uint32_t(n);
    chunk.data = EncodePcm(format, std::vector<int16_t>(samples.begin() + first * channels,
                                                        samples.begin() + (first + n) * channels));
    track.samples.push_back(std::move(chunk));
  }
  return track;
}

// Follows a path such as "moov/trak[1]/mdia" and returns the file offset of the last box's header.
// The number in brackets counts siblings of the same type from 0, and without it the first one is
// taken. An unknown name, a part that is not four characters long or a box size that does not fit
// its parent gives no result.
std::optional<size_t> FindBox(const Bytes& file, const std::string& path) {
  size_t begin = 0, end = file.size();
  size_t found = 0;
  bool any = false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string segment =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    int index = 0;
    if (size_t bracket = segment.find('['); bracket != std::string::npos) {
      index = std::stoi(segment.substr(bracket + 1));
      segment = segment.substr(0, bracket);
    }
    if (segment.size() != 4)
      return std::nullopt;
    uint32_t type = (uint32_t(uint8_t(segment[0])) << 24) | (uint32_t(uint8_t(segment[1])) << 16) |
                    (uint32_t(uint8_t(segment[2])) << 8) | uint8_t(segment[3]);
    bool matched = false;
    // Sample entries ('stsd' children) start 8 bytes into the payload.
    for (size_t at = begin; at + 8 <= end;) {
      uint64_t size = (uint32_t(file[at]) << 24) | (uint32_t(file[at + 1]) << 16) |
                      (uint32_t(file[at + 2]) << 8) | file[at + 3];
      uint32_t t = (uint32_t(file[at + 4]) << 24) | (uint32_t(file[at + 5]) << 16) |
                   (uint32_t(file[at + 6]) << 8) | file[at + 7];
      size_t header = 8;
      if (size == 1 && at + 16 <= end) {
        size = 0;
        for (int i = 0; i < 8; ++i)
          size = (size << 8) | file[at + 8 + i];
        header = 16;
      } else if (size == 0) {
        // A size of 0 means that the box runs to the end of its parent.
        size = end - at;
      }
      // A size below the header would stop the walk from moving forward, and one beyond the parent
      // would read outside it. Comparing with end - at cannot overflow, even for a huge 64-bit
      // size.
      if (size < header || size > end - at)
        return std::nullopt;
      // The index is counted down only when the type matches, because && skips the right side
      // otherwise. For trak[1] the first track lowers it to 0 and the second one is taken.
      if (t == type && index-- == 0) {
        found = at;
        matched = true;
        // The next part of the path is searched only inside this box. For 'stsd' the version word
        // and the entry count are skipped as well.
        begin = at + header + (type == FourCC("stsd") ? 8 : 0);
        end = at + size_t(size);
        break;
      }
      at += size_t(size);
    }
    if (!matched)
      return std::nullopt;
    any = true;
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
  return any ? std::optional<size_t>(found) : std::nullopt;
}

void PatchBE32(Bytes& file, size_t offset, uint32_t value) {
  // Bytes are written from the highest down, and at() throws when the offset is past the end of
  // the file.
  for (int i = 0; i < 4; ++i)
    file.at(offset + i) = uint8_t(value >> (24 - 8 * i));
}

void PatchBE64(Bytes& file, size_t offset, uint64_t value) {
  PatchBE32(file, offset, uint32_t(value >> 32));
  PatchBE32(file, offset + 4, uint32_t(value));
}

// Changes only the size word; the content and the enclosing boxes stay as they are. FindBox trusts
// these sizes, so a later search through this box may fail, and inner fields should be patched
// first.
bool PatchBoxSize(Bytes& file, const std::string& path, uint32_t size) {
  auto at = FindBox(file, path);
  if (!at)
    return false;
  PatchBE32(file, *at, size);
  return true;
}

// Overwrites the entry count and leaves the entries alone, so count and content can be made to
// disagree.
bool PatchTableCount(Bytes& file, const std::string& path, uint32_t count) {
  auto at = FindBox(file, path);
  if (!at)
    return false;
  uint32_t type = (uint32_t(file[*at + 4]) << 24) | (uint32_t(file[*at + 5]) << 16) |
                  (uint32_t(file[*at + 6]) << 8) | file[*at + 7];
  // Header (8), version and flags (4); 'stsz' and 'stz2' have one more word first.
  size_t countAt = *at + 12 + ((type == FourCC("stsz") || type == FourCC("stz2")) ? 4 : 0);
  PatchBE32(file, countAt, count);
  return true;
}

// Words count from the end of an 8-byte header, so in a box with version and flags word 0 is
// those. In 'tkhd' word 3, 20 bytes from the box start, is the track id.
bool PatchPayloadWord(Bytes& file, const std::string& path, size_t wordIndex, uint32_t value) {
  auto at = FindBox(file, path);
  if (!at)
    return false;
  PatchBE32(file, *at + 8 + 4 * wordIndex, value);
  return true;
}

}  // namespace moviewriter
