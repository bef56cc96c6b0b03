// The source filter as a graph sees it: loading, the track walk, the current file, its
// interfaces, and the QuickTime runtime it starts and ends.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "filter_test_support.h"
#include "platform/quicktime.h"
#include "platform/win32.h"
#include "tarvilo/class_ids.h"

namespace filtertest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kQuickTimeKey = "Software\\QuickTime";
constexpr const char* kStandInKey = "Software\\QuickTime\\StandIn";

std::string CurrentFile(IBaseFilter* filter, AM_MEDIA_TYPE* mediaType = nullptr) {
  ComPtr<IFileSourceFilter> source;
  EXPECT_EQ(filter->QueryInterface(IID_IFileSourceFilter, source.OutVoid()), S_OK);
  LPOLESTR name = nullptr;
  EXPECT_EQ(source->GetCurFile(&name, mediaType), S_OK);
  std::string text = name != nullptr ? Narrow(name) : "<null>";
  CoTaskMemFree(name);
  return text;
}

TEST(SourceFilterLoad, PinsFollowTrackOrder) {
  auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(filter.Get(), nullptr);
  ASSERT_EQ(LoadFile(filter.Get(), VideoSoundVideoMovie()), S_OK);
  EXPECT_EQ(PinNames(filter.Get()), (std::vector<std::string>{"Video", "Audio", "Video"}));
  // The two "Video" pins differ in their identifiers, which FindPin resolves.
  for (const char16_t* id : {u"1", u"3"}) {
    ComPtr<IPin> pin;
    ASSERT_EQ(filter->FindPin(id, pin.Out()), S_OK);
    PIN_INFO info = {};
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(Narrow(info.achName), "Video");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    info.pFilter->Release();
  }
}

TEST(SourceFilterLoad, SoundTheAudioPinCannotDeliverLeavesNoPin) {
  const std::string movie =
      MakeFixture("video-ima4-video.mov",
                  "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=8000 "
                  "-map 0:v -map 1:a -map 0:v -t 1 -c:v mjpeg -c:a adpcm_ima_qt");
  // With no converter for 'ima4' the pin is left with data it cannot turn into PCM.
  const char refused[] = "ima4";
  SetQuickTimeValue(kStandInKey, "RefuseFormats", REG_SZ, refused, sizeof refused);
  auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(filter.Get(), nullptr);
  EXPECT_EQ(LoadFile(filter.Get(), movie), S_OK);
  EXPECT_EQ(PinNames(filter.Get()), (std::vector<std::string>{"Video", "Video"}));
  SetQuickTimeValue(kStandInKey, "RefuseFormats", REG_SZ, nullptr, 0);
}

TEST(SourceFilterLoad, MovieWithoutVideoOrSoundGivesNoPinsAndAcceptsTheNextLoad) {
  const std::string textMovie = TextOnlyMovie();
  auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(filter.Get(), nullptr);
  ASSERT_EQ(LoadFile(filter.Get(), textMovie), S_OK);
  EXPECT_TRUE(PinNames(filter.Get()).empty());

  ASSERT_EQ(LoadFile(filter.Get(), SingleVideoMovie()), S_OK);
  EXPECT_EQ(PinNames(filter.Get()), std::vector<std::string>{"Video"});
  // The first movie, which nothing reads any more, was disposed before the second opened.
  EXPECT_EQ(OpenDescriptorsTo(textMovie), 0);
  EXPECT_EQ(CurrentFile(filter.Get()), SingleVideoMovie());
}

