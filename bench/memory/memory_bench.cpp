// Plays the same movie (H.264 and AAC, 320 x 240, 1 s) a thousand times in one process, each
// time through a new graph and a new source filter, and reports the resident size after the
// first 100 plays and after the last, their difference per play, and the process's peak.
// Memory that stays flat means every QuickTime object, buffer and thread went with its graph.
//   bench_memory [--plays=N]
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filter/movie_source_filter.h"
#include "graph/graph_api.h"
#include "platform/dshow.h"

namespace {

// Owns one COM reference. Copying is deleted because two owners would release the same reference
// twice. Out drops what is held before it gives the address away; passing &p directly skips that,
// so it suits an empty Ref.
template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Reset(); }
  void Reset() {
    if (p != nullptr) {
      p->Release();
      p = nullptr;
    }
  }
  T* operator->() const { return p; }
  void** Out() {
    Reset();
    return reinterpret_cast<void**>(&p);
  }
};

std::string Movie() {
  const std::string dir = TARVILO_BENCH_FIXTURE_DIR;
  const std::string path = dir + "/h264-aac-1s.mov";
  if (!std::filesystem::exists(path)) {
    std::filesystem::create_directories(dir);
    // ffmpeg writes under a name of this process's own, and the finished file is renamed into
    // place, so an interrupted run leaves no half-written movie at the path checked above. The
    // name still ends in .mov because ffmpeg picks the container from it.
    const std::string partial = path + ".partial-" + std::to_string(::getpid()) + ".mov";
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=1 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:v libx264 -preset "
        "ultrafast -bf 2 -c:a aac -b:a 64k '" +
        partial + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "ffmpeg could not make %s\n", path.c_str());
      std::exit(1);
    }
    std::filesystem::rename(partial, path);
  }
  return path;
}

// The second field of statm is the resident set in pages: 25600 pages of 4096 bytes give 100 MiB.
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Bytes the heap has handed out and not had back: unlike the resident size, not blurred by
// fragmentation or by pages the allocator keeps.
double HeapInUseMiB() {
  return double(::mallinfo2().uordblks) / (1 << 20);
}

double PeakMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024;  // kilobytes
}

// Goes on from the enumerator's position, so repeated calls give one matching pin after another
// and then null. The caller releases the pin it gets; pins of the other direction are released
// here.
IPin* NextPin(IEnumPins* pins, PIN_DIRECTION wanted) {
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    if (direction == wanted) {
      return pin;
    }
    pin->Release();
  }
  return nullptr;
}

// One play: a graph, the filter, a discarding renderer on every pin, run to completion.
bool PlayOnce(const std::u16string& name) {
  Ref<IGraphBuilder> graph;
  if (TarviloCreateFilterGraph(&graph.p) != S_OK) {
    return false;
  }
  HRESULT status = S_OK;
  CUnknown* object = MovieSourceFilter::CreateInstance(nullptr, &status);
  Ref<IBaseFilter> source;
  object->NonDelegatingQueryInterface(IID_IBaseFilter, source.Out());
  graph->AddFilter(source.p, u"source");
  Ref<IFileSourceFilter> file;
  source->QueryInterface(IID_IFileSourceFilter, file.Out());
  // From here on a failed step clears played instead of returning: later connecting and running
  // are skipped, while the references taken on the way are still given back.
  bool played = file->Load(name.c_str(), nullptr) == S_OK;
  std::vector<IBaseFilter*> renderers;
  Ref<IEnumPins> pins;
  source->EnumPins(&pins.p);
  while (IPin* output = NextPin(pins.p, PINDIR_OUTPUT)) {
    PIN_INFO info{};
    output->QueryPinInfo(&info);
    info.pFilter->Release();
    IBaseFilter* renderer = nullptr;
    // The first letter of the pin's name chooses the renderer: V gets the video one, any other
    // letter the audio one.
    if (info.achName[0] == u'V') {
      TarviloCreateVideoRenderer({}, &renderer);
    } else {
      TarviloCreateAudioRenderer({}, &renderer);
    }
    graph->AddFilter(renderer, nullptr);
    Ref<IEnumPins> inputs;
    renderer->EnumPins(&inputs.p);
    IPin* input = NextPin(inputs.p, PINDIR_INPUT);
    played = played && graph->ConnectDirect(output, input, nullptr) == S_OK;
    input->Release();
    output->Release();
    renderers.push_back(renderer);
  }
  Ref<IMediaControl> control;
  Ref<IMediaEventEx> events;
  graph->QueryInterface(IID_IMediaControl, control.Out());
  graph->QueryInterface(IID_IMediaEventEx, events.Out());
  LONG code = 0;
  // Each play has 20 s to finish. The code is compared as well, since an aborted play also ends
  // the wait with S_OK.
  played = played && control->Run() == S_OK && events->WaitForCompletion(20000, &code) == S_OK &&
           code == EC_COMPLETE;
  control->Stop();
  // With the graph stopped, each renderer leaves it before the reference from its creation, kept
  // in the vector, is released.
  for (IBaseFilter* renderer : renderers) {
    graph->RemoveFilter(renderer);
    renderer->Release();
  }
  graph->RemoveFilter(source.p);
  return played;
}

