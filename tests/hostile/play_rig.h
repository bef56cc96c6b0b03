// A graph around one source filter made in this process: every output pin connected to one of
// the graph runtime's renderers with a recording sink, and the controls a test needs. Shared
// by the hostile-file table and the stress tests.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "graph/graph_api.h"
#include "graph/sample_sink.h"
#include "platform/dshow.h"

namespace reliability {

template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p(other.p) { other.p = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Reset();
      p = other.p;
      other.p = nullptr;
    }
    return *this;
  }
  ~Ref() { Reset(); }
  void Reset() {
    if (p != nullptr) {
      p->Release();
      p = nullptr;
    }
  }
  T* Get() const { return p; }
  T* operator->() const { return p; }
  T** Out() {
    Reset();
    return &p;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }

 private:
  T* p = nullptr;
};

// A private registry for this test process and COM started on the main thread.
void InstallEnvironment();
// The folder for this binary's fixtures (in the build tree), created on first use.
std::string FixtureDir();
// Writes bytes under FixtureDir() (a private name first, then renamed); returns the path.
std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes);

struct Branch {
  std::string name;  // "Video" or "Audio"
  Ref<IPin> output;
  Ref<IMediaSeeking> seeking;
  Ref<IBaseFilter> renderer;
  HRESULT connectResult = E_FAIL;
  std::shared_ptr<tarvilo::graph::RecordingSink> sink;
};

class PlayRig {
 public:
  // Makes the graph and the filter and loads the file; Branches() then lists the pins.
  explicit PlayRig(const std::string& path);
  ~PlayRig();
  PlayRig(const PlayRig&) = delete;
  PlayRig& operator=(const PlayRig&) = delete;

  HRESULT LoadResult() const { return loadResult; }
  std::vector<Branch>& Branches() { return branches; }

  // Connects every pin straight to a new renderer (video with `video`'s options) and returns
  // how many connected. keepBytes: the sinks keep every sample's bytes.
  int ConnectAll(const VideoRendererOptions& video = {}, bool keepBytes = false);
  // Before ConnectAll: the renderer of the pins of that name hands its samples to `sink`
  // instead (the branch's recording sink then stays empty).
  void UseSink(const std::string& pinName, std::shared_ptr<tarvilo::graph::SampleSink> sink) {
    overrideName = pinName;
    overrideSink = std::move(sink);
  }
  // Runs and waits for the graph's completion; the event code, or 0 when none came in time.
  LONG RunToCompletion(std::chrono::milliseconds timeout);
  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  IMediaEventEx* Events() const { return events.Get(); }
  IGraphBuilder* Graph() const { return graph.Get(); }

 private:
  HRESULT loadResult = E_FAIL;
  Ref<IGraphBuilder> graph;
  Ref<IBaseFilter> source;
  Ref<IMediaControl> control;
  Ref<IMediaEventEx> events;
  std::vector<Branch> branches;
  std::string overrideName;
  std::shared_ptr<tarvilo::graph::SampleSink> overrideSink;
};

// Threads of this process right now (from /proc).
int ThreadCount();

}  // namespace reliability
