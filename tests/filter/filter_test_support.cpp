/*
 * Supplies the filter tests with the loaded filter module, generated movies and helpers for
 * graphs, pins, descriptors and registry values. A global environment sets up a registry for the
 * process and starts COM before the first test; the module is loaded at the first TheModule call
 * and stays loaded. Movies are made with ffmpeg when first needed and then reused from the fixture
 * directory. Many helpers report trouble through an empty, null or negative result, so a test has
 * to check what it gets.
 */
#include "filter_test_support.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "graph/graph_api.h"
#include "platform/quicktime.h"
#include "platform/win32.h"
#include "process_registry.h"
#include "tarvilo/class_ids.h"

namespace filtertest {
namespace {

namespace fs = std::filesystem;

// Every test process gets its own registry file; COM is started once.
class FilterTestEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The directory has to exist before the registry is placed in it.
    fs::create_directories(FixtureDir());
    tarvilo::test::UseProcessRegistry(FixtureDir());
    CoInitialize(nullptr);
  }
  void TearDown() override { CoUninitialize(); }
};

// Runs during static initialization, so the environment is known before the tests start; gtest
// owns and deletes the object.
[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new FilterTestEnvironment);

// On failure the result carries the path but null entry points, and the test is marked as failed.
// The handle is never closed, which keeps the entry points valid until the process ends.
Module LoadModule() {
  Module module;
  module.path = TARVILO_MODULE_PATH;
  // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
  // module's symbols from serving libraries loaded afterwards.
  void* handle = dlopen(module.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ADD_FAILURE() << "cannot load " << module.path << ": " << dlerror();
    return module;
  }
  auto dllMain = reinterpret_cast<DllMainFunction>(dlsym(handle, "DllMain"));
  Dl_info info = {};
  // dladdr finds the image that contains DllMain, and with it the base address used below. The
  // null test must come first.
  if (dllMain == nullptr || dladdr(reinterpret_cast<void*>(dllMain), &info) == 0) {
    ADD_FAILURE() << module.path << " has no DllMain";
    return module;
  }
  // The instance is the module's base address, as the runtime hands it over.
  dllMain(static_cast<HINSTANCE>(info.dli_fbase), DLL_PROCESS_ATTACH, nullptr);
  module.getClassObject =
      reinterpret_cast<DllGetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
  module.canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(handle, "DllCanUnloadNow"));
  module.registerServer =
      reinterpret_cast<DllRegisterServerFunction>(dlsym(handle, "DllRegisterServer"));
  module.unregisterServer =
      reinterpret_cast<DllRegisterServerFunction>(dlsym(handle, "DllUnregisterServer"));
  return module;
}

// A path that cannot be resolved, such as one of a missing file, is returned as given.
std::string ResolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace

const Module& TheModule() {
  // A function-local static is initialized once, even with several threads, so DllMain sees a
  // single process attach.
  static const Module module = LoadModule();
  return module;
}

std::string FixtureDir() {
  return TARVILO_FILTER_FIXTURE_DIR;
}

// The file name alone decides whether a movie is reused: after a change of the arguments, the old
// file must be deleted or the name changed. On failure the path is still returned, though no file
// may be there.
std::string MakeFixture(const std::string& name, const std::string& arguments) {
  const std::string path = FixtureDir() + "/" + name;
  if (fs::exists(path)) {
    return path;
  }
  // Written under a private name and renamed, so that test processes running at once never
  // see half a file.
  const std::string partial = path + ".part" + std::to_string(getpid()) + ".mov";
  const std::string command =
      "ffmpeg -nostdin -v error -y " + arguments + " -f mov '" + partial + "'";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "ffmpeg failed: " << command;
    return path;
  }
  fs::rename(partial, path);
  return path;
}

// Mapping the first input twice gives three tracks in the order video, sound, video, each one
// second long.
std::string VideoSoundVideoMovie() {
  return MakeFixture("video-sound-video.mov",
                     "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=8000 "
                     "-map 0:v -map 1:a -map 0:v -t 1 -c:v mjpeg -c:a pcm_s16be");
}