void BM_PlaySameMovie(benchmark::State& state) {
  const std::string path = Movie();
  const std::u16string name(path.begin(), path.end());
  int plays = 0;
  double afterHundred = 0, heapAfterHundred = 0;
  for (auto _ : state) {
    if (!PlayOnce(name)) {
      state.SkipWithError("a play did not complete");
      break;
    }
    // The baseline is taken after 100 plays, so that one-time allocations of the early plays do
    // not count as growth.
    if (++plays == 100) {
      afterHundred = ResidentMiB();
      heapAfterHundred = HeapInUseMiB();
    }
  }
  const double atEnd = ResidentMiB();
  const double heapAtEnd = HeapInUseMiB();
  state.counters["rss_after_100_MiB"] = afterHundred;
  state.counters["rss_at_end_MiB"] = atEnd;
  // Average over the plays after the baseline: 50 MiB after 100 plays and 59 MiB after 1000 give 9
  // * 1024 / 900 = 10.24 KiB. With 100 plays or fewer there is nothing to divide by, and 0 is
  // reported.
  state.counters["growth_per_play_KiB"] =
      plays > 100 ? (atEnd - afterHundred) * 1024 / (plays - 100) : 0;
  state.counters["heap_growth_per_play_KiB"] =
      plays > 100 ? (heapAtEnd - heapAfterHundred) * 1024 / (plays - 100) : 0;
  state.counters["peak_MiB"] = PeakMiB();
  std::printf(
      "plays %d, resident after 100: %.1f MiB, at the end: %.1f MiB, peak %.1f MiB; heap in use "
      "after 100: %.2f MiB, at the end: %.2f MiB\n",
      plays, afterHundred, atEnd, PeakMiB(), heapAfterHundred, heapAtEnd);
}
// The count is fixed because the library would otherwise choose it by running time and could stop
// short of the baseline.
BENCHMARK(BM_PlaySameMovie)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string registry = std::string(TARVILO_BENCH_FIXTURE_DIR) + "/registry-" +
                               std::to_string(::getpid()) + ".sqlite";
  // The registry file goes into this directory, which on a first run has not yet been made by
  // Movie.
  std::filesystem::create_directories(TARVILO_BENCH_FIXTURE_DIR);
  ::setenv("TARVILO_REGISTRY", registry.c_str(), 1);
  CoInitialize(nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CoUninitialize();
  // In write-ahead mode SQLite keeps -wal and -shm files beside the database; removing one that
  // does not exist just fails quietly.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::remove((registry + suffix).c_str());
  }
  return 0;
}
