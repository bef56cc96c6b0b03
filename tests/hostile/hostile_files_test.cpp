// Valid movies broken on purpose, one fault a row. Each row states what the filter must do:
// refuse the file (Load fails with VFW_E_CANNOT_LOAD_SOURCE_FILTER and makes no pin), or load
// it and play what is intact, every track ending with end of stream and the graph completing.
// Where pictures or sound are delivered they are the intact movie's, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_rig.h"

namespace reliability {
namespace {

using moviewriter::Bytes;
using namespace std::chrono_literals;

const int kEnvironment = (InstallEnvironment(), 0);

constexpr int kFrames = 10;         // video: 16 x 8 raw 'yuvs', 60 units at 600 a second
constexpr int kSoundFrames = 8000;  // sound: 16-bit stereo big-endian at 8000 Hz, 1 s
constexpr int kSoundBytes = kSoundFrames * 4;
const std::string kVideo = "moov/trak[0]/mdia/minf/stbl/";
const std::string kSound = "moov/trak[1]/mdia/minf/stbl/";

// Video in chunks of three pictures (so that 'stsc' has two entries: 3 a chunk from chunk 1,
// 1 from chunk 4), then sound in chunks of 800 frames.
moviewriter::MovieSpec BaseMovie(bool moovFirst = true) {
  moviewriter::MovieSpec movie;
  movie.moovFirst = moovFirst;
  movie.tracks.push_back(moviewriter::RawVideoTrack(moviewriter::kYuvs, 16, 8, kFrames, 600, 60));
  movie.tracks[0].samplesPerChunk = 3;
  movie.tracks.push_back(moviewriter::PcmSoundTrack(moviewriter::kTwos, 2, 8000,
                                                    moviewriter::KnownPcm(2, kSoundFrames), 800));
  return movie;
}

// The same movie with display offsets that reorder the pictures (I P B B pattern, version 1
// so that offsets may be negative).
moviewriter::MovieSpec ReorderedMovie(int cttsVersion, int32_t firstOffset) {
  moviewriter::MovieSpec movie = BaseMovie();
  movie.tracks[0].cttsVersion = cttsVersion;
  for (int i = 0; i < kFrames; ++i) {
    movie.tracks[0].samples[i].displayOffset = (i % 2 == 0) ? 60 : -60;
  }
  movie.tracks[0].samples[0].displayOffset = firstOffset;
  return movie;
}

// A chain of `depth` boxes of `type`, each inside the one before.
Bytes NestedBoxes(uint32_t type, int depth) {
  Bytes chain(size_t(depth) * 8);
  for (int i = 0; i < depth; ++i) {
    moviewriter::PatchBE32(chain, size_t(i) * 8, uint32_t(depth - i) * 8);
    moviewriter::PatchBE32(chain, size_t(i) * 8 + 4, type);
  }
  return chain;
}

void PatchBE16(Bytes& file, size_t offset, uint16_t value) {
  file[offset] = uint8_t(value >> 8);
  file[offset + 1] = uint8_t(value);
}

// Offsets inside the first sample description of a table at `stbl` path: the entry begins
// 16 bytes after the 'stsd' header (box header, version and flags, count).
bool PatchEntry16(Bytes& file, const std::string& stsd, size_t entryOffset, uint16_t value) {
  auto box = moviewriter::FindBox(file, stsd);
  if (!box) {
    return false;
  }
  PatchBE16(file, *box + 16 + entryOffset, value);
  return true;
}
bool PatchEntry32(Bytes& file, const std::string& stsd, size_t entryOffset, uint32_t value) {
  auto box = moviewriter::FindBox(file, stsd);
  if (!box) {
    return false;
  }
  moviewriter::PatchBE32(file, *box + 16 + entryOffset, value);
  return true;
}
// Offsets of the stored image and sound descriptions' fields.
constexpr size_t kEntryFormat = 4, kImageWidth = 32, kImageHeight = 34;
constexpr size_t kSoundChannels = 24, kSoundSampleBits = 26, kSoundRate = 32;

bool CutAt(Bytes& file, const std::string& path, double fraction) {
  auto box = moviewriter::FindBox(file, path);
  if (!box) {
    return false;
  }
  const uint32_t size = (uint32_t(file[*box]) << 24) | (uint32_t(file[*box + 1]) << 16) |
                        (uint32_t(file[*box + 2]) << 8) | file[*box + 3];
  file.resize(*box + size_t(size * fraction));
  return true;
}

bool Rename(Bytes& file, const std::string& path, uint32_t type) {
  auto box = moviewriter::FindBox(file, path);
  if (!box) {
    return false;
  }
  moviewriter::PatchBE32(file, *box + 4, type);
  return true;
}

// Appends `payload` to the end of the top-level box at `path` (which must be the last box
// of the file or be followed only by boxes whose offsets nobody stores) and grows it.
bool AppendToTopBox(Bytes& file, const std::string& path, const Bytes& payload) {
  auto box = moviewriter::FindBox(file, path);
  if (!box) {
    return false;
  }
  const uint32_t size = (uint32_t(file[*box]) << 24) | (uint32_t(file[*box + 1]) << 16) |
                        (uint32_t(file[*box + 2]) << 8) | file[*box + 3];
  file.insert(file.begin() + long(*box + size), payload.begin(), payload.end());
  moviewriter::PatchBE32(file, *box, uint32_t(size + payload.size()));
  return true;
}

// What a track does with the broken file.
enum class Track {
  kWhole,  // everything, as in the intact movie
  kPart,   // a first part of the intact track (at least one sample, not all), then the end
  kNone,   // a pin that connects and ends its stream at once
  kNoPin,  // the track gets no pin
};
const char* Name(Track t) {
  switch (t) {
    case Track::kWhole:
      return "whole";
    case Track::kPart:
      return "part";
    case Track::kNone:
      return "none";
    case Track::kNoPin:
      return "no pin";
  }
  return "?";
}

struct Row {
  const char* what;
  std::function<bool(Bytes&)> mutate;
  bool refused;  // Load fails; otherwise the two tracks do as stated
  Track video = Track::kWhole;
  Track sound = Track::kWhole;
  bool samePictures = true;  // pictures (bytes and order) are the intact movie's first ones
  std::function<Bytes()> base = [] { return moviewriter::WriteMovie(BaseMovie()); };
};

struct Played {
  HRESULT load = E_FAIL;
  std::vector<std::string> pins;
  LONG completion = 0;
  std::vector<tarvilo::graph::RecordingSink::Sample> video, sound;
  int videoEnds = 0, soundEnds = 0;
};

Played Play(const std::string& path) {
  Played played;
  PlayRig rig(path);
  played.load = rig.LoadResult();
  for (Branch& branch : rig.Branches()) {
    played.pins.push_back(branch.name);
  }
  if (played.load != S_OK || rig.Branches().empty()) {
    return played;
  }
  rig.ConnectAll({}, true);
  for (Branch& branch : rig.Branches()) {
    EXPECT_EQ(branch.connectResult, S_OK) << branch.name;
  }
  played.completion = rig.RunToCompletion(20s);
  for (Branch& branch : rig.Branches()) {
    auto& samples = branch.name == "Video" ? played.video : played.sound;
    samples = branch.sink->Samples();
    (branch.name == "Video" ? played.videoEnds : played.soundEnds) = branch.sink->EndsOfStream();
  }
  return played;
}

size_t SoundBytes(const std::vector<tarvilo::graph::RecordingSink::Sample>& blocks) {
  size_t bytes = 0;
  for (const auto& block : blocks) {
    bytes += block.bytes.size();
  }
  return bytes;
}

void CheckTrack(const char* kind, Track expected, bool hasPin, size_t delivered, size_t whole,
                int ends) {
  SCOPED_TRACE(std::string(kind) + " expected " + Name(expected));
  if (expected == Track::kNoPin) {
    EXPECT_FALSE(hasPin);
    return;
  }
  ASSERT_TRUE(hasPin);
  EXPECT_EQ(ends, 1);
  switch (expected) {
    case Track::kWhole:
      EXPECT_EQ(delivered, whole);
      break;
    case Track::kPart:
      EXPECT_GT(delivered, 0u);
      EXPECT_LT(delivered, whole);
      break;
    case Track::kNone:
      EXPECT_EQ(delivered, 0u);
      break;
    case Track::kNoPin:
      break;
  }
}

class HostileFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    intact = new Played(Play(WriteFixture("intact.mov", moviewriter::WriteMovie(BaseMovie()))));
  }
  static void TearDownTestSuite() {
    delete intact;
    intact = nullptr;
  }
  static Played* intact;
};
Played* HostileFiles::intact = nullptr;

