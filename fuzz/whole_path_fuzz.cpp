// The whole path on arbitrary bytes: the source filter loads them as a movie file, every pin
// is connected to a renderer, the first pictures and blocks are delivered, each pin is sought
// once to the middle, and the graph stops while another thread seeks. Whatever the bytes,
// nothing may crash, hang, touch memory outside its buffers or leak.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filter/movie_source_filter.h"
#include "graph/graph_api.h"
#include "graph/sample_sink.h"
#include "platform/dshow.h"

namespace {

using namespace std::chrono_literals;

// Samples each pin delivers before it is sought, and after.
constexpr int kSamplesBeforeSeek = 3;
constexpr int kSamplesAfterSeek = 2;
// A stream that delivers nothing for this long has stalled or is decoding a huge picture
// under the sanitizers; the run goes on and lets the stop show whether anything hangs. Short,
// so that such inputs do not hold the run up.
constexpr auto kStreamWait = 500ms;
// Seeks that race the final stop.
constexpr int kRacingSeeks = 4;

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

// Counts what a renderer receives, reading every byte that a sample claims so that a length
// beyond the buffer shows up under the address sanitizer.
class CountingSink final : public tarvilo::graph::SampleSink {
 public:
  HRESULT OnSample(const AM_MEDIA_TYPE&, IMediaSample* sample) override {
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (length < 0 || length > sample->GetSize())
      __builtin_trap();  // a length the buffer cannot hold
    if (SUCCEEDED(sample->GetPointer(&data)) && data != nullptr) {
      unsigned sum = 0;
      for (LONG i = 0; i < length; ++i)
        sum += data[i];
      checksum += sum;
    }
    std::lock_guard lock(mutex);
    ++samples;
    changed.notify_all();
    return S_OK;
  }
  void OnEndOfStream() override {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
  void OnBeginFlush() override {
    std::lock_guard lock(mutex);
    ended = false;
  }
  // Waits until `count` more samples than `from` came, or the stream ended.
  void WaitFor(int from, int count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kStreamWait, [&] { return ended || samples >= from + count; });
  }
  int Samples() {
    std::lock_guard lock(mutex);
    return samples;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int samples = 0;        // guarded by mutex
  bool ended = false;     // guarded by mutex
  unsigned checksum = 0;  // streaming thread only
};

std::string& FilePath() {
  static std::string path;
  return path;
}

struct Branch {
  Ref<IBaseFilter> renderer;
  Ref<IMediaSeeking> seeking;
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
};

void PlayFile() {
  Ref<IGraphBuilder> graph;
  if (TarviloCreateFilterGraph(&graph.p) != S_OK)
    __builtin_trap();
  HRESULT status = S_OK;
  CUnknown* object = MovieSourceFilter::CreateInstance(nullptr, &status);
  if (object == nullptr)
    __builtin_trap();
  Ref<IBaseFilter> source;
  object->NonDelegatingQueryInterface(IID_IBaseFilter, source.Out());
  graph->AddFilter(source.p, u"source");
  Ref<IFileSourceFilter> file;
  source->QueryInterface(IID_IFileSourceFilter, file.Out());
  const std::u16string name(FilePath().begin(), FilePath().end());
  if (file->Load(name.c_str(), nullptr) != S_OK) {
    graph->RemoveFilter(source.p);
    return;
  }

  std::vector<std::unique_ptr<Branch>> branches;
  Ref<IEnumPins> pins;
  source->EnumPins(&pins.p);
  IPin* pin = nullptr;
  while (pins.p != nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
    Ref<IPin> output;
    output.p = pin;
    PIN_INFO info{};
    output->QueryPinInfo(&info);
    if (info.pFilter != nullptr)
      info.pFilter->Release();
    auto branch = std::make_unique<Branch>();
    const bool video = info.achName[0] == u'V';
    HRESULT made = E_FAIL;
    if (video) {
      VideoRendererOptions options;
      options.sink = branch->sink;
      made = TarviloCreateVideoRenderer(options, &branch->renderer.p);
    } else {
      AudioRendererOptions options;
      options.sink = branch->sink;
      made = TarviloCreateAudioRenderer(options, &branch->renderer.p);
    }
    if (made != S_OK)
      __builtin_trap();
    graph->AddFilter(branch->renderer.p, video ? u"video" : u"audio");
    Ref<IEnumPins> inputs;
    branch->renderer->EnumPins(&inputs.p);
    Ref<IPin> input;
    inputs->Next(1, &input.p, nullptr);
    // A pin that cannot connect (a picture of no size, say) has nothing to deliver.
    if (graph->ConnectDirect(output.p, input.p, nullptr) != S_OK) {
      graph->RemoveFilter(branch->renderer.p);
      continue;
    }
    output->QueryInterface(IID_IMediaSeeking, branch->seeking.Out());
    branches.push_back(std::move(branch));
  }

  Ref<IMediaControl> control;
  graph->QueryInterface(IID_IMediaControl, control.Out());
  control->Run();
  for (auto& branch : branches)
    branch->sink->WaitFor(0, kSamplesBeforeSeek);
  for (auto& branch : branches) {
    LONGLONG duration = 0;
    if (branch->seeking.p == nullptr || branch->seeking->GetDuration(&duration) != S_OK)
      continue;
    const int before = branch->sink->Samples();
    LONGLONG start = duration / 2;
    branch->seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                  AM_SEEKING_NoPositioning);
    branch->sink->WaitFor(before, kSamplesAfterSeek);
  }
  // The stop meets seeks from another thread, which restart the streams it is stopping.
  std::thread seeker([&branches] {
    for (int i = 0; i < kRacingSeeks; ++i) {
      for (auto& branch : branches) {
        LONGLONG start = 0;
        if (branch->seeking.p != nullptr)
          branch->seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                        AM_SEEKING_NoPositioning);
      }
    }
  });
  control->Stop();
  seeker.join();
  control->Stop();
  for (auto& branch : branches)
    graph->RemoveFilter(branch->renderer.p);
  graph->RemoveFilter(source.p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string base = "/tmp/tarvilo-fuzz-" + std::to_string(::getpid());
  FilePath() = base + ".mov";
  const std::string registry = base + "-registry.sqlite";
  std::remove(registry.c_str());
  ::setenv("TARVILO_REGISTRY", registry.c_str(), 1);
  CoInitialize(nullptr);
  // The movie file and the registry go with the process (fork mode makes many processes).
  std::atexit([] {
    const std::string base = "/tmp/tarvilo-fuzz-" + std::to_string(::getpid());
    for (const char* suffix :
         {".mov", "-registry.sqlite", "-registry.sqlite-wal", "-registry.sqlite-shm"}) {
      std::remove((base + suffix).c_str());
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* out = std::fopen(FilePath().c_str(), "wb");
  if (out == nullptr)
    return 0;
  const bool written = std::fwrite(data, 1, size, out) == size;
  if (std::fclose(out) != 0 || !written)
    return 0;
  PlayFile();
  return 0;
}
