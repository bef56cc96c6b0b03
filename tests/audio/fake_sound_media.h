// A scripted sound media and sound converter for the reader's unit tests: this file's .cpp
// defines the QuickTime calls that the reader makes, so a test sets exact sample tables,
// descriptions and converter behaviour and sees every fetch the reader asks for.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/quicktime.h"

namespace tarvilo::testing {

struct FakeSoundMedia {
  // Media figures.
  TimeScale timeScale = 44100;
  TimeValue duration = 441000;
  int32_t dataSize = 0;
  bool hasDescription = true;
  SoundDescriptionV1 description{};  // descSize picks how many bytes are handed out
  // Samples: all of the same duration and size; a run handed out by GetMediaSample ends at a
  // chunk boundary (chunkSamples) and fits the caller's maximum size.
  TimeValue sampleDuration = 1;
  int32_t sampleBytes = 4;
  int32_t chunkSamples = 1 << 30;
  // Converter.
  bool converterOpens = true;
  OSErr fillError = noErr;     // returned by every SoundConverterFillBuffer
  bool fillNeverEnds = false;  // FillBuffer claims leftover data but gives nothing
  uint32_t drainBytes = 0;     // bytes that SoundConverterEndConversion hands out

  // What the reader asked for.
  struct Fetch {
    TimeValue time;
    int32_t maxSize;
    int32_t maxSamples;
  };
  std::vector<Fetch> fetches;
  std::vector<int32_t> commonFrameSizes;  // per converter input, when flagged valid
  int beginConversions = 0;
  int openHandles = 0;  // handles alive (leak check)
};

// The media every call of the fake answers for; reset by each test.
FakeSoundMedia& Fake();
void ResetFake();
Media FakeMediaHandle();

// A version-0 description of `format` with the given figures.
SoundDescriptionV1 MakeDescription(OSType format, int16_t channels, int16_t bits, uint32_t rateHz,
                                   int16_t compressionID = 0);

}  // namespace tarvilo::testing