TEST_F(HostileFiles, TheIntactMoviePlaysWhole) {
  ASSERT_EQ(intact->load, S_OK);
  EXPECT_EQ(intact->pins, (std::vector<std::string>{"Video", "Audio"}));
  EXPECT_EQ(intact->completion, EC_COMPLETE);
  EXPECT_EQ(intact->video.size(), size_t(kFrames));
  EXPECT_EQ(SoundBytes(intact->sound), size_t(kSoundBytes));
}

TEST_F(HostileFiles, EachFaultIsRefusedOrPlaysWhatIsIntact) {
  using moviewriter::PatchBoxSize;
  using moviewriter::PatchPayloadWord;
  using moviewriter::PatchTableCount;
  using T = Track;
  const uint32_t kZzzz = moviewriter::FourCC("zzzz");
  const Row rows[] = {
      // Truncation.
      {"cut inside moov, moov first", [](Bytes& b) { return CutAt(b, "moov", 0.5); }, true},
      {"cut inside moov, moov last", [](Bytes& b) { return CutAt(b, "moov", 0.5); }, true,
       T::kWhole, T::kWhole, true, [] { return moviewriter::WriteMovie(BaseMovie(false)); }},
      // A file cut inside the movie box keeps the tracks read whole before the cut (with the
      // movie box first, their media data is gone too).
      {"cut inside the second track's box, moov last",
       [](Bytes& b) { return CutAt(b, "moov/trak[1]", 0.5); }, false, T::kWhole, T::kNoPin, true,
       [] { return moviewriter::WriteMovie(BaseMovie(false)); }},
      {"cut inside the second track's box, moov first",
       [](Bytes& b) { return CutAt(b, "moov/trak[1]", 0.5); }, false, T::kNone, T::kNoPin},
      {"moov size runs past the end of the file",
       [](Bytes& b) {
         auto moov = moviewriter::FindBox(b, "moov");
         return moov && PatchBoxSize(b, "moov", uint32_t(b.size() - *moov + 5000));
       },
       false, T::kWhole, T::kWhole, true, [] { return moviewriter::WriteMovie(BaseMovie(false)); }},
      // A file cut inside mdat plays each track up to its first chunk past the cut.
      {"cut inside mdat, in the video", [](Bytes& b) { return CutAt(b, "mdat", 0.04); }, false,
       T::kPart, T::kNone},
      {"cut inside mdat, in the sound", [](Bytes& b) { return CutAt(b, "mdat", 0.5); }, false,
       T::kWhole, T::kPart},
      {"last byte missing",
       [](Bytes& b) {
         b.pop_back();
         return true;
       },
       false, T::kWhole, T::kPart},
      // Box sizes.
      {"mdat size 0 (to the end of the file)", [](Bytes& b) { return PatchBoxSize(b, "mdat", 0); },
       false},
      {"moov size 0 before mdat", [](Bytes& b) { return PatchBoxSize(b, "moov", 0); }, false},
      {"sample sizes box size 0", [](Bytes& b) { return PatchBoxSize(b, kVideo + "stsz", 0); },
       false, T::kNone},
      {"moov size 1, 64-bit size beyond the file",
       [](Bytes& b) { return PatchBoxSize(b, "moov", 1); }, true},
      {"sample table size 1",
       [](Bytes& b) { return PatchBoxSize(b, "moov/trak[1]/mdia/minf/stbl", 1); }, false, T::kWhole,
       T::kNoPin},
      {"sound track size 4", [](Bytes& b) { return PatchBoxSize(b, "moov/trak[1]", 4); }, true},
      {"ftyp size 7", [](Bytes& b) { return PatchBoxSize(b, "ftyp", 7); }, true},
      {"sample description size 12", [](Bytes& b) { return PatchBoxSize(b, kVideo + "stsd", 12); },
       false, T::kNone},
      // Nesting.
      {"moov holds 100000 nested boxes",
       [](Bytes& b) {
         return AppendToTopBox(b, "moov", NestedBoxes(moviewriter::FourCC("trak"), 100000));
       },
       false, T::kWhole, T::kWhole, true, [] { return moviewriter::WriteMovie(BaseMovie(false)); }},
      {"image description with 10000 nested extension atoms", nullptr, false, T::kWhole, T::kWhole,
       true,
       [] {
         moviewriter::MovieSpec movie = BaseMovie();
         movie.tracks[0].descriptions[0] = moviewriter::ImageEntry(
             moviewriter::kYuvs, 16, 8, 24, NestedBoxes(moviewriter::FourCC("wave"), 10000));
         return moviewriter::WriteMovie(movie);
       }},
      {"sound description with 10000 nested 'wave' atoms", nullptr, false, T::kWhole, T::kWhole,
       true,
       [] {
         moviewriter::MovieSpec movie = BaseMovie();
         moviewriter::SoundEntryFields fields;
         fields.extensions = NestedBoxes(moviewriter::FourCC("wave"), 10000);
         movie.tracks[1].descriptions[0] = moviewriter::SoundEntry(fields);
         return moviewriter::WriteMovie(movie);
       }},
      // Tables that disagree.
      {"stsz 5 samples, stts 10", [](Bytes& b) { return PatchTableCount(b, kVideo + "stsz", 5); },
       false, T::kPart, T::kWhole},
      {"stsz 20 samples, stts 10", [](Bytes& b) { return PatchTableCount(b, kVideo + "stsz", 20); },
       false, T::kNone},
      {"stts 20 samples, stsz 10",
       [](Bytes& b) { return PatchPayloadWord(b, kVideo + "stts", 2, 20); }, false},
      {"stsc second first chunk equals the first",
       [](Bytes& b) { return PatchPayloadWord(b, kVideo + "stsc", 5, 1); }, false, T::kNone},
      {"stsc second first chunk 0",
       [](Bytes& b) { return PatchPayloadWord(b, kVideo + "stsc", 5, 0); }, false, T::kNone},
      {"stsc first chunk past the chunk count",
       [](Bytes& b) { return PatchPayloadWord(b, kVideo + "stsc", 5, 100); }, false, T::kNone},
      {"stsc starting at chunk 2",
       [](Bytes& b) { return PatchPayloadWord(b, kVideo + "stsc", 2, 2); }, false, T::kNone},
      {"stsc 0 samples a chunk",
       [](Bytes& b) { return PatchPayloadWord(b, kSound + "stsc", 3, 0); }, false, T::kWhole,
       T::kNoPin},
      // Offsets and sizes beyond the file.
      {"video chunk offset past the end",
       [](Bytes& b) { return PatchPayloadWord(b, kVideo + "stco", 2, 0xFFFFFF00); }, false,
       T::kNone},
      {"sound's sixth chunk ends past the end",
       [](Bytes& b) { return PatchPayloadWord(b, kSound + "stco", 7, uint32_t(b.size() - 2)); },
       false, T::kWhole, T::kPart},
      {"video sample larger than the file",
       [](Bytes& b) { return PatchPayloadWord(b, kVideo + "stsz", 1, 0x40000000); }, false,
       T::kNone},
      {"sound frame larger than the file",
       [](Bytes& b) { return PatchPayloadWord(b, kSound + "stsz", 1, 0x7FFFFFFF); }, false,
       T::kWhole, T::kNone},
      // Time.
      {"video time scale 0",
       [](Bytes& b) { return PatchPayloadWord(b, "moov/trak[0]/mdia/mdhd", 3, 0); }, false,
       T::kNoPin},
      {"sound time scale 0",
       [](Bytes& b) { return PatchPayloadWord(b, "moov/trak[1]/mdia/mdhd", 3, 0); }, false,
       T::kWhole, T::kNoPin},
      {"movie time scale 0", [](Bytes& b) { return PatchPayloadWord(b, "moov/mvhd", 3, 0); },
       false},
      {"no video samples (stts and stsz empty)",
       [](Bytes& b) {
         return PatchTableCount(b, kVideo + "stts", 0) && PatchTableCount(b, kVideo + "stsz", 0);
       },
       false, T::kNone},
      {"2^32-1 video samples of constant size",
       [](Bytes& b) {
         return PatchTableCount(b, kVideo + "stsz", 0xFFFFFFFF) &&
                PatchPayloadWord(b, kVideo + "stts", 2, 0xFFFFFFFF);
       },
       false, T::kNone},
      {"2^32-1 sound frames",
       [](Bytes& b) {
         return PatchTableCount(b, kSound + "stsz", 0xFFFFFFFF) &&
                PatchPayloadWord(b, kSound + "stts", 2, 0xFFFFFFFF);
       },
       false, T::kWhole, T::kNone},
      {"video durations 0", [](Bytes& b) { return PatchPayloadWord(b, kVideo + "stts", 3, 0); },
       false, T::kNone},
      {"video durations summing past 32 bits",
       [](Bytes& b) { return PatchPayloadWord(b, kVideo + "stts", 3, 0x80000000); }, false},
      {"sound durations summing past 32 bits",
       [](Bytes& b) { return PatchPayloadWord(b, kSound + "stts", 3, 0x00100000); }, false,
       T::kWhole, T::kPart},
      {"negative display offsets (ctts version 1)", nullptr, false, T::kWhole, T::kWhole, false,
       [] { return moviewriter::WriteMovie(ReorderedMovie(1, 60)); }},
      {"display offset of -2^31", nullptr, false, T::kWhole, T::kWhole, false,
       [] { return moviewriter::WriteMovie(ReorderedMovie(1, INT32_MIN)); }},
      // Pictures.
      {"picture width 0", [](Bytes& b) { return PatchEntry16(b, kVideo + "stsd", kImageWidth, 0); },
       false, T::kNone},
      {"picture height 0",
       [](Bytes& b) { return PatchEntry16(b, kVideo + "stsd", kImageHeight, 0); }, false, T::kNone},
      {"picture width -1",
       [](Bytes& b) { return PatchEntry16(b, kVideo + "stsd", kImageWidth, 0xFFFF); }, false,
       T::kNone},
      {"picture height -32768",
       [](Bytes& b) { return PatchEntry16(b, kVideo + "stsd", kImageHeight, 0x8000); }, false,
       T::kNone},
      {"display width 0", [](Bytes& b) { return PatchPayloadWord(b, "moov/trak[0]/tkhd", 19, 0); },
       false},
      {"display height negative",
       [](Bytes& b) { return PatchPayloadWord(b, "moov/trak[0]/tkhd", 20, 0xFFF00000); }, false},
      // Sound descriptions.
      {"sound with 0 channels",
       [](Bytes& b) { return PatchEntry16(b, kSound + "stsd", kSoundChannels, 0); }, false,
       T::kWhole, T::kNoPin},
      {"sound at 0 Hz", [](Bytes& b) { return PatchEntry32(b, kSound + "stsd", kSoundRate, 0); },
       false, T::kWhole, T::kNoPin},
      // Read as frames of 16384 bytes: the one that lies inside the file plays.
      {"sound with 65535-bit samples",
       [](Bytes& b) { return PatchEntry16(b, kSound + "stsd", kSoundSampleBits, 0xFFFF); }, false,
       T::kWhole, T::kPart},
      // A damaged handler type: the media header box still says which kind the media is.
      {"video handler type with a flipped bit",
       [](Bytes& b) { return PatchPayloadWord(b, "moov/trak[0]/mdia/hdlr", 2, 0x76696465 ^ 1); },
       false},
      {"sound handler type with a flipped bit",
       [](Bytes& b) {
         return PatchPayloadWord(b, "moov/trak[1]/mdia/hdlr", 2, 0x736F756E ^ 0x100);
       },
       false},
      // Codecs and movie boxes.
      {"unknown video codec",
       [&](Bytes& b) { return PatchEntry32(b, kVideo + "stsd", kEntryFormat, kZzzz); }, false,
       T::kNone, T::kWhole},
      {"unknown sound codec",
       [&](Bytes& b) { return PatchEntry32(b, kSound + "stsd", kEntryFormat, kZzzz); }, false,
       T::kWhole, T::kNoPin},
      {"two moovs",
       [](Bytes& b) {
         auto moov = moviewriter::FindBox(b, "moov");
         auto mdat = moviewriter::FindBox(b, "mdat");
         if (!moov || !mdat) {
           return false;
         }
         const Bytes copy(b.begin() + long(*moov), b.begin() + long(*mdat));
         b.insert(b.end(), copy.begin(), copy.end());
         return true;
       },
       false},
      {"no moov", [](Bytes& b) { return Rename(b, "moov", moviewriter::FourCC("free")); }, true},
  };

  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes bytes = row.base();
    if (row.mutate) {
      ASSERT_TRUE(row.mutate(bytes));
    }
    const auto began = std::chrono::steady_clock::now();
    const Played played = Play(WriteFixture("hostile-" + std::to_string(index++) + ".mov", bytes));
    const bool hasVideo =
        std::find(played.pins.begin(), played.pins.end(), "Video") != played.pins.end();
    const bool hasSound =
        std::find(played.pins.begin(), played.pins.end(), "Audio") != played.pins.end();
    std::printf("[row] %-55s load %08x pins %zu video %zu sound %zu bytes completion %d %lld ms\n",
                row.what, unsigned(played.load), played.pins.size(), played.video.size(),
                SoundBytes(played.sound), int(played.completion),
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - began)
                    .count());
    if (row.refused) {
      EXPECT_EQ(played.load, VFW_E_CANNOT_LOAD_SOURCE_FILTER);
      EXPECT_TRUE(played.pins.empty());
      continue;
    }
    ASSERT_EQ(played.load, S_OK);
    if (!played.pins.empty()) {
      EXPECT_EQ(played.completion, EC_COMPLETE);
    }
    CheckTrack("video", row.video, hasVideo, played.video.size(), kFrames, played.videoEnds);
    CheckTrack("sound", row.sound, hasSound, SoundBytes(played.sound), kSoundBytes,
               played.soundEnds);
    if (row.samePictures) {
      for (size_t i = 0; i < played.video.size() && i < intact->video.size(); ++i) {
        EXPECT_TRUE(played.video[i].bytes == intact->video[i].bytes) << "picture " << i;
      }
    }
    const size_t soundBytes = SoundBytes(played.sound);
    if (soundBytes > 0 && soundBytes <= size_t(kSoundBytes)) {
      Bytes got, want;
      for (const auto& block : played.sound) {
        got.insert(got.end(), block.bytes.begin(), block.bytes.end());
      }
      for (const auto& block : intact->sound) {
        want.insert(want.end(), block.bytes.begin(), block.bytes.end());
      }
      want.resize(got.size());
      EXPECT_TRUE(got == want) << "sound differs from the intact movie's";
    }
  }
}

// A file cut short (an interrupted download) loses its broken tracks whole today: the movie
// parser leaves a track without samples when one of its chunks passes the end of the file.
// Playing the samples before the cut, as a player would, is what users expect; kept disabled
// until the parser keeps the samples that lie inside the file.
TEST_F(HostileFiles, TruncatedMediaPlaysTheSamplesBeforeTheCut) {
  for (double fraction : {0.04, 0.5}) {
    SCOPED_TRACE(fraction);
    Bytes bytes = moviewriter::WriteMovie(BaseMovie());
    ASSERT_TRUE(CutAt(bytes, "mdat", fraction));
    const Played played = Play(WriteFixture("cut-mdat.mov", bytes));
    ASSERT_EQ(played.load, S_OK);
    EXPECT_EQ(played.completion, EC_COMPLETE);
    if (fraction < 0.1) {
      CheckTrack("video", Track::kPart, true, played.video.size(), kFrames, played.videoEnds);
    } else {
      CheckTrack("sound", Track::kPart, true, SoundBytes(played.sound), kSoundBytes,
                 played.soundEnds);
    }
  }
}

}  // namespace
}  // namespace reliability
