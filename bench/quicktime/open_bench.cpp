// Opening a movie of a million samples (one sample a chunk, every size different, display
// offsets and a sync table: the largest tables a file has per sample) through the Parts'
// calls, against ffprobe opening the same file. Prints the ratio.
//   bench_quicktime_open [--samples=N]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "movie_writer.h"
#include "platform/quicktime.h"

namespace {

std::string moviePath;
int sampleCount = 1000000;

void MakeMovie() {
  using namespace moviewriter;
  MovieSpec spec;
  TrackSpec video;
  video.handlerType = kVide;
  video.timeScale = 2500;
  video.width = 320;
  video.height = 240;
  // A codec that ffprobe does not decode, so that both sides only read the tables.
  video.descriptions.push_back(ImageEntry(FourCC("tvlo"), 320, 240));
  video.samples.resize(size_t(sampleCount));
  for (int i = 0; i < sampleCount; ++i) {
    SampleSpec& s = video.samples[size_t(i)];
    s.data.assign(size_t(8 + i % 13), uint8_t(i));
    s.duration = 100;
    s.displayOffset = (i % 3) * 100;
    s.sync = i % 12 == 0;
  }
  spec.tracks.push_back(std::move(video));
  char name[] = "/tmp/tarvilo-open-bench-XXXXXX";
  int fd = mkstemp(name);
  close(fd);
  moviePath = std::string(name) + ".mov";
  rename(name, moviePath.c_str());
  WriteFile(moviePath, WriteMovie(spec));
}

void BM_StandInOpen(benchmark::State& state) {
  for (auto _ : state) {
    int16_t refNum = 0;
    Movie movie = nullptr;
    if (OpenMovieFileFromPath(moviePath.c_str(), &refNum, fsRdPerm) != noErr ||
        NewMovieFromFile(&movie, refNum, nullptr, nullptr, newMovieActive, nullptr) != noErr) {
      state.SkipWithError("the stand-in could not open the movie");
      return;
    }
    CloseMovieFile(refNum);
    benchmark::DoNotOptimize(GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(movie, 1))));
    DisposeMovie(movie);
  }
}

void BM_FfprobeOpen(benchmark::State& state) {
  const std::string command =
      "ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 '" + moviePath + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffprobe failed");
      return;
    }
  }
}

BENCHMARK(BM_StandInOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfprobeOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

double SecondsPerRun(void (*open)(), int runs) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i)
    open();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--samples=", 10) == 0)
      sampleCount = std::atoi(argv[i] + 10);
  }
  char registry[] = "/tmp/tarvilo-open-bench-registry-XXXXXX";
  int fd = mkstemp(registry);
  close(fd);
  setenv("TARVILO_REGISTRY", registry, 1);
  MakeMovie();
  if (InitializeQTML(0) != noErr || EnterMovies() != noErr) {
    std::fprintf(stderr, "QuickTime did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The ratio from a few plain runs of each, so that it is printed whatever the reporter.
  double ours = SecondsPerRun(
      [] {
        int16_t refNum = 0;
        Movie movie = nullptr;
        OpenMovieFileFromPath(moviePath.c_str(), &refNum, fsRdPerm);
        NewMovieFromFile(&movie, refNum, nullptr, nullptr, newMovieActive, nullptr);
        CloseMovieFile(refNum);
        DisposeMovie(movie);
      },
      5);
  double peer = SecondsPerRun(
      [] {
        std::string command = "ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 '" +
                              moviePath + "' > /dev/null";
        (void)std::system(command.c_str());
      },
      5);
  std::printf("open %d samples: stand-in %.1f ms, ffprobe %.1f ms, stand-in / ffprobe = %.3f\n",
              sampleCount, ours * 1e3, peer * 1e3, ours / peer);
  benchmark::Shutdown();
  ExitMovies();
  TerminateQTML();
  unlink(moviePath.c_str());
  unlink(registry);
  return 0;
}
