// The video path against the ffmpeg command line, measured in one run:
//  - end to end: `tarvilo play FILE --video-format RGB32` (pictures discarded) against
//    `ffmpeg -i FILE -an -pix_fmt bgra -f rawvideo -y /dev/null`, on a 10 s 1920 x 1080 H.264
//    movie with B-frames and on a 10 s raw 'yuvs' movie of the same size; wall time and peak
//    memory of each process;
//  - the reader alone, in this process (fetch, decompress, queue, convert into RGB32);
//  - a seek to the middle: the first picture of `tarvilo play --start 5` against
//    `ffmpeg -ss 5 -i FILE -frames:v 1` (exact seeking), and the reader's Seek to its first
//    picture.
// A table of ratios (ours / ffmpeg's) follows the benchmark output.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/quicktime.h"
#include "video/video_track_reader.h"

namespace {

using tarvilo::VideoTrackReader;

// Times whole player and ffmpeg processes, and a track reader inside this process, on the same
// generated movies. main creates the movies, starts QuickTime and registers the benchmarks. Each
// timed run passes its figures to a shared table that keeps the fastest one per name, and
// PrintRatios pairs those names at the end. The names are built from the movie paths, so the
// recording code and the printing code must form them alike.
std::string FixtureDir() {
  std::string dir = TARVILO_BENCH_FIXTURE_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

// Callers supply the input and encoding options; the output path is appended here. The file gets
// its final name only after ffmpeg succeeds, so an interrupted run is not mistaken for a finished
// movie. Failure ends the program.
std::string Fixture(const std::string& name, const std::string& arguments) {
  const std::string path = FixtureDir() + "/" + name;
  if (!std::filesystem::exists(path)) {
    const std::string partial = path + ".part.mov";
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + partial +
                                "' && mv '" + partial + "' '" + path + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "cannot make %s\n", name.c_str());
      std::exit(1);
    }
  }
  return path;
}

// The static string keeps one address for the whole run. Registered benchmarks hold pointers to
// it, and main compares that address to tell the movies apart.
const std::string& H264Movie() {
  static const std::string path = Fixture(
      "h264-1080p-10s.mov",
      "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -c:v libx264 -preset veryfast "
      "-bf 3 -g 50 -pix_fmt yuv420p -f mov");
  return path;
}

// Uncompressed, so the file is large: 1920 x 1080 x 2 bytes x 250 pictures is about 1.04 GB.
const std::string& RawMovie() {
  static const std::string path =
      Fixture("yuvs-1080p-10s.mov",
              "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -c:v rawvideo "
              "-pix_fmt yuyv422 -f mov");
  return path;
}

// Looks for the player beside this executable, whatever the working directory. An empty result,
// when the link cannot be read, makes the existence test in main false.
std::string TarviloProgram() {
  char self[4096];
  // readlink adds no terminator, so one byte is held back for the zero written below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) {
    return {};
  }
  self[n] = 0;
  return (std::filesystem::path(self).parent_path() / "tarvilo").string();
}

// The defaults mean "no result": ok is false until a run succeeds, and a peak of 0 marks a run
// whose memory was not measured.
struct ProcessFigures {
  double seconds = 0;
  long peakKilobytes = 0;
  bool ok = false;
};

// Runs `command` through the shell, quietly; wall time and the child's peak resident size.
ProcessFigures RunProcess(const std::string& command) {
  ProcessFigures figures;
  // Taken before the fork, so the start of the shell and of the program is included.
  const auto began = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", (command + " >/dev/null 2>&1").c_str(), nullptr);
    // Reached only if the shell cannot be started. _exit leaves without running the parent's exit
    // handlers or flushing its copied output buffers.
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  // wait4 reports the usage of this child and the descendants it waited for, not of earlier runs.
  // On Linux ru_maxrss is in kilobytes and gives the largest single process, not a sum.
  if (child < 0 || wait4(child, &status, 0, &usage) != child) {
    return figures;
  }
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  figures.peakKilobytes = usage.ru_maxrss;
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return figures;
}

// Best wall time and peak memory of each measured thing, for the ratio table.
std::map<std::string, ProcessFigures>& Results() {
  static std::map<std::string, ProcessFigures> results;
  return results;
}

void Record(const std::string& name, const ProcessFigures& figures) {
  // operator[] creates a missing entry with ok false, so the first result is taken. After 2.0 s, a
  // run of 1.8 s replaces it and one of 1.9 s does not. The peak memory kept is that of the
  // fastest run.
  ProcessFigures& best = Results()[name];
  if (!best.ok || figures.seconds < best.seconds) {
    best = figures;
  }
}

