/*
 * Builds a playback graph around one source filter and drives it for tests. The constructor makes
 * the graph, adds the source, loads the file and collects a Branch for each output pin; ConnectAll
 * then gives the branches their renderers and sinks, and the control and event interfaces run the
 * graph. UseSink has to come before ConnectAll, which reads the override while it picks each sink.
 * Setup failures are recorded as non-fatal googletest failures, so a test goes on after them.
 */
#include "play_rig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "filter/movie_source_filter.h"
#include "process_registry.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    tarvilo::test::UseProcessRegistry(FixtureDir());
    CoInitialize(nullptr);
  }
  void TearDown() override { CoUninitialize(); }
};

// The caller owns the reference on the returned pin; pins facing the other way are released here.
// The enumerator keeps its position, so repeated calls with the same one walk through the matching
// pins until null.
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

std::string PinName(IPin* pin) {
  PIN_INFO info{};
  pin->QueryPinInfo(&info);
  // QueryPinInfo hands out a counted reference to the filter, which would keep it alive if it were
  // not given back.
  if (info.pFilter != nullptr) {
    info.pFilter->Release();
  }
  std::string name;
  for (const WCHAR* c = info.achName; *c != 0; ++c) {
    name.push_back(static_cast<char>(*c));
  }
  return name;
}

}  // namespace

// googletest owns and deletes the registered environment. The flag stops a second call from
// registering another, which would run SetUp twice.
void InstallEnvironment() {
  static bool installed = false;
  if (!installed) {
    installed = true;
    ::testing::AddGlobalTestEnvironment(new Environment);
  }
}

std::string FixtureDir() {
  const std::string dir = TARVILO_RELIABILITY_FIXTURE_DIR;
  fs::create_directories(dir);
  return dir;
}

std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = FixtureDir() + "/" + name;
  // The process id keeps test processes that run side by side from writing to the same partial
  // file. The rename then replaces the target in one step, so no reader finds it half written.
  const std::string partial = path + ".partial-" + std::to_string(::getpid());
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    EXPECT_TRUE(out.good()) << partial;
  }
  fs::rename(partial, path);
  return path;
}

PlayRig::PlayRig(const std::string& path) {
  EXPECT_EQ(TarviloCreateFilterGraph(graph.Out()), S_OK);
  HRESULT status = S_OK;
  CUnknown* object = MovieSourceFilter::CreateInstance(nullptr, &status);
  if (graph.Get() == nullptr || object == nullptr) {
    ADD_FAILURE() << "no graph or no filter";
    return;
  }
  object->NonDelegatingQueryInterface(IID_IBaseFilter, source.OutVoid());
  EXPECT_EQ(graph->AddFilter(source.Get(), u"source"), S_OK);
  graph->QueryInterface(IID_IMediaControl, control.OutVoid());
  graph->QueryInterface(IID_IMediaEventEx, events.OutVoid());

  Ref<IFileSourceFilter> file;
  source->QueryInterface(IID_IFileSourceFilter, file.OutVoid());
  const std::u16string wide(path.begin(), path.end());
  // The result is kept, not checked, because a test may load a file that is meant to be refused.
  // The pins are listed either way.
  loadResult = file->Load(wide.c_str(), nullptr);

  Ref<IEnumPins> pins;
  if (source->EnumPins(pins.Out()) != S_OK) {
    return;
  }
  // The reference from NextPin passes into branch.output, so the loop releases nothing itself.
  while (IPin* pin = NextPin(pins.Get(), PINDIR_OUTPUT)) {
    Branch branch;
    *branch.output.Out() = pin;
    branch.name = PinName(pin);
    pin->QueryInterface(IID_IMediaSeeking, branch.seeking.OutVoid());
    branches.push_back(std::move(branch));
  }
}

PlayRig::~PlayRig() {
  if (control.Get() != nullptr) {
    control->Stop();
  }
  // The graph holds its filters until they are removed; removing them lets the filter, its
  // movie and its QuickTime objects go with the last reference.
  for (Branch& branch : branches) {
    if (branch.renderer.Get() != nullptr) {
      graph->RemoveFilter(branch.renderer.Get());
    }
  }
  if (graph.Get() != nullptr && source.Get() != nullptr) {
    graph->RemoveFilter(source.Get());
  }
}

int PlayRig::ConnectAll(const VideoRendererOptions& video, bool keepBytes) {
  int connected = 0;
  for (Branch& branch : branches) {
    // The recording sink is made even when an override takes its place, so branch.sink is not null
    // after ConnectAll.
    branch.sink = std::make_shared<tarvilo::graph::RecordingSink>(keepBytes);
    std::shared_ptr<tarvilo::graph::SampleSink> sink = branch.sink;
    if (overrideSink != nullptr && branch.name == overrideName) {
      sink = overrideSink;
    }
    HRESULT made = E_FAIL;
    if (branch.name == "Video") {
      VideoRendererOptions options = video;
      options.sink = sink;
      made = TarviloCreateVideoRenderer(options, branch.renderer.Out());
    } else {
      AudioRendererOptions options;
      options.sink = sink;
      made = TarviloCreateAudioRenderer(options, branch.renderer.Out());
    }
    EXPECT_EQ(made, S_OK);
    if (made != S_OK) {
      // A branch without a renderer keeps connectResult at E_FAIL and is not counted, so a caller
      // can compare the returned count with the number of branches.
      continue;
    }
    const std::u16string name(branch.name.begin(), branch.name.end());
    EXPECT_EQ(graph->AddFilter(branch.renderer.Get(), (name + u" renderer").c_str()), S_OK);
    Ref<IEnumPins> pins;
    branch.renderer->EnumPins(pins.Out());
    Ref<IPin> input;
    *input.Out() = NextPin(pins.Get(), PINDIR_INPUT);
    branch.connectResult = graph->ConnectDirect(branch.output.Get(), input.Get(), nullptr);
    if (branch.connectResult == S_OK) {
      ++connected;
    }
  }
  return connected;
}

HRESULT PlayRig::Run() {
  return control->Run();
}
HRESULT PlayRig::Pause() {
  return control->Pause();
}
HRESULT PlayRig::Stop() {
  return control->Stop();
}

// Zero cannot be mistaken for a normal end, as EC_COMPLETE is 1. The graph is not stopped here;
// that is left to the caller or the destructor.
LONG PlayRig::RunToCompletion(std::chrono::milliseconds timeout) {
  EXPECT_EQ(control->Run(), S_OK);
  LONG code = 0;
  if (events->WaitForCompletion(static_cast<LONG>(timeout.count()), &code) != S_OK) {
    return 0;
  }
  return code;
}

int ThreadCount() {
  int count = 0;
  // Linux keeps one directory per thread here, and the iterator leaves out the dot entries, so the
  // count includes the calling thread and nothing else.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

}  // namespace reliability
