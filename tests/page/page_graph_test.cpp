// Apply for a filter in a real graph: every video pin is connected anew with the new
// choice, the graph's converters go, sound pins stay as they are; a graph that cannot be
// changed gets the message and the choice is stored all the same.
#include <gtest/gtest.h>

#include "graph/graph_api.h"
#include "page_test_support.h"
#include "tarvilo/class_ids.h"

namespace pagetest {
namespace {

using filtertest::LoadFile;
using filtertest::NewGraph;
using filtertest::NewSourceFilter;

// One second of a sine tone at 8000 Hz, stored as 16-bit big-endian PCM, so the movie has a sound
// track and no video.
std::string SoundOnlyMovie() {
  return filtertest::MakeFixture("sound-only.mov", "-f lavfi -i sine=r=8000 -t 1 -c:a pcm_s16be");
}

// The caller owns the returned reference and wraps it with Adopt. Pins that do not match are
// released on the way; null means that none did or that the pins could not be listed.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Out())))
    return nullptr;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
    PIN_DIRECTION direction{};
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
      return pin;
    pin->Release();
  }
  return nullptr;
}

// The subtype a pin is connected with; GUID_NULL when it is not connected.
GUID ConnectedSubtype(IPin* pin) {
  AM_MEDIA_TYPE type{};
  if (FAILED(pin->ConnectionMediaType(&type)))
    return GUID_NULL;
  // ConnectionMediaType fills in a copy that the caller must clean up: the format block and, if
  // set, the object in pUnk. The subtype lies in the structure itself, so it can still be read
  // afterwards.
  CoTaskMemFree(type.pbFormat);
  if (type.pUnk != nullptr)
    type.pUnk->Release();
  return type.subtype;
}

// Only the presence counts; the reference that the search returns is dropped with the ComPtr.
bool HasFilterNamed(IGraphBuilder* graph, const char16_t* name) {
  ComPtr<IBaseFilter> found;
  return SUCCEEDED(graph->FindFilterByName(name, found.Out()));
}

// A source filter on a movie in a graph, with renderers to connect its pins to.
class GraphRig {
 public:
  explicit GraphRig(const std::string& movie) {
    *graph.Out() = NewGraph();
    *source.Out() = NewSourceFilter();
    if (graph.Get() == nullptr || source.Get() == nullptr) {
      ADD_FAILURE() << "no graph or no filter";
      // A constructor cannot use the fatal ASSERT macros, so it records the failure and returns
      // before touching a null pointer.
      return;
    }
    EXPECT_EQ(graph->AddFilter(source.Get(), u"source"), S_OK);
    EXPECT_EQ(LoadFile(source.Get(), movie), S_OK);
  }

  // The filter's pin with this 1-based index.
  IPin* Pin(int index) {
    // The pin's id is its index in decimal, so index 3 asks for "3". The caller receives a counted
    // reference and adopts it.
    IPin* pin = nullptr;
    const std::u16string id = filtertest::Wide(std::to_string(index));
    EXPECT_EQ(source->FindPin(id.c_str(), &pin), S_OK);
    return pin;
  }

  // A video renderer that takes YUY2 and RGB32 only, so the pin's first choice is YUY2.
  HRESULT ConnectVideo(IPin* pin, const char16_t* name) {
    VideoRendererOptions options;
    // RGB32 is the one type left in common once YUY2 is switched off on the page, which makes a
    // new connection visible in the subtype.
    options.subtypes = {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB32};
    return ConnectTo(pin, name, [&](IBaseFilter** renderer) {
      return TarviloCreateVideoRenderer(options, renderer);
    });
  }

  HRESULT ConnectSound(IPin* pin) {
    return ConnectTo(pin, u"sound", [](IBaseFilter** renderer) {
      return TarviloCreateAudioRenderer(AudioRendererOptions{}, renderer);
    });
  }

  // Filters under the converters' names, as graph building might have left them.
  void AddConverters() {
    // These are ordinary video renderers that accept no real subtype and are never connected.
    // Tests look them up by these names afterwards.
    for (const char16_t* name : {u"Color Space Converter", u"AVI Decompressor"}) {
      VideoRendererOptions options;
      options.subtypes = {GUID_NULL};  // takes nothing
      ComPtr<IBaseFilter> converter;
      ASSERT_EQ(TarviloCreateVideoRenderer(options, converter.Out()), S_OK);
      ASSERT_EQ(graph->AddFilter(converter.Get(), name), S_OK);
    }
  }

