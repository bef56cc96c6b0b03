// A scripted video media for the track reader's unit tests: fake_video_media.cpp defines the
// QuickTime calls the reader makes, so a test sets exact sample tables, figures and failures
// and sees every fetch and every decompression. The fake "decodes" a sample by filling the
// off-screen picture with luma 16 + (sample index mod 200) and chroma 128, so the picture a
// test reads back names the sample it came from.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/quicktime.h"

namespace tarvilo::testing {

struct FakeVideoSample {
  int64_t decodeTime;
  int64_t duration;
  int64_t displayOffset;
  bool sync;
  uint32_t bytes;
};

struct FakeVideoMedia {
  int32_t quickTimeMajor = 7;  // Gestalt answers major << 24
  TimeScale timeScale = 600;
  // Reported as they are set; SetSamples fills all three from the table.
  TimeValue duration32 = 0;
  TimeValue64 duration64 = 0;
  int32_t sampleCount = 0;
  int32_t dataSize = 0;
  bool hasDescription = true;
  CodecType codecType = FOUR_CHAR_CODE("yuvs");
  int16_t width = 8;
  int16_t height = 4;
  Rect movieBox = {0, 0, 4, 8};
  OSErr worldError = noErr;
  OSErr sequenceError = noErr;
  int64_t failFetchAtIndex = -1;  // that sample's fetch fails
  int64_t noPictureAtIndex = -1;  // that sample's decompression gives no picture (codecErr)
  std::vector<FakeVideoSample> samples;

  // What the reader did.
  std::vector<int64_t> fetchTimes;  // every fetch with data
  std::vector<int64_t> decoded;     // sample index of every decompression
  int oldStyleFetches = 0;          // GetMediaSample calls
  int corruptSamples = 0;           // decompressions whose data was not the sample's
  int liveHandles = 0;
  int livePtrs = 0;
  int sequencesEnded = 0;
  int worldsDisposed = 0;

  // Equal samples of `duration` from time 0; every `syncEvery`-th one is a sync sample.
  void SetSamples(int count, int64_t duration, int syncEvery = 1, uint32_t bytes = 64);
};

FakeVideoMedia& FakeVideo();
void ResetFakeVideo();
Media FakeVideoMediaHandle();
Movie FakeVideoMovieHandle();

// The luma value the fake writes for a sample, and the index a luma value names.
uint8_t LumaOfSample(int64_t index);

}  // namespace tarvilo::testing