void ProcessBenchmark(benchmark::State& state, const std::string& name,
                      const std::string& command) {
  for (auto _ : state) {
    ProcessFigures figures = RunProcess(command);
    if (!figures.ok) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
    // Hands over the time measured around the child process, which is why the registrations ask
    // for manual time.
    state.SetIterationTime(figures.seconds);
    state.counters["peak_MiB"] = static_cast<double>(figures.peakKilobytes) / 1024.0;
    Record(name, figures);
  }
}

void TarviloPlay(benchmark::State& state, const std::string* movie) {
  ProcessBenchmark(state, "tarvilo " + *movie,
                   "'" + TarviloProgram() + "' play '" + *movie + "' --video-format RGB32");
}
void FfmpegPlay(benchmark::State& state, const std::string* movie) {
  ProcessBenchmark(
      state, "ffmpeg " + *movie,
      "ffmpeg -nostdin -i '" + *movie + "' -an -pix_fmt bgra -f rawvideo -y /dev/null");
}
// At 25 pictures per second one picture lasts 0.04 s, so the range from 5 to 5.04 covers a single
// picture.
void TarviloSeek(benchmark::State& state) {
  ProcessBenchmark(state, "tarvilo seek",
                   "'" + TarviloProgram() + "' play '" + H264Movie() +
                       "' --video-format RGB32 --start 5 --stop 5.04");
}
// Placing -ss before -i makes ffmpeg seek in the input instead of decoding from the beginning and
// discarding pictures.
void FfmpegSeek(benchmark::State& state) {
  ProcessBenchmark(state, "ffmpeg seek",
                   "ffmpeg -nostdin -ss 5 -i '" + H264Movie() +
                       "' -an -frames:v 1 -pix_fmt bgra -f rawvideo -y /dev/null");
}

// The reader in this process: every picture of the movie into an RGB32 buffer.
class ReaderOnMovie {
 public:
  // On failure it returns early with `movie` null, which ok() reports; callers must check that
  // before reading.
  explicit ReaderOnMovie(const std::string& path) {
    int16_t file = 0;
    if (OpenMovieFileFromPath(path.c_str(), &file, fsRdPerm) != noErr) {
      return;
    }
    OSErr error = NewMovieFromFile(&movie, file, nullptr, nullptr, newMovieActive, nullptr);
    CloseMovieFile(file);
    if (error != noErr) {
      // Cleared so that the destructor does not dispose of a movie that was never made.
      movie = nullptr;
      return;
    }
    Media media = GetTrackMedia(GetMovieIndTrack(movie, 1));
    reader.Open(media, movie);
    // The format number here and in PictureBytesFor must match, or the buffer would be sized for
    // another format.
    reader.SetOutputFormat(-5);
    buffer.resize(static_cast<size_t>(reader.PictureBytesFor(-5)));
  }
  ~ReaderOnMovie() {
    if (movie != nullptr) {
      DisposeMovie(movie);
    }
  }
  bool ok() const { return movie != nullptr && reader.Ready(); }
  // Seeks to a fraction of the movie, then reads until `limit` pictures have arrived or
  // ReadPicture reports no more. Returns the number read.
  int ReadAll(double fraction, int limit) {
    reader.Seek(fraction);
    int32_t bytes = static_cast<int32_t>(buffer.size());
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    int count = 0;
    while (count < limit && reader.ReadPicture(buffer.data(), &bytes, &start, &stop)) {
      ++count;
    }
    return count;
  }

 private:
  Movie movie = nullptr;
  VideoTrackReader reader;
  std::vector<BYTE> buffer;
};

void ReaderPlay(benchmark::State& state, const std::string* movie) {
  // Opened once, outside the timed part, so the figures cover only seeking and reading.
  ReaderOnMovie reader(*movie);
  if (!reader.ok()) {
    state.SkipWithError("cannot open the movie");
    return;
  }
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    // 1 << 30 is far beyond the movie's length, so the end of the movie stops the loop.
    int pictures = reader.ReadAll(0.0, 1 << 30);
    ProcessFigures figures;
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    figures.ok = pictures > 0;
    state.SetIterationTime(figures.seconds);
    state.counters["pictures"] = pictures;
    Record("reader " + *movie, figures);
  }
}

