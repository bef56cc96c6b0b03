// What programs and tests use to build graphs: the filter graph manager and the built-in
// renderers with a sink of their choice. Linking libtarvilo-graph.so also publishes the
// graph's classes in the process (CLSID_FilterGraph, CLSID_MemoryAllocator,
// CLSID_FilterMapper2, CLSID_SystemClock, CLSID_VideoRenderer, CLSID_AudioRender), so that
// CoCreateInstance finds them.
//
// The filter mapper keeps registered filters under HKEY_CLASSES_ROOT
// "CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance\{filter clsid}": values
// "FriendlyName" (REG_SZ), "CLSID" (REG_SZ), "Merit" (REG_DWORD); one subkey per pin
// "Pins\NNN" (three decimal digits, registration order) with "Name" (REG_SZ), "IsRendered",
// "IsOutput", "AllowedZero", "AllowedMany" (REG_DWORD 0/1); one subkey per media type
// "Pins\NNN\Types\NNN" with "MajorType" and "SubType" (REG_SZ, braced GUIDs).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "graph/sample_sink.h"
#include "platform/dshow.h"

struct VideoRendererOptions {
  // Accepted subtypes. Empty: the six uncompressed ones (YUY2, YV12, RGB24, RGB32, RGB565,
  // RGB555).
  std::vector<GUID> subtypes;
  // Types the input pin proposes itself; an upstream pin tries them before its own.
  std::vector<CMediaType> offeredTypes;
  bool acceptTopDown = true;   // RGB with a negative biHeight
  bool acceptBottomUp = true;  // RGB with a positive biHeight
  // Against the reference clock: a sample is handed to the sink at its start time.
  bool realtime = false;
  // With realtime: a picture that comes later than this past its start time (or past its
  // stop time, when sooner) is dropped (the sink's OnDropped); 0: every picture is shown.
  REFERENCE_TIME dropLaterThan = 0;
  // With realtime: pictures go to the sink this long before their start time, for a sink
  // that prepares a picture ahead and shows it at its time itself; 0: at their time.
  REFERENCE_TIME handOverEarly = 0;
  std::shared_ptr<tarvilo::graph::SampleSink> sink;  // null: discard
  // What the input pin asks of the upstream allocator (GetAllocatorRequirements); all zero:
  // nothing asked.
  ALLOCATOR_PROPERTIES requirements{};
  // Test hooks: the input pin's own allocator grants at most this many bytes a buffer (0: no
  // limit); refuse any allocator but its own in NotifyAllocator.
  LONG allocatorLimitBytes = 0;
  bool ownAllocatorOnly = false;
};

struct AudioRendererOptions {
  bool realtime = false;
  std::shared_ptr<tarvilo::graph::SampleSink> sink;  // null: discard
  // Besides PCM, the compressed sound a source delivers as stored: raw AAC (wave format tag
  // 0x00FF, its AudioSpecificConfig after the WAVEFORMATEX) and AMR ('samr'). For a sink
  // that writes the bytes as they come, or discards them.
  bool acceptCompressed = false;
};

TARVILO_API HRESULT TarviloCreateFilterGraph(IGraphBuilder** graph);
TARVILO_API HRESULT TarviloCreateVideoRenderer(const VideoRendererOptions& options,
                                               IBaseFilter** renderer);
TARVILO_API HRESULT TarviloCreateAudioRenderer(const AudioRendererOptions& options,
                                               IBaseFilter** renderer);
// A reference clock that reads `now` (100-ns units; never going back, at about the rate of
// the system's monotonic time), with the system clock's advises: for a renderer that times
// the graph, such as a sound device.
TARVILO_API HRESULT TarviloCreateClock(std::function<REFERENCE_TIME()> now,
                                       IReferenceClock** clock);
// Publishes the graph's classes in the process; done when the library is loaded, again only
// after TarviloRevokeGraphClasses. A program that calls nothing else of the library calls
// this, so that the linker keeps the library.
TARVILO_API HRESULT TarviloRegisterGraphClasses();
TARVILO_API void TarviloRevokeGraphClasses();
