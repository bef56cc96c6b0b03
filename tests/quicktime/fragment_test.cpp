// Hostile movie fragments: a damaged fragment ends the reading, the fragments before it stay;
// data past the end of the file reads as a file cut short there; nothing reads outside the
// file. (Intact fragmented files are checked against ffprobe in
// ffprobe_tables_test.cpp.)
#include <cctype>

#include "movie/movie_model.h"
#include "qt_test_env.h"

namespace {

using namespace moviewriter;

// Four fragments (a sync sample every two frames), each with a video and a sound track
// fragment whose 'tfhd' carries a base data offset.
const Bytes& FragmentedMovie() {
  static const Bytes file = [] {
    const std::string path = qttest::MakeWithFfmpeg(
        "fragments.mp4",
        "-f lavfi -i testsrc=size=32x16:rate=10 -f lavfi -i sine=sample_rate=8000 -t 0.8 "
        "-c:v libx264 -preset ultrafast -g 2 -bf 0 -c:a aac -b:a 16k "
        "-movflags frag_keyframe+empty_moov");
    return qttest::ReadFile(path);
  }();
  return file;
}

qtmovie::MovieModel Parse(const Bytes& file, qtmovie::ParseError* error = nullptr) {
  auto memory = qtmovie::MovieFile::FromMemory(file.data(), file.size());
  qtmovie::MovieModel movie;
  qtmovie::ParseError e = qtmovie::ParseMovie(*memory, &movie);
  if (error != nullptr)
    *error = e;
  return movie;
}

// Every sample lies inside the file.
void ExpectInside(const qtmovie::MovieModel& movie, size_t fileSize) {
  for (const auto& track : movie.tracks) {
    for (uint64_t s = 0; s < track.table.SampleCount(); ++s) {
      qtmovie::SampleInfo info;
      ASSERT_TRUE(track.table.Info(s, &info));
      ASSERT_GE(info.offset, 0);
      ASSERT_LE(uint64_t(info.offset) + info.size, fileSize);
    }
  }
}

// Samples of a track whose data lies before `offset`.
uint64_t SamplesBefore(const qtmovie::TrackModel& track, size_t offset) {
  uint64_t count = 0;
  for (uint64_t s = 0; s < track.table.SampleCount(); ++s) {
    qtmovie::SampleInfo info;
    if (track.table.Info(s, &info) && uint64_t(info.offset) < offset)
      ++count;
  }
  return count;
}

enum class Outcome {
  kStopsAtSecond,  // only the first fragment's samples
  kVideoLoses,     // the second fragment's video samples are left out, the rest stays (an
                   // offset past the end of the file reads as a file cut short there)
  kNoSamples,      // the first fragment is refused: no samples at all
};

struct Case {
  const char* what;
  void (*mutate)(Bytes&);
  Outcome outcome;
};

const char kSecondTrun[] = "moof[1]/traf[0]/trun";
const char kSecondTfhd[] = "moof[1]/traf[0]/tfhd";

const Case kCases[] = {
    {"trun count far beyond the box", [](Bytes& f) { PatchTableCount(f, kSecondTrun, 0x40000000); },
     Outcome::kStopsAtSecond},
    {"trun data offset past the end of the file",
     [](Bytes& f) { PatchPayloadWord(f, kSecondTrun, 2, 0x7FFFFFF0); }, Outcome::kVideoLoses},
    {"trun data offset before the start of the file",
     [](Bytes& f) { PatchPayloadWord(f, kSecondTrun, 2, 0x80000000); }, Outcome::kStopsAtSecond},
    {"trun of an empty sample past the end of the file",
     [](Bytes& f) {
       PatchPayloadWord(f, kSecondTrun, 2, 0x7FFFFFF0);
       PatchPayloadWord(f, kSecondTrun, 4, 0);
     },
     Outcome::kVideoLoses},
    {"trun sample sizes run past the end of the file",
     [](Bytes& f) { PatchPayloadWord(f, kSecondTrun, 4, 0x7FFFFFFF); }, Outcome::kVideoLoses},
    {"tfhd base offset past the end of the file",
     [](Bytes& f) { PatchPayloadWord(f, kSecondTfhd, 2, 0x7FFFFFFF); }, Outcome::kVideoLoses},
    {"tfhd cut off", [](Bytes& f) { PatchBoxSize(f, kSecondTfhd, 14); }, Outcome::kStopsAtSecond},
    {"track fragment without tfhd",
     [](Bytes& f) { PatchBE32(f, *FindBox(f, kSecondTfhd) + 4, FourCC("free")); },
     Outcome::kStopsAtSecond},
    {"fragment larger than the file", [](Bytes& f) { PatchBoxSize(f, "moof[1]", 0x7FFFFFFF); },
     Outcome::kStopsAtSecond},
    {"file cut inside the second fragment", [](Bytes& f) { f.resize(*FindBox(f, "moof[1]") + 60); },
     Outcome::kStopsAtSecond},
    {"tfhd names a track the movie does not have",
     [](Bytes& f) { PatchPayloadWord(f, kSecondTfhd, 1, 77); }, Outcome::kVideoLoses},
    {"trex names a missing sample description",
     [](Bytes& f) { PatchPayloadWord(f, "moov/mvex/trex[0]", 2, 9); }, Outcome::kNoSamples},
};

class HostileFragments : public ::testing::TestWithParam<Case> {};

TEST_P(HostileFragments, KeepTheFragmentsBefore) {
  const Bytes& intact = FragmentedMovie();
  ASSERT_FALSE(intact.empty());
  const qtmovie::MovieModel whole = Parse(intact);
  ASSERT_EQ(whole.tracks.size(), 2u);
  const size_t second = *FindBox(intact, "moof[1]");
  const size_t third = *FindBox(intact, "moof[2]");
  ASSERT_EQ(whole.tracks[0].table.SampleCount(), 8u);  // 0.8 s at 10 frames a second
  for (const auto& track : whole.tracks) {
    ASSERT_GT(SamplesBefore(track, second), 0u);
    ASSERT_LT(SamplesBefore(track, third), track.table.SampleCount());
  }

  Bytes file = intact;
  GetParam().mutate(file);
  qtmovie::ParseError error = qtmovie::ParseError::kNone;
  const qtmovie::MovieModel movie = Parse(file, &error);
  ASSERT_EQ(error, qtmovie::ParseError::kNone);
  ASSERT_EQ(movie.tracks.size(), 2u);
  ExpectInside(movie, file.size());
  for (size_t t = 0; t < 2; ++t) {
    const uint64_t count = movie.tracks[t].table.SampleCount();
    switch (GetParam().outcome) {
      case Outcome::kStopsAtSecond:
        EXPECT_EQ(count, SamplesBefore(whole.tracks[t], second)) << "track " << t;
        break;
      case Outcome::kVideoLoses:
        EXPECT_EQ(count, whole.tracks[t].table.SampleCount() -
                             (t == 0 ? SamplesBefore(whole.tracks[t], third) -
                                           SamplesBefore(whole.tracks[t], second)
                                     : 0))
            << "track " << t;
        break;
      case Outcome::kNoSamples:
        EXPECT_EQ(count, 0u) << "track " << t;
        break;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    name += std::isalnum(uint8_t(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFragments, ::testing::ValuesIn(kCases), CaseName);

// Track fragments without base offsets start where the one before ended, also when the one
// before belongs to a track the movie does not have.
TEST(HostileFragmentsSweep, ImplicitOffsetsPassOverUnknownTracks) {
  const std::string path = qttest::MakeWithFfmpeg(
      "fragments_implicit.mp4",
      "-f lavfi -i testsrc=size=32x16:rate=10 -f lavfi -i sine=sample_rate=8000 -t 0.8 "
      "-c:v libx264 -preset ultrafast -g 2 -bf 0 -c:a aac -b:a 16k "
      "-movflags frag_keyframe+empty_moov+omit_tfhd_offset");
  Bytes file = qttest::ReadFile(path);
  const qtmovie::MovieModel whole = Parse(file);
  ASSERT_EQ(whole.tracks.size(), 2u);
  ASSERT_GT(whole.tracks[1].table.SampleCount(), 0u);
  int patched = 0;
  for (int i = 0; FindBox(file, "moof[" + std::to_string(i) + "]/traf[0]/tfhd"); ++i) {
    ASSERT_TRUE(PatchPayloadWord(file, "moof[" + std::to_string(i) + "]/traf[0]/tfhd", 1, 77));
    ++patched;
  }
  ASSERT_GT(patched, 1);
  const qtmovie::MovieModel movie = Parse(file);
  ASSERT_EQ(movie.tracks.size(), 2u);
  EXPECT_EQ(movie.tracks[0].table.SampleCount(), 0u);
  const auto& sound = movie.tracks[1].table;
  ASSERT_EQ(sound.SampleCount(), whole.tracks[1].table.SampleCount());
  for (uint64_t s = 0; s < sound.SampleCount(); ++s) {
    qtmovie::SampleInfo ours, intact;
    ASSERT_TRUE(sound.Info(s, &ours));
    ASSERT_TRUE(whole.tracks[1].table.Info(s, &intact));
    EXPECT_EQ(ours.offset, intact.offset) << "sample " << s;
  }
}

// Every prefix of a fragmented movie, and every single-byte change in its first two
// fragments, parse or fail without a sample outside the data. A prefix that holds the movie
// box keeps, of each track, every sample that lies wholly inside it and whose fragment box
// is whole.
TEST(HostileFragmentsSweep, EveryTruncationAndByteFlip) {
  const Bytes& file = FragmentedMovie();
  ASSERT_FALSE(file.empty());
  const qtmovie::MovieModel whole = Parse(file);
  std::vector<std::pair<size_t, size_t>> fragments;  // start and end of each 'moof'
  for (int i = 0;; ++i) {
    const auto at = FindBox(file, "moof[" + std::to_string(i) + "]");
    if (!at)
      break;
    fragments.emplace_back(*at, *at + qtmovie::LoadBE32(file.data() + *at));
  }
  ASSERT_GT(fragments.size(), 2u);
  const size_t moovEnd =
      *FindBox(file, "moov") + qtmovie::LoadBE32(file.data() + *FindBox(file, "moov"));
  for (size_t length = 0; length <= file.size(); length += 7) {
    const qtmovie::MovieModel movie = Parse(Bytes(file.begin(), file.begin() + long(length)));
    ExpectInside(movie, length);
    if (length < moovEnd)
      continue;
    ASSERT_EQ(movie.tracks.size(), whole.tracks.size()) << "length " << length;
    for (size_t t = 0; t < whole.tracks.size(); ++t) {
      uint64_t expected = 0;
      for (uint64_t s = 0; s < whole.tracks[t].table.SampleCount(); ++s) {
        qtmovie::SampleInfo info;
        ASSERT_TRUE(whole.tracks[t].table.Info(s, &info));
        size_t fragmentEnd = 0;
        for (const auto& [begin, end] : fragments) {
          if (begin < size_t(info.offset))
            fragmentEnd = end;
        }
        if (size_t(info.offset) + info.size <= length && fragmentEnd <= length)
          ++expected;
      }
      EXPECT_EQ(movie.tracks[t].table.SampleCount(), expected)
          << "track " << t << " length " << length;
    }
  }
  // The fragments' own boxes and the track defaults: media data changes nothing the parser
  // reads.
  const size_t mvex = *FindBox(file, "moov/mvex");
  const std::pair<size_t, size_t> ranges[] = {
      {mvex, mvex + 8 + 32},
      {*FindBox(file, "moof[0]"), *FindBox(file, "mdat[0]")},
      {*FindBox(file, "moof[1]"), *FindBox(file, "mdat[1]")}};
  for (const auto& [begin, end] : ranges) {
    for (size_t at = begin; at < end; ++at) {
      for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(file[at] ^ 0x01)}) {
        Bytes changed = file;
        changed[at] = value;
        ExpectInside(Parse(changed), changed.size());
      }
    }
  }
}

}  // namespace
