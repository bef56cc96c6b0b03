// Hostile files: each fails to open, or opens with the damaged track left without samples;
// none crashes, hangs or reads outside the file (the sanitizer build watches the latter).
#include <cctype>

#include "movie/movie_model.h"
#include "qt_test_env.h"

namespace {

using namespace moviewriter;

// The first track has six 16-byte pictures, two to a chunk, and the second 400 mono sound samples.
// The one non-sync picture and the one display offset give the first track the stss and ctts boxes
// that some cases patch.
Bytes BaseMovie(bool moovFirst) {
  MovieSpec spec;
  spec.moovFirst = moovFirst;
  TrackSpec video = RawVideoTrack(kYuvs, 4, 2, 6, 600, 20);
  video.samplesPerChunk = 2;
  video.samples[3].sync = false;
  video.samples[1].displayOffset = 20;
  spec.tracks = {video, PcmSoundTrack(kTwos, 1, 8000, KnownPcm(1, 400), 100)};
  return WriteMovie(spec);
}

// kSecondTrackCut: the second track keeps the samples before its first chunk past the end.
enum class Outcome { kFails, kFirstTrackEmpty, kSecondTrackEmpty, kSecondTrackCut, kOpens };

// The text in what also becomes the test's name through CaseName. The mutate member is a plain
// function pointer, so the lambdas capture nothing and must find their boxes in the bytes they are
// given.
struct Case {
  const char* what;
  bool moovFirst;
  void (*mutate)(Bytes&);
  Outcome outcome;
};

const char kStbl[] = "moov/trak[0]/mdia/minf/stbl/";
// Box paths count tracks from 0, so trak[0] is the track that the toolbox calls number 1.
std::string Stbl(const char* box) {
  return std::string(kStbl) + box;
}

// Payload words count from 0. Word 0 holds version and flags; in stts, stsc, stco and stss word 1
// is the entry count and the first entry starts at word 2. An stsc entry is first chunk, samples
// per chunk, description: setting word 3 to 1 leaves three chunks holding 3 of the 6 pictures.
const Case kCases[] = {
    {"cut inside the movie box", true, [](Bytes& f) { f.resize(*FindBox(f, "moov") + 200); },
     Outcome::kFails},
    {"cut inside the media data", true, [](Bytes& f) { f.resize(f.size() - 300); },
     Outcome::kSecondTrackCut},
    {"movie box size 0 runs to the end", false, [](Bytes& f) { PatchBoxSize(f, "moov", 0); },
     Outcome::kOpens},
    {"movie box size 1 without room for the 64-bit size", false,
     [](Bytes& f) {
       // Size 1 announces a 64-bit size after the type. Keeping 12 bytes leaves size, type and
       // half of that 64-bit field.
       size_t at = *FindBox(f, "moov");
       f.resize(at + 12);
       PatchBE32(f, at, 1);
     },
     Outcome::kFails},
    {"track size below its header", true, [](Bytes& f) { PatchBoxSize(f, "moov/trak[0]", 7); },
     Outcome::kFails},
    {"track larger than the movie box", true,
     [](Bytes& f) { PatchBoxSize(f, "moov/trak[0]", 0x7FFFFFFF); }, Outcome::kFails},
    {"sample table box larger than its parent", true,
     [](Bytes& f) { PatchBoxSize(f, Stbl("stsz"), 0x10000); }, Outcome::kFirstTrackEmpty},
    {"stsz count far beyond the box", true,
     [](Bytes& f) { PatchTableCount(f, Stbl("stsz"), 0x40000000); }, Outcome::kFirstTrackEmpty},
    {"stts count far beyond the box", true,
     [](Bytes& f) { PatchTableCount(f, Stbl("stts"), 0xFFFFFFFF); }, Outcome::kFirstTrackEmpty},
    {"stts covers fewer samples than stsz", true,
     [](Bytes& f) { PatchPayloadWord(f, Stbl("stts"), 2, 3); }, Outcome::kFirstTrackEmpty},
    {"stsc first chunk 0", true, [](Bytes& f) { PatchPayloadWord(f, Stbl("stsc"), 2, 0); },
     Outcome::kFirstTrackEmpty},
    {"stsc names a missing description", true,
     [](Bytes& f) { PatchPayloadWord(f, Stbl("stsc"), 4, 9); }, Outcome::kFirstTrackEmpty},
    {"stsc chunks hold too few samples", true,
     [](Bytes& f) { PatchPayloadWord(f, Stbl("stsc"), 3, 1); }, Outcome::kFirstTrackEmpty},
    {"chunk offset past the end of the file", true,
     [](Bytes& f) { PatchPayloadWord(f, Stbl("stco"), 2, uint32_t(f.size() - 10)); },
     Outcome::kFirstTrackEmpty},
    {"chunk count far beyond the box", true,
     [](Bytes& f) { PatchTableCount(f, Stbl("stco"), 0x20000000); }, Outcome::kFirstTrackEmpty},
    {"stss number past the sample count", true,
     [](Bytes& f) { PatchPayloadWord(f, Stbl("stss"), 2, 99); }, Outcome::kFirstTrackEmpty},
    {"stss numbers not increasing", true, [](Bytes& f) { PatchPayloadWord(f, Stbl("stss"), 3, 1); },
     Outcome::kFirstTrackEmpty},
    {"ctts version 7", true, [](Bytes& f) { PatchPayloadWord(f, Stbl("ctts"), 0, 0x07000000); },
     Outcome::kFirstTrackEmpty},
    {"stsd count far beyond the box", true,
     [](Bytes& f) { PatchTableCount(f, Stbl("stsd"), 100000); }, Outcome::kFirstTrackEmpty},
    {"image entry shorter than its fields", true,
     [](Bytes& f) { PatchBoxSize(f, Stbl("stsd/yuvs"), 40); }, Outcome::kFirstTrackEmpty},
    {"media time scale 0", true,
     [](Bytes& f) { PatchPayloadWord(f, "moov/trak[0]/mdia/mdhd", 3, 0); },
     Outcome::kFirstTrackEmpty},
    {"stsz of size 0 swallows the chunk offsets", true,
     [](Bytes& f) { PatchBoxSize(f, Stbl("stsz"), 0); }, Outcome::kFirstTrackEmpty},
};

class MalformedMovie : public qttest::QuickTimeTest, public ::testing::WithParamInterface<Case> {};

// A refused file must also leave the movie null. In a file that opens, a damaged track still
// counts as a track, so both media can be asked for their samples.
TEST_P(MalformedMovie, FailsCleanly) {
  const Case& c = GetParam();
  // Built afresh for each case, so one mutation cannot carry over into the next.
  Bytes file = BaseMovie(c.moovFirst);
  c.mutate(file);
  std::string path = qttest::ScratchPath("hostile.mov");
  ASSERT_TRUE(WriteFile(path, file));
  OSErr error = noErr;
  Movie movie = qttest::OpenMovie(path, &error);
  if (c.outcome == Outcome::kFails) {
    EXPECT_NE(error, noErr);
    EXPECT_EQ(movie, nullptr);
    return;
  }
  ASSERT_EQ(error, noErr);
  ASSERT_EQ(GetMovieTrackCount(movie), 2);
  Media video = qttest::TrackMedia(movie, 1);
  Media sound = qttest::TrackMedia(movie, 2);
  if (c.outcome == Outcome::kSecondTrackCut) {
    // The cut has to cost some sound samples but not all of them, so both bounds are strict.
    EXPECT_GT(GetMediaSampleCount(sound), 0);
    EXPECT_LT(GetMediaSampleCount(sound), 400);
  } else {
    EXPECT_EQ(GetMediaSampleCount(sound), c.outcome == Outcome::kSecondTrackEmpty ? 0 : 400);
  }
  uint8_t data[64];
  // Whatever descriptions a damaged track keeps are the stored ones.
  if (GetMediaSampleDescriptionCount(video) > 0) {
    // The handle starts empty and the call grows it; the size check comes before the cast because
    // 86 bytes is the fixed part of an image description.
    Handle h = NewHandle(0);
    GetMediaSampleDescription(video, 1, reinterpret_cast<SampleDescriptionHandle>(h));
    ASSERT_GE(GetHandleSize(h), 86);
    EXPECT_EQ(reinterpret_cast<ImageDescription*>(*h)->cType, FOUR_CHAR_CODE("yuvs"));
    DisposeHandle(h);
  }
  if (c.outcome == Outcome::kFirstTrackEmpty) {  // the other track plays on
    EXPECT_EQ(GetMediaSampleCount(video), 0);
    // Time 0 falls in the first picture of the undamaged movie, so the error here comes from the
    // emptied track and not from the time asked for.
    EXPECT_NE(GetMediaSample2(video, data, sizeof data, nullptr, 0, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 1, nullptr, nullptr),
              noErr);
  } else {
    EXPECT_EQ(GetMediaSampleCount(video), 6);
    // Pictures last 20 units, so time 100 is the start of the sixth and last one (5 * 20). Its 16
    // bytes fit in the buffer.
    EXPECT_EQ(GetMediaSample2(video, data, sizeof data, nullptr, 100, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 1, nullptr, nullptr),
              noErr);
  }
  DisposeMovie(movie);
}

// GoogleTest accepts letters, digits and underscores in these names, and they must be unique:
// "stsc first chunk 0" becomes "stsc_first_chunk_0". The cast to uint8_t keeps a negative char out
// of isalnum, where it would be undefined.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    name += std::isalnum(uint8_t(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedMovie, ::testing::ValuesIn(kCases), CaseName);

// Every prefix of a movie and every single-byte change in its movie box parse or fail
// without reading outside the data.
TEST(MalformedMovieSweep, EveryTruncationAndByteFlip) {
  // With the movie box first, most prefixes keep it and lose media data; with it last, the long
  // prefixes cut through the box itself.
  for (bool moovFirst : {true, false}) {
    const Bytes file = BaseMovie(moovFirst);
    // The bounds take in both the empty file and the complete one.
    for (size_t length = 0; length <= file.size(); ++length) {
      auto memory = qtmovie::MovieFile::FromMemory(file.data(), length);
      qtmovie::MovieModel movie;
      (void)qtmovie::ParseMovie(*memory, &movie);
    }
    const size_t moov = *FindBox(file, "moov");
    for (size_t at = moov; at < file.size() && at < moov + 2000; ++at) {
      // Zero and 0xFF push sizes and counts to their extremes, while flipping the lowest bit makes
      // a value wrong by one.
      for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(file[at] ^ 0x01)}) {
        Bytes changed = file;
        changed[at] = value;
        auto memory = qtmovie::MovieFile::FromMemory(changed.data(), changed.size());
        qtmovie::MovieModel movie;
        // A refusal is a good result. When the changed file is accepted, each sample it lists must
        // lie inside the data.
        if (qtmovie::ParseMovie(*memory, &movie) != qtmovie::ParseError::kNone)
          continue;
        for (const auto& track : movie.tracks) {
          for (uint64_t s = 0; s < track.table.SampleCount(); ++s) {
            qtmovie::SampleInfo info;
            ASSERT_TRUE(track.table.Info(s, &info));
            ASSERT_LE(info.offset + int64_t(info.size), int64_t(changed.size()));
          }
        }
      }
    }
  }
}

// Boxes nested far deeper than any movie needs are skipped, not followed.
TEST(MalformedMovieSweep, DeepNestingIsBounded) {
  // The box is built from the inside out: depth 0 is an empty mdia and depth 4999 a trak, with
  // each level adding one box header around the last.
  Bytes inner;
  for (int depth = 0; depth < 5000; ++depth)
    inner = Atom(FourCC(depth % 2 ? "trak" : "mdia"), inner);
  Bytes file = Atom(FourCC("moov"), Atom(FourCC("trak"), inner));
  auto memory = qtmovie::MovieFile::FromMemory(file.data(), file.size());
  qtmovie::MovieModel movie;
  // Both refusing and accepting the file pass. If it is accepted, the nested trak boxes must not
  // turn into tracks of their own.
  if (qtmovie::ParseMovie(*memory, &movie) == qtmovie::ParseError::kNone) {
    ASSERT_EQ(movie.tracks.size(), 1u);
    EXPECT_EQ(movie.tracks[0].table.SampleCount(), 0u);
  }
}

}  // namespace