void ReaderSeek(benchmark::State& state) {
  ReaderOnMovie reader(H264Movie());
  if (!reader.ok()) {
    state.SkipWithError("cannot open the movie");
    return;
  }
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    // Half of the 10 s movie is the 5 s position that the process benchmarks seek to.
    reader.ReadAll(0.5, 1);
    ProcessFigures figures;
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    figures.ok = true;
    state.SetIterationTime(figures.seconds);
    Record("reader seek", figures);
  }
}

void PrintRatios() {
  auto& results = Results();
  auto line = [&](const char* what, const std::string& ours, const std::string& theirs,
                  double goal) {
    auto a = results.find(ours);
    auto b = results.find(theirs);
    // Covers benchmarks that were filtered out, not registered or failed.
    if (a == results.end() || b == results.end() || !a->second.ok || !b->second.ok) {
      std::printf("%-34s  (not measured)\n", what);
      return;
    }
    // These are times, so lower is better: 1.2 s against 2.0 s gives 0.60 and meets a goal of
    // 0.75.
    double ratio = a->second.seconds / b->second.seconds;
    std::printf("%-34s  %8.3f s  %8.3f s  time ratio %.2f (goal <= %.2f: %s)", what,
                a->second.seconds, b->second.seconds, ratio, goal,
                ratio <= goal ? "met" : "MISSED");
    // The in-process reader records no peak, so its lines leave out the memory part.
    if (a->second.peakKilobytes > 0 && b->second.peakKilobytes > 0) {
      double memory = static_cast<double>(a->second.peakKilobytes) /
                      static_cast<double>(b->second.peakKilobytes);
      std::printf("  peak %.0f / %.0f MiB, ratio %.2f (goal <= 1.50: %s)",
                  a->second.peakKilobytes / 1024.0, b->second.peakKilobytes / 1024.0, memory,
                  memory <= 1.5 ? "met" : "MISSED");
    }
    std::printf("\n");
  };
  std::printf("\nours / ffmpeg (best of the runs)\n");
  line("end to end, H.264 1080p -> RGB32", "tarvilo " + H264Movie(), "ffmpeg " + H264Movie(), 0.75);
  line("end to end, raw yuvs 1080p -> RGB32", "tarvilo " + RawMovie(), "ffmpeg " + RawMovie(), 0.5);
  line("reader alone, H.264 -> RGB32", "reader " + H264Movie(), "ffmpeg " + H264Movie(), 0.75);
  line("reader alone, raw yuvs -> RGB32", "reader " + RawMovie(), "ffmpeg " + RawMovie(), 0.5);
  line("seek to 5 s, first picture", "tarvilo seek", "ffmpeg seek", 1.0);
  line("reader seek to 5 s, first picture", "reader seek", "ffmpeg seek", 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  static std::string registry = "/tmp/tarvilo-bench-" + std::to_string(getpid()) + ".sqlite";
  // The final 0 keeps a value already set by the user. Child processes inherit the variable, so it
  // is set before anything is started.
  setenv("TARVILO_REGISTRY", registry.c_str(), 0);
  // Both movies are made up front, so no encoding falls inside a measurement.
  H264Movie();
  RawMovie();
  if (InitializeQTML(0) != noErr || EnterMovies() != noErr) {
    std::fprintf(stderr, "QuickTime cannot be started\n");
    return 1;
  }
  // Without the player its benchmarks are not registered, and their table lines read "(not
  // measured)".
  const bool haveTarvilo = std::filesystem::exists(TarviloProgram());
  for (const std::string* movie : {&H264Movie(), &RawMovie()}) {
    const std::string kind = movie == &H264Movie() ? "h264" : "yuvs";
    if (haveTarvilo) {
      benchmark::RegisterBenchmark(("tarvilo_play/" + kind).c_str(), TarviloPlay, movie)
          ->UseManualTime()
          ->Iterations(1)
          ->Repetitions(3)
          ->Unit(benchmark::kMillisecond);
    }
    // Three repetitions of one iteration give three separate runs, from which Record keeps the
    // best.
    benchmark::RegisterBenchmark(("ffmpeg_play/" + kind).c_str(), FfmpegPlay, movie)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("reader_play/" + kind).c_str(), ReaderPlay, movie)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(3)
        ->Unit(benchmark::kMillisecond);
  }
  if (haveTarvilo) {
    benchmark::RegisterBenchmark("tarvilo_seek", TarviloSeek)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("ffmpeg_seek", FfmpegSeek)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("reader_seek", ReaderSeek)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  // The readers are local to their benchmark functions, so their movies are already disposed of
  // when QuickTime shuts down.
  ExitMovies();
  TerminateQTML();
  return 0;
}