TEST(SourceFilterLoad, SecondLoadAfterPinsIsRefusedButStoresTheName) {
  auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(filter.Get(), nullptr);
  ASSERT_EQ(LoadFile(filter.Get(), VideoSoundVideoMovie()), S_OK);
  EXPECT_EQ(LoadFile(filter.Get(), SingleVideoMovie()), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(CurrentFile(filter.Get()), SingleVideoMovie());
  EXPECT_EQ(PinNames(filter.Get()).size(), 3u);
}

TEST(SourceFilterLoad, BadNamesFailCleanly) {
  const std::string notAMovie = FixtureDir() + "/not-a-movie.mov";
  std::ofstream(notAMovie) << "this is plain text, not a movie\n";
  // A movie named as the unpaired surrogate's name would read with a replacement character
  // (U+FFFD) in its place: a conversion that replaced would open it.
  std::filesystem::copy_file(SingleVideoMovie(), FixtureDir() + "/x\xEF\xBF\xBD.mov",
                             std::filesystem::copy_options::overwrite_existing);
  struct Case {
    const char* what;
    std::u16string name;
    bool null;
  };
  const Case cases[] = {
      {"null name", u"", true},
      {"empty name", u"", false},
      {"missing file", Wide(FixtureDir() + "/no-such-movie.mov"), false},
      {"a folder", Wide(FixtureDir()), false},
      {"a text file", Wide(notAMovie), false},
      // No exact form in the ANSI code page: opening a replacement would name another file.
      {"unpaired surrogate", Wide(FixtureDir() + "/x") + u'\xD800' + u".mov", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
    ASSERT_NE(filter.Get(), nullptr);
    ComPtr<IFileSourceFilter> source;
    ASSERT_EQ(filter->QueryInterface(IID_IFileSourceFilter, source.OutVoid()), S_OK);
    EXPECT_EQ(source->Load(c.null ? nullptr : c.name.c_str(), nullptr),
              VFW_E_CANNOT_LOAD_SOURCE_FILTER);
    EXPECT_TRUE(PinNames(filter.Get()).empty());
  }
  EXPECT_FALSE(QuickTimeLoaded());
}

TEST(SourceFilterFile, CurrentFileBeforeLoadIsEmptyAndLeavesTheTypeAlone) {
  auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(filter.Get(), nullptr);
  AM_MEDIA_TYPE type;
  std::memset(&type, 0xA5, sizeof type);
  AM_MEDIA_TYPE untouched;
  std::memcpy(&untouched, &type, sizeof type);
  EXPECT_EQ(CurrentFile(filter.Get(), &type), "");
  EXPECT_EQ(std::memcmp(&type, &untouched, sizeof type), 0);

  // A Load that fails keeps its name; the media type stays untouched with a name too.
  const std::string missing = FixtureDir() + "/missing-ünïcode.mov";
  EXPECT_EQ(LoadFile(filter.Get(), missing), VFW_E_CANNOT_LOAD_SOURCE_FILTER);
  EXPECT_EQ(CurrentFile(filter.Get(), &type), missing);
  EXPECT_EQ(std::memcmp(&type, &untouched, sizeof type), 0);

  ComPtr<IFileSourceFilter> source;
  ASSERT_EQ(filter->QueryInterface(IID_IFileSourceFilter, source.OutVoid()), S_OK);
  EXPECT_EQ(source->GetCurFile(nullptr, nullptr), E_POINTER);
}

TEST(SourceFilterInterfaces, AnswersItsInterfacesAndNamesItsPage) {
  auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(filter.Get(), nullptr);
  struct Case {
    const char* name;
    IID iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"IFileSourceFilter", IID_IFileSourceFilter, S_OK},
      {"IAMFilterMiscFlags", IID_IAMFilterMiscFlags, S_OK},
      {"ISpecifyPropertyPages", IID_ISpecifyPropertyPages, S_OK},
      {"IBaseFilter", IID_IBaseFilter, S_OK},
      {"IMediaFilter", IID_IMediaFilter, S_OK},
      {"IPersist", IID_IPersist, S_OK},
      {"IAMovieSetup", IID_IAMovieSetup, S_OK},
      {"IUnknown", IID_IUnknown, S_OK},
      {"IPin", IID_IPin, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IUnknown> answer;
    EXPECT_EQ(filter->QueryInterface(c.iid, answer.OutVoid()), c.expected);
    EXPECT_EQ(answer.Get() != nullptr, c.expected == S_OK);
    EXPECT_EQ(filter->QueryInterface(c.iid, nullptr), E_POINTER);
  }

  ComPtr<IAMFilterMiscFlags> flags;
  ASSERT_EQ(filter->QueryInterface(IID_IAMFilterMiscFlags, flags.OutVoid()), S_OK);
  EXPECT_EQ(flags->GetMiscFlags(), 2u);

  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, pages.OutVoid()), S_OK);
  CAUUID list = {};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_TarviloPropertyPage);
  CoTaskMemFree(list.pElems);
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);

  // It joins a graph under the name it is given.
  auto graph = ComPtr<IGraphBuilder>::Adopt(NewGraph());
  ASSERT_NE(graph.Get(), nullptr);
  ASSERT_EQ(graph->AddFilter(filter.Get(), u"Movie source"), S_OK);
  FILTER_INFO info = {};
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(Narrow(info.achName), "Movie source");
  EXPECT_NE(info.pGraph, nullptr);
  if (info.pGraph != nullptr) {
    info.pGraph->Release();
  }
  EXPECT_EQ(graph->RemoveFilter(filter.Get()), S_OK);

  // Registration goes through the module, not through the filter.
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(filter->QueryInterface(IID_IAMovieSetup, setup.OutVoid()), S_OK);
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
}

