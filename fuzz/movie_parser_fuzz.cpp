// The movie parser on arbitrary bytes, then every lookup a player makes on what it accepted.
#include <cstddef>
#include <cstdint>

#include "movie/movie_model.h"
#include "movie/sample_description.h"

namespace {

// Each input's work stays bounded whatever its tables say (a chunk may hold 16 M equal
// samples): the first samples are looked up one by one, runs are asked for a few samples at a
// time, and bytes are counted over time only in tables that small.
constexpr uint64_t kMaxSamplesVisited = 4096;
constexpr uint64_t kMaxRunSamples = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = qtmovie::MovieFile::FromMemory(data, size);
  qtmovie::MovieModel movie;
  if (qtmovie::ParseMovie(*file, &movie) != qtmovie::ParseError::kNone)
    return 0;
  for (const qtmovie::TrackModel& track : movie.tracks) {
    for (const auto& description : track.descriptions) {
      size_t start = 0, bytes = 0;
      size_t extensions =
          qtmovie::ExtensionsStart(track.handlerType, description.data(), description.size());
      (void)qtmovie::FindExtensionAtom(description.data(), description.size(), extensions,
                                       qtmovie::FourCC("wave"), 1, &start, &bytes);
    }
    const qtmovie::SampleTable& table = track.table;
    const uint64_t count = table.SampleCount();
    for (uint64_t s = 0; s < count && s < kMaxSamplesVisited; ++s) {
      qtmovie::SampleInfo info;
      if (!table.Info(s, &info))
        __builtin_trap();  // every sample below the count exists
      if (info.offset < 0 || info.offset + int64_t(info.size) > file->Size())
        __builtin_trap();
      qtmovie::SampleRun run;
      bool tooSmall = false;
      if (table.RunAt(s, kMaxRunSamples, 1 << 20, &run, &tooSmall) &&
          (run.offset < 0 || run.offset + int64_t(run.bytes) > file->Size())) {
        __builtin_trap();
      }
    }
    const int64_t duration = table.Duration();
    for (int64_t t : {int64_t(0), duration / 3, duration / 2, duration - 1, duration}) {
      uint64_t index = 0;
      if (table.SampleAtTime(t, &index) && index >= count)
        __builtin_trap();
    }
    if (count <= kMaxSamplesVisited)
      (void)table.BytesInTimeRange(0, duration / 2 + 1);
  }
  return 0;
}