  // The page for this filter in a frame, driven by the steps.
  UiScriptLog OpenPage(const std::vector<UiStep>& steps) {
    // Scripted runs the lambda before it returns its log, so the raw pointer in the array stays
    // valid for as long as the frame is open.
    ComPtr<IUnknown> object;
    EXPECT_EQ(source->QueryInterface(IID_IUnknown, object.OutVoid()), S_OK);
    IUnknown* objects[] = {object.Get()};
    return Scripted(steps, [&] {
      EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"source", 1, objects, 1,
                                       &CLSID_TarviloPropertyPage, 0, 0, nullptr),
                S_OK);
    });
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> source;

 private:
  template <typename Make>
  HRESULT ConnectTo(IPin* pin, const char16_t* name, Make make) {
    ComPtr<IBaseFilter> renderer;
    HRESULT hr = make(renderer.Out());
    if (FAILED(hr))
      return hr;
    // The renderer joins the graph before the pins are connected, and the graph keeps it after the
    // local reference goes.
    hr = graph->AddFilter(renderer.Get(), name);
    if (FAILED(hr))
      return hr;
    auto input = ComPtr<IPin>::Adopt(FirstPin(renderer.Get(), PINDIR_INPUT));
    // ConnectDirect puts no other filter in between, so the subtype is settled by these two pins
    // alone.
    return graph->ConnectDirect(pin, input.Get(), nullptr);
  }
};

const char* const kReconnectFailed = "Failed to reconnect the pin.";

void ExpectReconnectMessages(const UiScriptLog& log, size_t count) {
  // A fatal failure leaves only this helper; the calling test continues with its own checks.
  ASSERT_EQ(log.messages.size(), count);
  for (const UiMessageRecord& message : log.messages) {
    EXPECT_EQ(message.text, kReconnectFailed);
    EXPECT_EQ(message.caption, "Error");
    EXPECT_EQ(message.type, MB_ICONERROR);
    EXPECT_EQ(message.owner, nullptr);
  }
}

class PageInGraph : public PageTest {};

TEST_F(PageInGraph, StoppedGraphReconnectsWithTheNewChoiceAndDropsConverters) {
  GraphRig rig(filtertest::SingleVideoMovie());
  auto video = ComPtr<IPin>::Adopt(rig.Pin(1));
  ASSERT_EQ(rig.ConnectVideo(video.Get(), u"video"), S_OK);
  // Without this check, finding RGB32 at the end would not prove that the page changed anything.
  ASSERT_EQ(ConnectedSubtype(video.Get()), MEDIASUBTYPE_YUY2);
  rig.AddConverters();

  const UiScriptLog log = rig.OpenPage({Click(1002), kOk});  // YUY2 off
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(StoredText(), Lines({"YV12", "RGB32", "RGB24", "RGB565", "RGB555"}));
  EXPECT_EQ(ConnectedSubtype(video.Get()), MEDIASUBTYPE_RGB32);
  EXPECT_FALSE(HasFilterNamed(rig.graph.Get(), u"Color Space Converter"));
  EXPECT_FALSE(HasFilterNamed(rig.graph.Get(), u"AVI Decompressor"));
  EXPECT_TRUE(HasFilterNamed(rig.graph.Get(), u"video")) << "the renderer stays";
}

