// Movies written exactly, then broken on purpose: whatever a file holds, Load answers S_OK
// or 0x80040241, every pin it makes describes itself, and the filter goes away cleanly.
#include <gtest/gtest.h>

#include <functional>

#include "filter_test_support.h"
#include "movie_writer.h"

namespace filtertest {
namespace {

using moviewriter::Bytes;

// Video (raw 4:2:2), sound (16-bit big-endian PCM) and timecode, in that order.
moviewriter::MovieSpec ThreeTrackMovie() {
  // The order matters to the other tests: the box paths trak[0] and trak[1] below rely on video
  // coming first and sound second, and the timecode test erases the first two tracks to keep the
  // third.
  moviewriter::MovieSpec movie;
  // Ten pictures of 60 units at 600 a second last one second, as long as the 8000 sound frames at
  // 8 kHz that follow.
  movie.tracks.push_back(moviewriter::RawVideoTrack(moviewriter::kYuvs, 16, 8, 10, 600, 60));
  movie.tracks.push_back(
      moviewriter::PcmSoundTrack(moviewriter::kTwos, 2, 8000, moviewriter::KnownPcm(2, 8000), 800));
  moviewriter::TrackSpec timecode;
  timecode.handlerType = moviewriter::kTmcd;
  timecode.descriptions.push_back(moviewriter::PlainEntry(moviewriter::kTmcd, Bytes(16, 0)));
  timecode.samples.push_back({});
  movie.tracks.push_back(timecode);
  return movie;
}

// Writes the file anew on every call, unlike MakeFixture. A failed write is recorded as a test
// failure but does not stop the caller, which still gets the path.
std::string WriteFixture(const std::string& name, const Bytes& bytes) {
  const std::string path = FixtureDir() + "/" + name;
  EXPECT_TRUE(moviewriter::WriteFile(path, bytes));
  return path;
}

// Loads the file and asks every pin for all its media types.
void LoadAndDescribe(const std::string& path, HRESULT* result, size_t* pins) {
  // Results leave through pointers because ASSERT_* needs a function that returns void. If it
  // stops here, the caller goes on with its initial E_FAIL, which is neither of the two accepted
  // answers, so its own check fails too.
  auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(filter.Get(), nullptr);
  *result = LoadFile(filter.Get(), path);
  *pins = PinNames(filter.Get()).size();
  // The pins are walked even when the load failed: the filter must still hand out an enumerator,
  // if only an empty one.
  ComPtr<IEnumPins> list;
  ASSERT_EQ(filter->EnumPins(list.Out()), S_OK);
  IPin* pin = nullptr;
  ULONG fetched = 0;
  // Next gives a counted reference, released at the end of each round. The inner loop reuses
  // `fetched`, which does no harm because Next sets it again before it is tested.
  while (list->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
    ComPtr<IEnumMediaTypes> types;
    if (SUCCEEDED(pin->EnumMediaTypes(types.Out()))) {
      AM_MEDIA_TYPE* type = nullptr;
      // Sixteen types at most, so that an enumerator that never ends cannot hang the test.
      for (int i = 0; i < 16 && types->Next(1, &type, &fetched) == S_OK && fetched == 1; ++i) {
        // The caller owns each media type. The format block and the optional object go first,
        // since both are reached through the structure that is freed last; CoTaskMemFree accepts a
        // null format.
        CoTaskMemFree(type->pbFormat);
        if (type->pUnk != nullptr) {
          type->pUnk->Release();
        }
        CoTaskMemFree(type);
      }
    }
    pin->Release();
  }
}

TEST(SourceFilterMovies, TimecodeTrackGetsNoPinAndTheOthersKeepTheirOrder) {
  const std::string path =
      WriteFixture("video-sound-timecode.mov", moviewriter::WriteMovie(ThreeTrackMovie()));
  auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(filter.Get(), nullptr);
  ASSERT_EQ(LoadFile(filter.Get(), path), S_OK);
  EXPECT_EQ(PinNames(filter.Get()), (std::vector<std::string>{"Video", "Audio"}));

  // With video and sound erased, only the timecode track remains. The load must still answer S_OK:
  // a movie without a single pin is not an error.
  moviewriter::MovieSpec onlyTimecode = ThreeTrackMovie();
  onlyTimecode.tracks.erase(onlyTimecode.tracks.begin(), onlyTimecode.tracks.begin() + 2);
  const std::string timecodePath =
      WriteFixture("timecode-only.mov", moviewriter::WriteMovie(onlyTimecode));
  auto second = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(second.Get(), nullptr);
  EXPECT_EQ(LoadFile(second.Get(), timecodePath), S_OK);
  EXPECT_TRUE(PinNames(second.Get()).empty());
}

TEST(SourceFilterMovies, BrokenMoviesLoadOrFailCleanly) {
  const Bytes good = moviewriter::WriteMovie(ThreeTrackMovie());
  const std::string video = "moov/trak[0]/mdia/minf/stbl/";
  const std::string sound = "moov/trak[1]/mdia/minf/stbl/";
  struct Case {
    const char* what;
    // False means that the break could not be made, for instance because the movie box was not
    // found. The loop below then stops, since an unbroken file would prove nothing.
    std::function<bool(Bytes&)> mutate;
  };
  // The cases cover table counts, time scales, box sizes, offsets and truncation. Words are
  // counted from 0 within a box's payload: word 3 of mdhd is the time scale, and word 2 of stco is
  // the first chunk offset, after the flags and the count.
  const Case cases[] = {
      {"sample sizes claim a million entries",
       [&](Bytes& b) { return moviewriter::PatchTableCount(b, video + "stsz", 1000000); }},
      {"chunk offsets claim 2^32-1 entries",
       [&](Bytes& b) { return moviewriter::PatchTableCount(b, video + "stco", 0xFFFFFFFF); }},
      {"no video description",
       [&](Bytes& b) { return moviewriter::PatchTableCount(b, video + "stsd", 0); }},
      {"sound descriptions beyond the box",
       [&](Bytes& b) { return moviewriter::PatchTableCount(b, sound + "stsd", 70000); }},
      {"sample-to-chunk beyond the box",
       [&](Bytes& b) { return moviewriter::PatchTableCount(b, sound + "stsc", 0x10000000); }},
      {"time-to-sample empty",
       [&](Bytes& b) { return moviewriter::PatchTableCount(b, video + "stts", 0); }},
      {"video time scale 0",
       [&](Bytes& b) { return moviewriter::PatchPayloadWord(b, "moov/trak[0]/mdia/mdhd", 3, 0); }},
      {"sound time scale 0",
       [&](Bytes& b) { return moviewriter::PatchPayloadWord(b, "moov/trak[1]/mdia/mdhd", 3, 0); }},
      {"track box larger than the movie box",
       [&](Bytes& b) { return moviewriter::PatchBoxSize(b, "moov/trak[0]", 0x7FFFFFFF); }},
      {"movie box of 8 bytes", [&](Bytes& b) { return moviewriter::PatchBoxSize(b, "moov", 8); }},
      {"media box smaller than a header",
       [&](Bytes& b) { return moviewriter::PatchBoxSize(b, "moov/trak[1]/mdia", 3); }},
      {"chunk offsets past the end of the file",
       [&](Bytes& b) { return moviewriter::PatchPayloadWord(b, video + "stco", 2, 0xFFFFFF00); }},
      {"cut after the movie box's header",
       [&](Bytes& b) {
         auto moov = moviewriter::FindBox(b, "moov");
         if (!moov)
           return false;
         // Eight bytes keep the box's size and type, so it still announces contents that the file
         // no longer has.
         b.resize(*moov + 8);
         return true;
       }},
      {"cut in half",
       [&](Bytes& b) {
         b.resize(b.size() / 2);
         return true;
       }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case breaks a new copy, so that the damage of one never adds to the next.
    Bytes bytes = good;
    ASSERT_TRUE(c.mutate(bytes));
    // The running number gives each case a file of its own, from hostile-0.mov on, which can be
    // examined after a failure.
    const std::string path = WriteFixture("hostile-" + std::to_string(index++) + ".mov", bytes);
    HRESULT result = E_FAIL;
    size_t pins = 0;
    LoadAndDescribe(path, &result, &pins);
    EXPECT_TRUE(result == S_OK || result == VFW_E_CANNOT_LOAD_SOURCE_FILTER) << std::hex << result;
    // Only video and sound get pins, so damage must not produce a third.
    EXPECT_LE(pins, 2u);
    // A refused file must leave the filter empty, with no pins from tracks read before the error.
    if (result != S_OK) {
      EXPECT_EQ(pins, 0u);
    }
  }
  // Loading and listing media types must do without QuickTime, for broken files as well.
  EXPECT_FALSE(QuickTimeLoaded());
}

}  // namespace
}  // namespace filtertest