TEST(SourceFilterRuntime, EachFilterEndsOnlyTheStartsItMade) {
  auto playing = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(playing.Get(), nullptr);
  ASSERT_EQ(LoadFile(playing.Get(), VideoSoundVideoMovie()), S_OK);
  ASSERT_TRUE(QuickTimeLoaded());

  // A filter that never loaded ends nothing.
  auto idle = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(idle.Get(), nullptr);
  idle.Reset();
  EXPECT_TRUE(QuickTimeLoaded());

  // One that loaded twice without pins ends its two starts and no more.
  auto retried = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(retried.Get(), nullptr);
  EXPECT_EQ(LoadFile(retried.Get(), TextOnlyMovie()), S_OK);
  EXPECT_EQ(LoadFile(retried.Get(), FixtureDir() + "/no-such-movie.mov"),
            VFW_E_CANNOT_LOAD_SOURCE_FILTER);
  retried.Reset();
  EXPECT_TRUE(QuickTimeLoaded());

  // The last filter's end unloads QuickTime, and its movie's file is closed.
  playing.Reset();
  EXPECT_FALSE(QuickTimeLoaded());
  EXPECT_EQ(OpenDescriptorsTo(VideoSoundVideoMovie()), 0);
}

TEST(SourceFilterRuntime, NoQuickTimeFailsTheLoad) {
  const std::string emptyFolder = FixtureDir() + "/no-quicktime-here";
  fs::create_directories(emptyFolder);
  SetQuickTimeValue(kQuickTimeKey, "InstallDir", REG_SZ, emptyFolder.c_str(),
                    static_cast<DWORD>(emptyFolder.size() + 1));
  {
    auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
    ASSERT_NE(filter.Get(), nullptr);
    EXPECT_EQ(LoadFile(filter.Get(), VideoSoundVideoMovie()), VFW_E_CANNOT_LOAD_SOURCE_FILTER);
    EXPECT_TRUE(PinNames(filter.Get()).empty());
    EXPECT_EQ(CurrentFile(filter.Get()), VideoSoundVideoMovie());
  }
  SetQuickTimeValue(kQuickTimeKey, "InstallDir", REG_SZ, nullptr, 0);
  auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(filter.Get(), nullptr);
  EXPECT_EQ(LoadFile(filter.Get(), VideoSoundVideoMovie()), S_OK);
}

