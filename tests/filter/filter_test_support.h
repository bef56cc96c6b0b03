// What the filter's tests share: a private registry per test process, the module loaded the
// way the platform loads it, fixture movies made with the ffmpeg tool, and small COM helpers.
#pragma once

#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/dshow.h"

namespace filtertest {

using tarvilo::ComPtr;

// Tarvilo.ax, loaded once per process with its entry routine run, as the runtime does.
struct Module {
  DllGetClassObjectFunction getClassObject = nullptr;
  DllCanUnloadNowFunction canUnloadNow = nullptr;
  DllRegisterServerFunction registerServer = nullptr;
  DllRegisterServerFunction unregisterServer = nullptr;
  std::string path;
};
const Module& TheModule();

// The folder for this test binary's fixtures (in the build tree).
std::string FixtureDir();
// Makes (once) a fixture with the ffmpeg tool: `arguments` are ffmpeg's input and output
// options; the output is FixtureDir()/name. Fails the test if ffmpeg fails.
std::string MakeFixture(const std::string& name, const std::string& arguments);

// Movies used by several tests.
std::string VideoSoundVideoMovie();  // tracks: video, sound, video
std::string TextOnlyMovie();         // one text track
std::string SingleVideoMovie();      // one video track

std::u16string Wide(const std::string& utf8);
std::string Narrow(const char16_t* text);

// A new filter graph from the graph runtime; null on failure.
IGraphBuilder* NewGraph();
// A new source filter from the module's class factory; null on failure.
IBaseFilter* NewSourceFilter();
HRESULT LoadFile(IBaseFilter* filter, const std::string& path);
// The pins' names, in the filter's order.
std::vector<std::string> PinNames(IBaseFilter* filter);

// How many of this process's open descriptors refer to the file.
int OpenDescriptorsTo(const std::string& path);
// Whether QuickTime is loaded in this process right now (its calls then stop answering
// qtmlUninitialized).
bool QuickTimeLoaded();

// Sets a value under HKEY_LOCAL_MACHINE\Software\QuickTime; removes it when data is empty.
void SetQuickTimeValue(const char* subKey, const char* name, DWORD type, const void* data,
                       DWORD bytes);

}  // namespace filtertest
