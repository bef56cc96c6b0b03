// Throughput of the "Audio" pin, in seconds of sound delivered per second, held against the
// ffmpeg command line decoding the same file to 16-bit PCM (`ffmpeg -i FILE -f s16le`), end
// to end in both cases: our side loads the movie in a graph and plays its sound pin into a
// renderer that discards, ffmpeg starts, decodes and writes to /dev/null. Prints the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filter/movie_source_filter.h"
#include "graph/graph_api.h"
#include "graph/sample_sink.h"
#include "platform/dshow.h"
#include "platform/win32.h"

namespace {

// Length of the generated sound and the numerator of the speeds printed, so the fixtures on disk
// have to be made with this same length.
constexpr double kSoundSeconds = 300.0;

struct Fixture {
  const char* name;
  const char* file;
  const char* codec;
  const char* refuse;  // formats the stand-in's converter refuses (pass-through)
};
// The last two entries share one file: whichever runs first makes it and the other finds it. They
// differ in the refused format alone.
const Fixture kFixtures[] = {
    {"aac", "bench-aac.m4a", "-c:a aac -b:a 128k", ""},
    {"pcm", "bench-twos.mov", "-c:a pcm_s16be", ""},
    {"pcm-passthrough", "bench-twos.mov", "-c:a pcm_s16be", "twos"},
};

std::string FixturePath(const Fixture& f) {
  return std::string(TARVILO_AUDIO_BENCH_DIR) + "/" + f.file;
}

bool MakeFixture(const Fixture& f) {
  const std::string path = FixturePath(f);
  // A readable file is reused as it is, so a change to the recipe below takes effect only once the
  // old file is gone.
  if (access(path.c_str(), R_OK) == 0) {
    return true;
  }
  std::system(("mkdir -p '" + std::string(TARVILO_AUDIO_BENCH_DIR) + "'").c_str());
  const std::string seconds = std::to_string(int(kSoundSeconds));
  // sine and anoisesrc give one channel each, and amerge joins them into the stereo sound the
  // table speaks of.
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
      seconds +
      " -f lavfi -i anoisesrc=color=pink:sample_rate=44100:amplitude=0.1:duration=" + seconds +
      " -filter_complex amerge=inputs=2 " + f.codec + " '" + path + "'";
  return std::system(command.c_str()) == 0;
}

void RefuseFormats(const char* formats) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\QuickTime\\StandIn", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, "RefuseFormats", 0, REG_SZ, reinterpret_cast<const BYTE*>(formats),
                 DWORD(std::strlen(formats) + 1));
  RegCloseKey(key);
}

// Owns one COM reference and releases it at the end of the scope. Refs go in reverse order of
// declaration, so in PlayOnce the graph, declared first, is let go last.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p != nullptr) {
      p->Release();
    }
  }
  void** Out() { return reinterpret_cast<void**>(&p); }
};

// Walks the enumerator until direction and name both match; a null name accepts the first pin of
// that direction. The caller has to release the returned pin. Null means that no pin matched or
// that there was no enumerator.
IPin* FindPin(IBaseFilter* filter, const char16_t* name, PIN_DIRECTION direction) {
  Ref<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins.p))) {
    return nullptr;
  }
  IPin* pin = nullptr;
  while (pins.p->Next(1, &pin, nullptr) == S_OK) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    // QueryPinInfo hands out a counted reference to the owning filter; if kept, it would hold the
    // filter alive after the graph is gone.
    if (info.pFilter != nullptr) {
      info.pFilter->Release();
    }
    if (info.dir == direction && (name == nullptr || std::u16string(info.achName) == name)) {
      return pin;
    }
    pin->Release();
  }
  return nullptr;
}

// Loads the file, plays its sound pin into a discarding renderer to the end. False on any
// failure.
bool PlayOnce(const std::string& path) {
  Ref<IGraphBuilder> graph;
  if (FAILED(TarviloCreateFilterGraph(&graph.p))) {
    return false;
  }
  HRESULT hr = S_OK;
  CUnknown* object = MovieSourceFilter::CreateInstance(nullptr, &hr);
  if (object == nullptr) {
    return false;
  }
  Ref<IBaseFilter> source;
  object->NonDelegatingQueryInterface(IID_IBaseFilter, source.Out());
  graph.p->AddFilter(source.p, u"source");
  Ref<IFileSourceFilter> file;
  source.p->QueryInterface(IID_IFileSourceFilter, file.Out());
  const std::u16string wide(path.begin(), path.end());
  if (FAILED(file.p->Load(wide.c_str(), nullptr))) {
    return false;
  }
  Ref<IPin> audio;
  audio.p = FindPin(source.p, u"Audio", PINDIR_OUTPUT);
  Ref<IBaseFilter> renderer;
  AudioRendererOptions options;
  if (audio.p == nullptr || FAILED(TarviloCreateAudioRenderer(options, &renderer.p))) {
    return false;
  }
  graph.p->AddFilter(renderer.p, u"audio");
  Ref<IPin> input;
  input.p = FindPin(renderer.p, nullptr, PINDIR_INPUT);
  if (FAILED(graph.p->ConnectDirect(audio.p, input.p, nullptr))) {
    return false;
  }
  Ref<IMediaControl> control;
  Ref<IMediaEventEx> events;
  graph.p->QueryInterface(IID_IMediaControl, control.Out());
  graph.p->QueryInterface(IID_IMediaEventEx, events.Out());
  LONG code = 0;
  // WaitForCompletion also returns S_OK when playback was aborted, so the event code has to be
  // checked too. The limit is 120 s for 300 s of sound: a play slower than 2.5 times real time
  // counts as failed.
  const bool ok = SUCCEEDED(control.p->Run()) &&
                  events.p->WaitForCompletion(120000, &code) == S_OK && code == EC_COMPLETE;
  // Reached after a failed or timed-out run too, so that the graph is stopped before the Refs
  // release its filters.
  control.p->Stop();
  return ok;
}

