/*
 * Checks how a filter graph is put together: naming, finding and removing filters, choosing a
 * renderer for a pin, loading a file by its extension, and ranking registered filters by merit.
 * The first two tests build their graph with Rig, while the others create the graph or the filter
 * mapper directly. Small helpers turn COM enumerations into plain names and flags that can be
 * compared. Registrations go through the process's registry and class table, so they reach beyond
 * the graph of a single test.
 */
#include <gtest/gtest.h>

#include <string>

#include "graph_rig.h"

namespace tarvilo::test {
namespace {

// QueryFilterInfo hands out a reference to the graph, which has to be released here or the graph
// would never go away. The failure text differs from the empty name that a filter outside any
// graph reports.
std::u16string NameOf(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info)))
    return u"<failed>";
  if (info.pGraph != nullptr)
    info.pGraph->Release();
  return info.achName;
}

// Keeps the order of the enumeration, and the tests compare whole lists, so they check the order
// of the filters as well as their names. A failed enumeration looks like an empty graph.
std::vector<std::u16string> FilterNames(IGraphBuilder* graph) {
  std::vector<std::u16string> names;
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters)))
    return names;
  IBaseFilter* filter = nullptr;
  ULONG fetched = 0;
  while (filters->Next(1, &filter, &fetched) == S_OK) {
    names.push_back(NameOf(filter));
    filter->Release();
  }
  filters->Release();
  return names;
}

// ConnectedTo fails on an unconnected pin, so failure is read as "no"; on success the peer comes
// with a reference that must be dropped.
bool IsConnected(IPin* pin) {
  IPin* peer = nullptr;
  if (FAILED(pin->ConnectedTo(&peer)))
    return false;
  peer->Release();
  return true;
}

TEST(GraphBuilding, FiltersByNameAndRemoval) {
  // Rig adds both renderers as "Renderer"; the graph makes the second name unique by appending a
  // number.
  Rig rig({StreamConfig{}, StreamConfig{}});
  EXPECT_EQ(FilterNames(rig.graph),
            (std::vector<std::u16string>{u"Source", u"Renderer", u"Renderer 0001"}));
  IBaseFilter* found = nullptr;
  ASSERT_EQ(rig.graph->FindFilterByName(u"Renderer 0001", &found), S_OK);
  EXPECT_EQ(found, rig.renderers[1]);
  found->Release();
  // Names are matched with case, unlike the file extensions further down.
  EXPECT_EQ(rig.graph->FindFilterByName(u"renderer", &found), VFW_E_NOT_FOUND);
  EXPECT_EQ(rig.graph->AddFilter(rig.source, u"Again"), E_INVALIDARG);

  FILTER_INFO info{};
  ASSERT_EQ(rig.source->QueryFilterInfo(&info), S_OK);
  EXPECT_NE(info.pGraph, nullptr);
  info.pGraph->Release();

  // Removing a filter breaks its connections and takes it out of the graph.
  ASSERT_TRUE(IsConnected(rig.Stream(1)));
  ASSERT_EQ(rig.graph->RemoveFilter(rig.renderers[1]), S_OK);
  EXPECT_FALSE(IsConnected(rig.Stream(1)));
  EXPECT_FALSE(IsConnected(rig.RendererPin(1)));
  // The rig still holds its own reference, so the removed renderer is alive and can be asked for
  // its name, now empty.
  EXPECT_EQ(NameOf(rig.renderers[1]), u"");
  EXPECT_EQ(rig.graph->RemoveFilter(rig.renderers[1]), VFW_E_NOT_FOUND);
  EXPECT_EQ(FilterNames(rig.graph), (std::vector<std::u16string>{u"Source", u"Renderer"}));
}

