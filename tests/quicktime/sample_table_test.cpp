// Sample tables read from the movie box alone, with file sizes no fixture can have: chunk
// offsets above 4 GiB, and decode durations whose sums would overflow.
#include "movie/movie_model.h"
#include "qt_test_env.h"

namespace {

using namespace moviewriter;

const char kStbl[] = "moov/trak[0]/mdia/minf/stbl/";

// The movie box of `file`, parsed as if the file were `fileSize` bytes long.
qtmovie::MovieModel ParseMoov(const Bytes& file, int64_t fileSize) {
  const size_t at = *FindBox(file, "moov");
  const size_t size = qtmovie::LoadBE32(file.data() + at);
  qtmovie::MovieModel movie;
  EXPECT_EQ(qtmovie::ParseMovieBox(file.data() + at + 8, size - 8, fileSize, &movie),
            qtmovie::ParseError::kNone);
  return movie;
}

// 'co64' offsets keep all 64 bits: each chunk moved up by a different multiple of 4 GiB.
TEST(SampleTable, ChunkOffsetsAbove4GiBKeepTheirHighBits) {
  MovieSpec spec;
  spec.chunkOffsets64 = true;
  spec.tracks = {RawVideoTrack(kYuvs, 4, 2, 6, 600, 20)};
  spec.tracks[0].samplesPerChunk = 2;
  Bytes file = WriteMovie(spec);
  const size_t co64 = *FindBox(file, std::string(kStbl) + "co64");
  ASSERT_EQ(qtmovie::LoadBE32(file.data() + co64 + 12), 3u);  // chunks
  const qtmovie::MovieModel intact = ParseMoov(file, int64_t(file.size()));
  for (size_t chunk = 0; chunk < 3; ++chunk) {
    const size_t entry = co64 + 16 + 8 * chunk;
    PatchBE64(file, entry, qtmovie::LoadBE64(file.data() + entry) + ((chunk + 1) << 32));
  }
  const qtmovie::MovieModel moved = ParseMoov(file, int64_t(1) << 36);
  ASSERT_EQ(moved.tracks.size(), 1u);
  ASSERT_EQ(moved.tracks[0].table.SampleCount(), 6u);
  for (uint64_t s = 0; s < 6; ++s) {
    qtmovie::SampleInfo want, got;
    ASSERT_TRUE(intact.tracks[0].table.Info(s, &want));
    ASSERT_TRUE(moved.tracks[0].table.Info(s, &got));
    EXPECT_EQ(got.offset, want.offset + (int64_t(s / 2 + 1) << 32)) << "sample " << s;
    EXPECT_EQ(got.size, want.size);
  }
}

// Durations of up to 2^32 units for up to 2^32 samples: the samples that end by the bound of
// decode times stay, with exact times; the rest are dropped (no overflow, no wrapped times).
TEST(SampleTable, DecodeTimesStopAtTheirBound) {
  struct Row {
    const char* what;
    uint32_t count1, delta1, count2, delta2;
    uint64_t kept;
  };
  const Row rows[] = {
      {"one entry whose product passes 2^63", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0,
       uint64_t(qtmovie::kMaxDecodeTime) / 0xFFFFFFFF},
      {"the first entry reaches the bound exactly", 0x80000000, 0x80000000, 5, 1, 0x80000000},
      {"the sum of two entries passes the bound", 0xC0000000, 0x40000000, 0x3FFFFFFF, 0xFFFFFFFF,
       0xC0000000 + (uint64_t(qtmovie::kMaxDecodeTime) - 0xC0000000ull * 0x40000000) / 0xFFFFFFFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MovieSpec spec;
    spec.tracks = {RawVideoTrack(kYuvs, 4, 2, 2, 600, 20)};
    spec.tracks[0].samples[1].duration = 40;  // two 'stts' entries
    spec.tracks[0].samplesPerChunk = 2;
    Bytes file = WriteMovie(spec);
    const std::string stbl = kStbl;
    const uint32_t samples =
        uint32_t(std::min<uint64_t>(uint64_t(row.count1) + row.count2, 0xFFFFFFFF));
    ASSERT_TRUE(PatchPayloadWord(file, stbl + "stts", 2, row.count1));
    ASSERT_TRUE(PatchPayloadWord(file, stbl + "stts", 3, row.delta1));
    ASSERT_TRUE(PatchPayloadWord(file, stbl + "stts", 4, row.count2));
    ASSERT_TRUE(PatchPayloadWord(file, stbl + "stts", 5, row.delta2));
    ASSERT_TRUE(PatchTableCount(file, stbl + "stsz", samples));
    ASSERT_TRUE(PatchPayloadWord(file, stbl + "stsc", 3, samples));  // one chunk holds them all
    const qtmovie::MovieModel movie = ParseMoov(file, int64_t(1) << 40);
    ASSERT_EQ(movie.tracks.size(), 1u);
    const qtmovie::SampleTable& table = movie.tracks[0].table;
    ASSERT_EQ(table.SampleCount(), row.kept);
    EXPECT_LE(table.Duration(), qtmovie::kMaxDecodeTime);
    qtmovie::SampleInfo last;
    ASSERT_TRUE(table.Info(row.kept - 1, &last));
    EXPECT_EQ(last.decodeTime + last.duration, table.Duration());
    if (row.kept > row.count1) {
      const int64_t firstEnd = int64_t(row.count1) * int64_t(row.delta1);
      EXPECT_EQ(last.decodeTime, firstEnd + int64_t(row.kept - 1 - row.count1) * row.delta2);
    } else {
      EXPECT_EQ(last.decodeTime, int64_t(row.kept - 1) * row.delta1);
    }
    uint64_t index = 0;
    ASSERT_TRUE(table.SampleAtTime(table.Duration() - 1, &index));
    EXPECT_EQ(index, row.kept - 1);
    EXPECT_FALSE(table.SampleAtTime(table.Duration(), &index));
  }
}

}  // namespace