std::string TextOnlyMovie() {
  const std::string subtitles = FixtureDir() + "/two-lines.srt";
  if (!fs::exists(subtitles)) {
    // The same write-then-rename step as in MakeFixture, since the subtitle file is shared between
    // processes too.
    const std::string partial = subtitles + ".part" + std::to_string(getpid());
    FILE* file = std::fopen(partial.c_str(), "w");
    if (file == nullptr) {
      ADD_FAILURE() << "cannot write " << partial;
      return subtitles;
    }
    std::fputs("1\n00:00:00,000 --> 00:00:01,000\none\n\n2\n00:00:01,000 --> 00:00:02,000\ntwo\n",
               file);
    std::fclose(file);
    fs::rename(partial, subtitles);
  }
  return MakeFixture("text-only.mov", "-i '" + subtitles + "' -c:s mov_text");
}

std::string SingleVideoMovie() {
  return MakeFixture("single-video.mov", "-f lavfi -i testsrc=size=32x32:rate=5 -t 1 -c:v mjpeg");
}

std::u16string Wide(const std::string& utf8) {
  // The length -1 counts the terminator: "ab" gives 3, and the last resize cuts it to 2. A failed
  // conversion gives 0, which is raised to 1 and ends as an empty string.
  const int chars = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::u16string text(static_cast<size_t>(chars > 0 ? chars : 1), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, text.data(), chars);
  text.resize(text.size() - 1);
  return text;
}

std::string Narrow(const char16_t* text) {
  // Same scheme as in Wide, counted in bytes: one U+00E9 needs two bytes and a terminator, so 3 is
  // cut to 2.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(bytes > 0 ? bytes : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), bytes, nullptr, nullptr);
  result.resize(result.size() - 1);
  return result;
}

IGraphBuilder* NewGraph() {
  IGraphBuilder* graph = nullptr;
  return SUCCEEDED(TarviloCreateFilterGraph(&graph)) ? graph : nullptr;
}

// Asks the module's own entry point for the class factory, so no registration is needed. The
// caller owns the returned reference; null stands for any failure on the way.
IBaseFilter* NewSourceFilter() {
  ComPtr<IClassFactory> factory;
  if (TheModule().getClassObject == nullptr ||
      FAILED(
          TheModule().getClassObject(CLSID_TarviloSource, IID_IClassFactory, factory.OutVoid()))) {
    return nullptr;
  }
  IBaseFilter* filter = nullptr;
  if (FAILED(
          factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)))) {
    return nullptr;
  }
  return filter;
}

// An error can come from the interface query or from Load itself; both are passed on unchanged.
HRESULT LoadFile(IBaseFilter* filter, const std::string& path) {
  ComPtr<IFileSourceFilter> source;
  const HRESULT found = filter->QueryInterface(IID_IFileSourceFilter, source.OutVoid());
  if (FAILED(found)) {
    return found;
  }
  const std::u16string name = Wide(path);
  return source->Load(name.c_str(), nullptr);
}

std::vector<std::string> PinNames(IBaseFilter* filter) {
  std::vector<std::string> names;
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Out()))) {
    return names;
  }
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
    PIN_INFO info = {};
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
      names.push_back(Narrow(info.achName));
      if (info.pFilter != nullptr) {
        // QueryPinInfo adds a reference to the filter; leaving it would keep the filter alive
        // after the test.
        info.pFilter->Release();
      }
    }
    pin->Release();
  }
  return names;
}

int OpenDescriptorsTo(const std::string& path) {
  // The links in /proc show resolved paths, so the path is resolved as well before comparing.
  const std::string target = ResolvedPath(path);
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) {
    return -1;
  }
  while (dirent* entry = readdir(folder)) {
    char link[PATH_MAX];
    const std::string name = std::string("/proc/self/fd/") + entry->d_name;
    // readlink writes no terminator, hence the spare byte. Entries that are not links, such as "."
    // and "..", fail here and are skipped.
    const ssize_t length = readlink(name.c_str(), link, sizeof link - 1);
    if (length > 0) {
      link[length] = '\0';
      count += target == link ? 1 : 0;
    }
  }
  closedir(folder);
  return count;
}

bool QuickTimeLoaded() {
  int32_t version = 0;
  // Only the one "uninitialized" answer counts as not loaded; the version itself is ignored.
  return Gestalt(gestaltQuickTime, &version) != qtmlUninitialized;
}

// Null data deletes the value, and the result of that is ignored, so a value that is already
// absent is fine. The key is created if needed. ASSERT_EQ returns from the function on failure, so
// the later calls never see a null key; this requires a void return type.
void SetQuickTimeValue(const char* subKey, const char* name, DWORD type, const void* data,
                       DWORD bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (data == nullptr) {
    RegDeleteValueA(key, name);
  } else {
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), bytes),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

}  // namespace filtertest