TEST(GraphBuilding, RenderUsesAFilterInTheGraphFirstThenRegisteredOnes) {
  StreamConfig audio;
  audio.audio = true;
  // The last argument leaves the pins unconnected, so that Render has to find the renderers by
  // itself.
  Rig rig({StreamConfig{}, audio}, {}, false);
  ASSERT_EQ(rig.graph->Render(rig.Stream(0)), S_OK);
  EXPECT_TRUE(IsConnected(rig.RendererPin(0)));
  EXPECT_EQ(rig.sinks[0]->Connections(), 1);
  EXPECT_EQ(rig.graph->Render(rig.Stream(0)), VFW_E_ALREADY_CONNECTED);

  // The audio renderer in the graph is taken too; a third pin gets a registered renderer.
  ASSERT_EQ(rig.graph->Render(rig.Stream(1)), S_OK);
  EXPECT_EQ(rig.sinks[1]->Connections(), 1);
  TestStream* extra = rig.source->AddStream({}, u"Video");
  // Both of the rig's renderers are connected by now, so the graph has to create a registered one
  // and add it under its registered name.
  ASSERT_EQ(rig.graph->Render(extra), S_OK);
  IBaseFilter* added = nullptr;
  ASSERT_EQ(rig.graph->FindFilterByName(u"Video Renderer", &added), S_OK);
  IPin* peer = nullptr;
  ASSERT_EQ(extra->ConnectedTo(&peer), S_OK);
  // PinOf returns a borrowed pointer, so only `peer` and `added` are released.
  EXPECT_EQ(peer, PinOf(added, 0));
  peer->Release();
  added->Release();
  // Only to renderers already in the graph: none is free any more.
  TestStream* unrendered = rig.source->AddStream({}, u"Video");
  IFilterGraph2* graph2 = nullptr;
  ASSERT_EQ(rig.graph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2)), S_OK);
  EXPECT_EQ(graph2->RenderEx(unrendered, 1, nullptr), VFW_E_CANNOT_RENDER);
  graph2->Release();
  delete unrendered;

  ASSERT_EQ(rig.control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);  // four renderers finish
  EXPECT_EQ(code, EC_COMPLETE);
}

TEST(GraphBuilding, RenderFileFindsTheSourceByExtension) {
  // The test source, published in the process, and registered for ".tstmov".
  IClassFactory* factory = nullptr;
  ASSERT_EQ(AMovieDllGetClassObject(CLSID_TestSource, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)),
            S_OK);
  DWORD cookie = 0;
  // Publishing the factory lets the graph create the source by its CLSID without a module to load.
  // The cookie is needed at the end to withdraw it again.
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestSource, factory, CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  factory->Release();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Media Type\\Extensions\\.tstmov", &key),
            ERROR_SUCCESS);
  OLECHAR text[40];
  StringFromGUID2(CLSID_TestSource, text, 40);
  // The size is in bytes and includes the terminator: a GUID in braces has 38 characters, so 39
  // units of 2 bytes make 78.
  ASSERT_EQ(RegSetValueExW(key, u"Source Filter", 0, REG_SZ, reinterpret_cast<BYTE*>(text),
                           39 * sizeof(OLECHAR)),
            ERROR_SUCCESS);
  RegCloseKey(key);

  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(TarviloCreateFilterGraph(&graph), S_OK);
  // The counter is static and shared by all sources in the process, so only its growth is checked.
  const int loadsBefore = TestSource::loads;
  EXPECT_EQ(graph->RenderFile(u"/media/clip.TSTMOV", nullptr), S_OK);  // keys ignore case
  EXPECT_EQ(TestSource::loads, loadsBefore + 1);
  EXPECT_EQ(FilterNames(graph), (std::vector<std::u16string>{
                                    u"/media/clip.TSTMOV", u"Video Renderer", u"Audio Renderer"}));
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  IMediaEventEx* events = nullptr;
  graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  control->Stop();

  // In turn: an extension nobody registered, no dot at all, a dot in the folder name only, and an
  // empty extension. The third would go wrong if the last dot of the whole path were taken.
  for (const char16_t* file : {u"/media/clip.unknownext", u"/media/no_extension",
                               u"/media.dir/file", u"/media/ends_with_dot."}) {
    EXPECT_EQ(graph->RenderFile(file, nullptr), VFW_E_UNKNOWN_FILE_TYPE);
  }
  EXPECT_EQ(graph->RenderFile(nullptr, nullptr), E_POINTER);
  events->Release();
  control->Release();
  graph->Release();
  CoRevokeClassObject(cookie);
}