void Ours(benchmark::State& state, const Fixture* f) {
  if (!MakeFixture(*f)) {
    state.SkipWithError("ffmpeg could not make the fixture");
    return;
  }
  RefuseFormats(f->refuse);
  for (auto _ : state) {
    if (!PlayOnce(FixturePath(*f))) {
      state.SkipWithError("playing failed");
      break;
    }
  }
  // A failed play breaks out of the loop instead of returning, so this line still runs and the
  // formats set above do not carry over to the next benchmark.
  RefuseFormats("");
  // kIsRate divides by the elapsed time, which is wall time because of UseRealTime: one iteration
  // of 300 s played in 2 s gives 150.
  state.counters["sound_s_per_s"] =
      benchmark::Counter(kSoundSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void Ffmpeg(benchmark::State& state, const Fixture* f) {
  if (!MakeFixture(*f)) {
    state.SkipWithError("ffmpeg could not make the fixture");
    return;
  }
  const std::string command =
      "ffmpeg -nostdin -v error -threads 1 -i '" + FixturePath(*f) + "' -f s16le -y /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  }
  state.counters["sound_s_per_s"] =
      benchmark::Counter(kSoundSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Keeps each benchmark's fastest time per iteration, in seconds.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the library also reports aggregates such as the standard deviation, which
      // would pass for a very fast time if it were let in.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const double seconds =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        // emplace leaves an existing entry alone and returns it with fresh false, so repetitions
        // of 2.0, 1.8 and 1.9 s end with 1.8.
        auto [it, fresh] = times.emplace(run.run_name.function_name, seconds);
        if (!fresh && seconds < it->second) {
          it->second = seconds;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // The process id in the name keeps two runs at the same time from sharing one RefuseFormats
  // value.
  const std::string registry = std::string(TARVILO_AUDIO_BENCH_DIR) + "/bench-registry-" +
                               std::to_string(::getpid()) + ".sqlite";
  ::setenv("TARVILO_REGISTRY", registry.c_str(), 1);
  CoInitialize(nullptr);
  for (const Fixture& f : kFixtures) {
    const std::string name = f.name;
    benchmark::RegisterBenchmark(("ours/" + name).c_str(), Ours, &f)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(("ffmpeg/" + name).c_str(), Ffmpeg, &f)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=3";
  bool hasRepetitions = false;
  for (char* a : args) {
    // Compares the 23 characters of the flag's name without its value, so a count given on the
    // command line keeps the default of 3 out.
    hasRepetitions |= std::strncmp(a, "--benchmark_repetitions", 23) == 0;
  }
  if (!hasRepetitions) {
    args.push_back(repetitions.data());
  }
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%.0f s of 44100 Hz stereo sound; fastest of the repetitions\n", kSoundSeconds);
  std::printf("%-16s %14s %14s  %s\n", "file", "ours (s/s)", "ffmpeg (s/s)",
              "ratio (ours / ffmpeg, goal >= 0.9)");
  for (const Fixture& f : kFixtures) {
    const std::string name = f.name;
    // A benchmark that was filtered out or failed has no entry; operator[] then yields 0, which
    // the check below reports as not measured.
    const double ours = reporter.times["ours/" + name];
    const double peer = reporter.times["ffmpeg/" + name];
    if (ours <= 0 || peer <= 0) {
      std::printf("%-16s %14s %14s  (not measured)\n", f.name, "-", "-");
      continue;
    }
    // The times are turned into speeds, so the ratio of the speeds is peer over ours: 2 s against
    // 1.5 s for ffmpeg prints 150.0, 200.0 and 0.75.
    std::printf("%-16s %14.1f %14.1f  %.2f\n", f.name, kSoundSeconds / ours, kSoundSeconds / peer,
                peer / ours);
  }
  std::remove(registry.c_str());
  CoUninitialize();
  return 0;
}
