/*
 * Checks how two pins agree on a media type and when the graph refuses to connect, disconnect or
 * reconnect them. Most tests build a Rig with its pins left unconnected, connect them through the
 * graph, and then compare what the source pin, the renderer pin and the sink report. Failed
 * attempts must leave both ends free. The audio test asks a renderer's pin directly, without a
 * graph.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "graph_rig.h"

namespace tarvilo::test {
namespace {

// Gives GUID_NULL for an unconnected pin. ConnectionMediaType fills in a type whose format block
// the caller owns, so the subtype is copied out before the block is freed.
GUID ConnectedSubtype(IPin* pin) {
  AM_MEDIA_TYPE type{};
  if (FAILED(pin->ConnectionMediaType(&type)))
    return GUID_NULL;
  GUID subtype = type.subtype;
  FreeMediaType(type);
  return subtype;
}

// The null type passed to ConnectDirect leaves the choice to the pins. In the third row the
// renderer offers RGB32, the source refuses it, and the source's own first type, YUY2, wins. In
// the last row the renderer offers nothing and refuses YUY2, so the source goes on to RGB32.
TEST(Connection, TypeAgreementTriesThePeersTypesFirst) {
  struct Case {
    const char* what;
    std::vector<CMediaType> rendererOffers;
    std::vector<GUID> rendererAccepts;  // empty: the six
    std::vector<GUID> sourceRefuses;
    GUID expected;
  } cases[] = {
      {"peer's type first", {VideoTypeOf(MEDIASUBTYPE_RGB32)}, {}, {}, MEDIASUBTYPE_RGB32},
      {"own types when the peer offers none", {}, {}, {}, MEDIASUBTYPE_YUY2},
      {"own types when the peer's are refused",
       {VideoTypeOf(MEDIASUBTYPE_RGB32)},
       {},
       {MEDIASUBTYPE_RGB32},
       MEDIASUBTYPE_YUY2},
      {"the first own type the peer accepts", {}, {MEDIASUBTYPE_RGB32}, {}, MEDIASUBTYPE_RGB32},
  };
  for (const Case& c : cases) {
    StreamConfig stream;
    stream.refused = c.sourceRefuses;
    VideoRendererOptions options;
    options.offeredTypes = c.rendererOffers;
    options.subtypes = c.rendererAccepts;
    Rig rig({stream}, options, false);
    ASSERT_EQ(rig.graph->ConnectDirect(rig.Stream(0), rig.RendererPin(0), nullptr), S_OK) << c.what;
    // Both pins and the sink must hold the same answer; a type stored at one end alone would leave
    // the other reading the samples wrongly.
    EXPECT_EQ(ConnectedSubtype(rig.Stream(0)), c.expected) << c.what;
    EXPECT_EQ(ConnectedSubtype(rig.RendererPin(0)), c.expected) << c.what;
    EXPECT_EQ(rig.sinks[0]->ConnectedSubtype(), c.expected) << c.what;
  }
}

// When every candidate type fails, neither pin may keep its peer and the sink must not have been
// told of a connection.
TEST(Connection, RefusedTypesLeaveBothPinsUnconnected) {
  struct Case {
    const char* what;
    VideoRendererOptions options;
  } cases[] = {
      {"no common subtype", {.subtypes = {MEDIASUBTYPE_RGB565}}},
      {"top-down RGB refused", {.subtypes = {MEDIASUBTYPE_RGB32}, .acceptTopDown = false}},
  };
  for (const Case& c : cases) {
    Rig rig({StreamConfig{}}, c.options, false);
    EXPECT_EQ(rig.graph->ConnectDirect(rig.Stream(0), rig.RendererPin(0), nullptr),
              VFW_E_NO_ACCEPTABLE_TYPES)
        << c.what;
    IPin* peer = nullptr;
    EXPECT_EQ(rig.Stream(0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED) << c.what;
    EXPECT_EQ(rig.RendererPin(0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED) << c.what;
    EXPECT_EQ(rig.sinks[0]->Connections(), 0) << c.what;
  }
}

// What the audio renderer takes: PCM always; raw AAC (with its two configuration bytes) and
// AMR only when asked to, for a sink that writes them as they come.
TEST(Connection, AudioRendererTakesCompressedSoundOnlyWhenAsked) {
  // Builds a wave format with extraBytes behind the header. The whole block is zeroed first, so
  // those bytes are defined, and cbSize announces how many there are.
  auto audioType = [](const GUID& subtype, WORD tag, WORD extraBytes) {
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    BYTE* block = type.AllocFormatBuffer(sizeof(WAVEFORMATEX) + extraBytes);
    std::memset(block, 0, sizeof(WAVEFORMATEX) + extraBytes);
    WAVEFORMATEX wave{};
    wave.wFormatTag = tag;
    wave.nChannels = 2;
    wave.nSamplesPerSec = 44100;
    wave.wBitsPerSample = 16;
    wave.cbSize = extraBytes;
    std::memcpy(block, &wave, sizeof wave);
    return type;
  };
  const GUID aac = WaveFormatSubtype(WAVE_FORMAT_RAW_AAC1);
  // The AMR row carries a format tag of 0, so the subtype is what identifies it.
  const GUID amr = FourCCSubtype(MAKEFOURCC('s', 'a', 'm', 'r'));
  struct Case {
    const char* what;
    CMediaType type;
    // S_FALSE is the refusal and also a success code, so results are compared exactly and not with
    // SUCCEEDED.
    HRESULT plain, compressed;  // QueryAccept without and with acceptCompressed
  } cases[] = {
      {"PCM", audioType(MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 0), S_OK, S_OK},
      {"raw AAC", audioType(aac, WAVE_FORMAT_RAW_AAC1, 2), S_FALSE, S_OK},
      {"raw AAC without its configuration", audioType(aac, WAVE_FORMAT_RAW_AAC1, 0), S_FALSE,
       S_FALSE},
      {"AMR", audioType(amr, 0, 0), S_FALSE, S_OK},
      {"another compressed format", audioType(WaveFormatSubtype(0x0055), 0x0055, 0), S_FALSE,
       S_FALSE},
      {"video", VideoTypeOf(MEDIASUBTYPE_YUY2), S_FALSE, S_FALSE},
  };
  // The option is fixed when a renderer is created, so each setting gets a renderer of its own.
  for (bool acceptCompressed : {false, true}) {
    AudioRendererOptions options;
    options.acceptCompressed = acceptCompressed;
    IBaseFilter* renderer = nullptr;
    ASSERT_EQ(TarviloCreateAudioRenderer(options, &renderer), S_OK);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (acceptCompressed ? ", compressed taken" : ""));
      EXPECT_EQ(PinOf(renderer, 0)->QueryAccept(&c.type),
                acceptCompressed ? c.compressed : c.plain);
    }
    renderer->Release();
  }
}

// Walks one rig through its states in order; later steps depend on the connections and the stopped
// state that earlier ones leave.
TEST(Connection, FullTypesQueryAcceptAndStateRules) {
  Rig rig({StreamConfig{}}, {}, false);
  CMediaType rgb24 = VideoTypeOf(MEDIASUBTYPE_RGB24);
  // A full type is taken or refused as it stands. There is no fallback to the other types, hence a
  // different error from a failed search.
  EXPECT_EQ(rig.graph->ConnectDirect(rig.Stream(0), rig.RendererPin(0), &rgb24),
            VFW_E_TYPE_NOT_ACCEPTED);  // the source does not offer RGB24
  EXPECT_EQ(rig.Stream(0)->QueryAccept(&rgb24), S_FALSE);
  CMediaType rgb32 = VideoTypeOf(MEDIASUBTYPE_RGB32);
  EXPECT_EQ(rig.Stream(0)->QueryAccept(&rgb32), S_OK);
  // The output pin has to come first; the graph does not swap the two.
  EXPECT_EQ(rig.graph->ConnectDirect(rig.RendererPin(0), rig.Stream(0), nullptr),
            VFW_E_INVALID_DIRECTION);

  // Left to themselves the pins would settle on YUY2, so finding RGB32 shows that the given type
  // decided.
  ASSERT_EQ(rig.graph->ConnectDirect(rig.Stream(0), rig.RendererPin(0), &rgb32), S_OK);
  EXPECT_EQ(ConnectedSubtype(rig.Stream(0)), MEDIASUBTYPE_RGB32);
  EXPECT_EQ(rig.graph->ConnectDirect(rig.Stream(0), rig.RendererPin(0), nullptr),
            VFW_E_ALREADY_CONNECTED);

  ASSERT_EQ(rig.control->Pause(), S_OK);
  // A paused graph counts as running here: neither the graph nor the pin itself will break the
  // connection.
  EXPECT_EQ(rig.graph->Disconnect(rig.Stream(0)), VFW_E_NOT_STOPPED);
  EXPECT_EQ(rig.Stream(0)->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(rig.control->Stop(), S_OK);
  EXPECT_EQ(rig.graph->Disconnect(rig.Stream(0)), S_OK);
  // Disconnect frees just the pin it is given, so each end needs its own call. The renderer's pin
  // still had a connection to break after the source's was gone.
  EXPECT_EQ(rig.graph->Disconnect(rig.RendererPin(0)), S_OK);
  EXPECT_EQ(rig.graph->Disconnect(rig.RendererPin(0)), S_FALSE);  // nothing to break

  // Reconnecting agrees on a type again; refused while the graph is not stopped.
  ASSERT_EQ(rig.graph->ConnectDirect(rig.Stream(0), rig.RendererPin(0), &rgb32), S_OK);
  IFilterGraph2* graph2 = nullptr;
  ASSERT_EQ(rig.graph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2)), S_OK);
  // The null type starts the agreement afresh instead of keeping RGB32. Either end may be named;
  // here it is the renderer's.
  ASSERT_EQ(graph2->ReconnectEx(rig.RendererPin(0), nullptr), S_OK);
  EXPECT_EQ(ConnectedSubtype(rig.Stream(0)), MEDIASUBTYPE_YUY2);  // the source's first type
  // Two connections with RGB32 and the reconnection with YUY2 make three; the refused attempts
  // above were not counted.
  EXPECT_EQ(rig.sinks[0]->Connections(), 3);
  ASSERT_EQ(rig.control->Pause(), S_OK);
  EXPECT_EQ(graph2->Reconnect(rig.Stream(0)), VFW_E_NOT_STOPPED);
  ASSERT_EQ(rig.control->Stop(), S_OK);
  graph2->Release();
  EXPECT_TRUE(SUCCEEDED(rig.graph->Disconnect(rig.Stream(0))));
  EXPECT_TRUE(SUCCEEDED(rig.graph->Disconnect(rig.RendererPin(0))));
  // Both ends are free by now, so there is no peer to connect to again.
  EXPECT_EQ(rig.graph->Reconnect(rig.Stream(0)), VFW_E_NOT_CONNECTED);

  // A pin of a filter outside the graph.
  TestSource* stranger = TestSource::Create();
  // This source is never added to the graph. The renderer's pin is free and the graph stopped, so
  // membership is what the refusal turns on.
  stranger->AddStream({}, u"Video");
  EXPECT_EQ(rig.graph->ConnectDirect(stranger->Stream(0), rig.RendererPin(0), nullptr),
            VFW_E_NOT_IN_GRAPH);
  stranger->Release();
}

}  // namespace
}  // namespace tarvilo::test