// The movie's pins are video, sound and video in that order, so the sound pin lies between two
// that must be reconnected.
TEST_F(PageInGraph, EveryVideoPinIsReconnectedAndSoundIsLeftAlone) {
  GraphRig rig(filtertest::VideoSoundVideoMovie());
  auto first = ComPtr<IPin>::Adopt(rig.Pin(1));
  auto sound = ComPtr<IPin>::Adopt(rig.Pin(2));
  auto second = ComPtr<IPin>::Adopt(rig.Pin(3));
  ASSERT_EQ(rig.ConnectVideo(first.Get(), u"video 1"), S_OK);
  ASSERT_EQ(rig.ConnectSound(sound.Get()), S_OK);
  ASSERT_EQ(rig.ConnectVideo(second.Get(), u"video 2"), S_OK);
  // Holding this reference also keeps the peer's address from being reused, so the pointer
  // comparison below means the same pin.
  ComPtr<IPin> soundPeer;
  ASSERT_EQ(sound->ConnectedTo(soundPeer.Out()), S_OK);
  const GUID soundType = ConnectedSubtype(sound.Get());

  const UiScriptLog log = rig.OpenPage({Click(1002), kOk});
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(ConnectedSubtype(first.Get()), MEDIASUBTYPE_RGB32);
  EXPECT_EQ(ConnectedSubtype(second.Get()), MEDIASUBTYPE_RGB32);
  ComPtr<IPin> soundPeerAfter;
  ASSERT_EQ(sound->ConnectedTo(soundPeerAfter.Out()), S_OK);
  EXPECT_EQ(soundPeerAfter.Get(), soundPeer.Get());
  EXPECT_EQ(ConnectedSubtype(sound.Get()), soundType);
}

TEST_F(PageInGraph, RunningGraphShowsTheMessageAndStoresTheChoice) {
  GraphRig rig(filtertest::SingleVideoMovie());
  auto video = ComPtr<IPin>::Adopt(rig.Pin(1));
  ASSERT_EQ(rig.ConnectVideo(video.Get(), u"video"), S_OK);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(rig.graph->QueryInterface(IID_IMediaControl, control.OutVoid()), S_OK);
  // The graph has to be running before the page opens, because that is what makes the reconnection
  // fail.
  ASSERT_TRUE(SUCCEEDED(control->Run()));

  // Apply makes the one attempt and Cancel only closes the frame, so exactly one message is
  // expected. The choice stored by Apply survives the Cancel.
  const UiScriptLog log = rig.OpenPage({Click(1002), kApply, kCancel});
  ExpectReconnectMessages(log, 1);
  EXPECT_EQ(StoredText(), Lines({"YV12", "RGB32", "RGB24", "RGB565", "RGB555"}));
  EXPECT_EQ(ConnectedSubtype(video.Get()), MEDIASUBTYPE_YUY2) << "the graph is left as it was";
  EXPECT_TRUE(SUCCEEDED(control->Stop()));
}

TEST_F(PageInGraph, UnconnectedVideoPinShowsTheMessage) {
  GraphRig rig(filtertest::VideoSoundVideoMovie());
  auto first = ComPtr<IPin>::Adopt(rig.Pin(1));
  // The second video pin is left without a renderer on purpose, so there is no peer to connect it
  // to again.
  auto second = ComPtr<IPin>::Adopt(rig.Pin(3));
  ASSERT_EQ(rig.ConnectVideo(first.Get(), u"video 1"), S_OK);

  const UiScriptLog log = rig.OpenPage({Click(1002), kOk});
  ExpectReconnectMessages(log, 1);  // for the second video pin only
  EXPECT_EQ(StoredText(), Lines({"YV12", "RGB32", "RGB24", "RGB565", "RGB555"}));
  // The failure on one pin does not undo the other: the first has moved to RGB32, while the second
  // still has no connection.
  EXPECT_EQ(ConnectedSubtype(first.Get()), MEDIASUBTYPE_RGB32);
  EXPECT_EQ(ConnectedSubtype(second.Get()), GUID_NULL);
}

// With no video pin there is nothing to reconnect and so nothing to fail: no message appears, the
// choice is stored, and the sound pin keeps its peer.
TEST_F(PageInGraph, FilterWithoutVideoPinReconnectsNothing) {
  GraphRig rig(SoundOnlyMovie());
  auto sound = ComPtr<IPin>::Adopt(rig.Pin(1));
  ASSERT_EQ(rig.ConnectSound(sound.Get()), S_OK);
  ComPtr<IPin> peer;
  ASSERT_EQ(sound->ConnectedTo(peer.Out()), S_OK);

  const UiScriptLog log = rig.OpenPage({Click(1002), kOk});
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(StoredText(), Lines({"YV12", "RGB32", "RGB24", "RGB565", "RGB555"}));
  ComPtr<IPin> peerAfter;
  ASSERT_EQ(sound->ConnectedTo(peerAfter.Out()), S_OK);
  EXPECT_EQ(peerAfter.Get(), peer.Get());
}

}  // namespace
}  // namespace pagetest