TEST(SourceFilterRuntime, QuickTimeFourOpensNoMovie) {
  const DWORD version4 = 0x04008000;
  SetQuickTimeValue(kStandInKey, "Version", REG_DWORD, &version4, sizeof version4);
  {
    auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
    ASSERT_NE(filter.Get(), nullptr);
    EXPECT_EQ(LoadFile(filter.Get(), VideoSoundVideoMovie()), S_FALSE);
    EXPECT_TRUE(PinNames(filter.Get()).empty());
    EXPECT_EQ(OpenDescriptorsTo(VideoSoundVideoMovie()), 0);
  }
  const DWORD version5 = 0x05008000;
  SetQuickTimeValue(kStandInKey, "Version", REG_DWORD, &version5, sizeof version5);
  {
    auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
    ASSERT_NE(filter.Get(), nullptr);
    EXPECT_EQ(LoadFile(filter.Get(), VideoSoundVideoMovie()), S_OK);
    EXPECT_EQ(PinNames(filter.Get()).size(), 3u);
  }
  SetQuickTimeValue(kStandInKey, "Version", REG_DWORD, nullptr, 0);
}

// A name padded with two-byte characters to the given length in bytes, terminating zero
// included, in its own folder of the fixtures. Long paddings go into subfolders, so that no
// single component passes the file system's limit whatever the length of the build path;
// the last component stays long enough to hold every cut the tests make near 255 bytes.
std::string NameOfAnsiBytes(size_t bytesWithZero, char last) {
  constexpr size_t kFolderBytes = 98;     // 49 two-byte characters a subfolder
  constexpr size_t kLastComponent = 120;  // bytes at least in the file's own name
  std::string name = FixtureDir() + "/names/";
  while (name.size() + 1 + kFolderBytes + 1 + kLastComponent <= bytesWithZero) {
    for (size_t i = 0; i < kFolderBytes / 2; ++i) {
      name += "\xC3\xA9";
    }
    name += '/';
  }
  fs::create_directories(name);
  while (name.size() + 1 + 2 + 5 <= bytesWithZero) {
    name += "\xC3\xA9";  // é: one UTF-16 unit, two ANSI bytes
  }
  while (name.size() + 1 + 5 < bytesWithZero) {
    name += 'a';
  }
  name += last;
  name += ".mov";
  EXPECT_EQ(name.size() + 1, bytesWithZero);
  return name;
}

TEST(SourceFilterNames, NamesAroundTheStr255LimitOpenExactlyTheFileNamed) {
  // 255 bytes with the zero still fit a Str255 whole; 256 do not and go by the full path.
  for (size_t bytes : {254u, 255u, 256u, 300u}) {
    SCOPED_TRACE(bytes);
    const std::string name = NameOfAnsiBytes(bytes, 'x');
    fs::copy_file(VideoSoundVideoMovie(), name, fs::copy_options::overwrite_existing);
    auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
    ASSERT_NE(filter.Get(), nullptr);
    EXPECT_EQ(LoadFile(filter.Get(), name), S_OK);
    EXPECT_EQ(PinNames(filter.Get()).size(), 3u);
    EXPECT_EQ(CurrentFile(filter.Get()), name);
  }
}

TEST(SourceFilterNames, LongNameNeverOpensATruncatedOne) {
  const std::string name = NameOfAnsiBytes(257, 'y');
  fs::remove(name);
  // Movies under the names that a cut-off Str255 would hold.
  for (size_t keep : {253u, 254u, 255u}) {
    fs::copy_file(SingleVideoMovie(), name.substr(0, keep), fs::copy_options::overwrite_existing);
  }
  auto filter = ComPtr<IBaseFilter>::Adopt(NewSourceFilter());
  ASSERT_NE(filter.Get(), nullptr);
  EXPECT_EQ(LoadFile(filter.Get(), name), VFW_E_CANNOT_LOAD_SOURCE_FILTER);
  EXPECT_TRUE(PinNames(filter.Get()).empty());
}

}  // namespace
}  // namespace filtertest
