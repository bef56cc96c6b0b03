// libtarvilo-live.so: the renderers that play to the machine's own devices, through SDL2.
// Programs that only write files never load it, nor SDL.
//
// The sound device renderer plays PCM (8, 16, 24 or 32 bits a sample, up to 8 channels) on
// a sound device, and while it plays it is the graph's reference clock: the clock's time is
// the stream time of the sound the device is playing (plus the graph's start time), so that
// pictures follow the sound. Where no sound plays (stopped, paused, between a seek and its
// first sound, after the end) the clock runs on with the system's monotonic time; it never
// goes back. Receive waits while the device holds a quarter of a second; the end of stream
// completes the graph once the device has played everything.
#pragma once

#include <memory>
#include <string>

#include "graph/graph_api.h"

struct SoundDeviceOptions {
  // The output device's name as SDL lists it; empty: the default device.
  std::string device;
  // Offer the device's clock to the graph (false: the graph takes the system clock).
  bool clock = true;
  // When set, one tab-separated line for each buffer the device took: the clock's stream
  // time then (100-ns units), the byte offset in the device's output where the buffer
  // starts, its bytes of sound and its bytes of silence, and the stream time of its first
  // sound byte (-1: none). For tests that compare the sound with other outputs.
  std::string bufferLog;
};

// A sink for a sound renderer (TarviloCreateAudioRenderer, or a host's own graph) that plays
// on the device; the renderer it is given to offers the clock. Checks that the device can be
// opened: when it cannot, answers false and says why in *error (one line, naming SDL's audio
// driver).
TARVILO_API bool TarviloCreateSoundDeviceSink(const SoundDeviceOptions& options,
                                              std::shared_ptr<tarvilo::graph::SampleSink>* sink,
                                              std::string* error);
// The built-in sound renderer with such a sink: PCM only. E_FAIL (and *error) without a
// device.
TARVILO_API HRESULT TarviloCreateSoundDeviceRenderer(const SoundDeviceOptions& options,
                                                     IBaseFilter** renderer,
                                                     std::string* error = nullptr);