TEST(GraphBuilding, FilterMapperOrdersByMeritAndForgets) {
  IFilterMapper2* mapper = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             reinterpret_cast<void**>(&mapper)),
            S_OK);
  const CLSID low = {0x11111111, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
  const CLSID high = {0x22222222, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
  const AMOVIESETUP_MEDIATYPE yuy2[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
  const AMOVIESETUP_PIN input[] = {
      {u"In", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, yuy2}};
  // The lower merit is registered first, so the expected order cannot come from the order of
  // registration.
  for (auto [clsid, merit, name] :
       {std::tuple{low, DWORD{0x500000}, u"Low"}, std::tuple{high, DWORD{0x700000}, u"High"}}) {
    REGFILTER2 data{};
    data.dwVersion = 1;
    data.dwMerit = merit;
    data.cPins = 1;
    data.rgPins = input;
    ASSERT_EQ(mapper->RegisterFilter(clsid, name, nullptr, nullptr, nullptr, &data), S_OK);
  }
  // Lists the filters that accept the given type on an input pin, in the mapper's order. The count
  // of 1 stands for one pair of major type and subtype, not for one GUID. The merit floor of
  // 0x400000 lies below both test filters, at 0x500000 and 0x700000, so neither is left out for
  // its merit.
  auto matching = [&](const GUID& major, const GUID& sub) {
    std::vector<std::u16string> names;
    const GUID types[2] = {major, sub};
    IEnumMoniker* monikers = nullptr;
    if (FAILED(mapper->EnumMatchingFilters(&monikers, 0, FALSE, 0x400000, TRUE, 1, types, nullptr,
                                           nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr))) {
      return names;
    }
    IMoniker* moniker = nullptr;
    ULONG fetched = 0;
    while (monikers->Next(1, &moniker, &fetched) == S_OK) {
      LPOLESTR name = nullptr;
      moniker->GetDisplayName(nullptr, nullptr, &name);
      names.emplace_back(name);
      CoTaskMemFree(name);
      moniker->Release();
    }
    monikers->Release();
    return names;
  };
  EXPECT_EQ(matching(MEDIATYPE_Video, MEDIASUBTYPE_YUY2),
            (std::vector<std::u16string>{u"Video Renderer", u"High", u"Low"}));
  EXPECT_EQ(matching(MEDIATYPE_Video, GUID_NULL),  // a wildcard matches any subtype
            (std::vector<std::u16string>{u"Video Renderer", u"High", u"Low"}));
  // High and Low were registered for YUY2 alone, so another subtype leaves just the renderer.
  EXPECT_EQ(matching(MEDIATYPE_Video, MEDIASUBTYPE_RGB32),
            (std::vector<std::u16string>{u"Video Renderer"}));
  EXPECT_EQ(matching(MEDIATYPE_Audio, MEDIASUBTYPE_PCM),
            (std::vector<std::u16string>{u"Audio Renderer"}));

  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, high), S_OK);
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, high),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(matching(MEDIATYPE_Video, MEDIASUBTYPE_YUY2),
            (std::vector<std::u16string>{u"Video Renderer", u"Low"}));
  REGFILTER2 bad{};
  bad.dwVersion = 1;
  // The array holds a single pin, so the count must be refused before the pins are read, or the
  // read would run past its end.
  bad.cPins = 1000;
  bad.rgPins = input;
  EXPECT_EQ(mapper->RegisterFilter(low, u"Bad", nullptr, nullptr, nullptr, &bad), E_INVALIDARG);
  EXPECT_EQ(mapper->RegisterFilter(low, u"Bad", nullptr, nullptr, u"a\\b", &bad), E_INVALIDARG);
  mapper->Release();
}

}  // namespace
}  // namespace tarvilo::test
