/*
 * Answers the handle, media and decompression calls from one global script object, and records
 * what the caller did in that same object. A fetch finds the sample whose decode span holds the
 * requested time, writes generated bytes for it and remembers its index in lastHandedOut. The next
 * decompression checks its data against that index and paints the sample's luma into the caller's
 * pixels. Each decompression must therefore follow the fetch of its own sample, and
 * QTNewGWorldFromPtr must have supplied the pixels first.
 */
#include "fake_video_media.h"

#include "platform/win32.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace tarvilo::testing {
namespace {

FakeVideoMedia fake;
Media const kMedia = reinterpret_cast<Media>(uintptr_t{0x7000});
Movie const kMovie = reinterpret_cast<Movie>(uintptr_t{0x7100});
GWorldPtr const kWorld = reinterpret_cast<GWorldPtr>(uintptr_t{0x7200});

struct Block {
  char* data = nullptr;  // the master pointer: a Handle points here
  Size size = 0;
  bool locked = false;
};
// Each Block sits on the heap behind a unique_ptr, so the address of its data field, which is the
// Handle, stays valid while the map changes or the data is reallocated.
std::map<Handle, std::unique_ptr<Block>> blocks;

Block* Find(Handle h) {
  auto it = blocks.find(h);
  return it == blocks.end() ? nullptr : it->second.get();
}

uint8_t* worldPixels = nullptr;
int32_t worldRowBytes = 0;
// Index of the last sample whose bytes were delivered in full, or -1 when there is none; failed
// fetches leave it alone.
int64_t lastHandedOut = -1;

// The sample whose decode span holds `time`, or -1.
int64_t SampleAt(int64_t time) {
  for (size_t i = 0; i < fake.samples.size(); ++i) {
    const FakeVideoSample& s = fake.samples[i];
    // The span is half-open: with samples of 60 units, time 59 is in sample 0 and time 60 in
    // sample 1. A sample of zero duration is never found.
    if (time >= s.decodeTime && time < s.decodeTime + s.duration) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

// A sample's bytes: its index in the first four, then its low byte repeated.
void FillSample(int64_t index, uint8_t* out) {
  uint32_t bytes = fake.samples[static_cast<size_t>(index)].bytes;
  for (uint32_t i = 0; i < bytes; ++i) {
    // The index goes in low byte first: 258 gives 2, 1, 0, 0 and then 2s, so samples 2 and 258
    // differ although their low bytes agree.
    out[i] = i < 4 ? static_cast<uint8_t>(index >> (8 * i)) : static_cast<uint8_t>(index);
  }
}

}  // namespace

void FakeVideoMedia::SetSamples(int count, int64_t sampleDuration, int syncEvery, uint32_t bytes) {
  samples.clear();
  for (int i = 0; i < count; ++i) {
    // syncEvery must not be zero, as it is the divisor; 3 marks samples 0, 3, 6 and so on.
    samples.push_back({i * sampleDuration, sampleDuration, 0, i % syncEvery == 0, bytes});
  }
  // These totals are stored apart from the table, so a test can change one afterwards and have the
  // media report a figure its samples contradict.
  sampleCount = count;
  duration64 = count * sampleDuration;
  duration32 = static_cast<TimeValue>(duration64);
}

FakeVideoMedia& FakeVideo() {
  return fake;
}
void ResetFakeVideo() {
  // The live counters return to zero but the block map is kept, so handles must be disposed before
  // a reset for the counts to balance.
  fake = FakeVideoMedia{};
  lastHandedOut = -1;
}
Media FakeVideoMediaHandle() {
  return kMedia;
}
Movie FakeVideoMovieHandle() {
  return kMovie;
}
uint8_t LumaOfSample(int64_t index) {
  // Runs from 16 to 215 and then repeats: samples 0 and 200 both give 16, so a luma names one
  // sample only within a run of 200.
  return static_cast<uint8_t>(16 + index % 200);
}

}  // namespace tarvilo::testing

namespace fv = tarvilo::testing;
using tarvilo::testing::FakeVideo;

extern "C" {

Handle NewHandle(Size byteCount) {
  if (byteCount < 0) {
    return nullptr;
  }
  auto block = std::make_unique<fv::Block>();
  // At least one byte is allocated, so a zero-size handle still has a master pointer to real
  // memory, while size keeps the requested 0.
  block->data =
      static_cast<char*>(std::calloc(static_cast<size_t>(std::max<Size>(byteCount, 1)), 1));
  block->size = byteCount;
  Handle h = &block->data;
  fv::blocks[h] = std::move(block);
  ++FakeVideo().liveHandles;
  return h;
}
Handle NewHandleClear(Size byteCount) {
  // NewHandle already zeroes its memory through calloc.
  return NewHandle(byteCount);
}
Size GetHandleSize(Handle h) {
  fv::Block* b = fv::Find(h);
  return b != nullptr ? b->size : 0;
}
void SetHandleSize(Handle h, Size size) {
  fv::Block* b = fv::Find(h);
  // A locked block must not move, so the request is dropped without an error; GetHandleSize still
  // gives the old size.
  if (b == nullptr || b->locked || size < 0) {
    return;
  }
  char* grown =
      static_cast<char*>(std::realloc(b->data, static_cast<size_t>(std::max<Size>(size, 1))));
  // When realloc fails the old block is still valid, so both data and size stay as they were.
  if (grown != nullptr) {
    b->data = grown;
    b->size = size;
  }
}
void HLock(Handle h) {
  if (fv::Block* b = fv::Find(h)) {
    b->locked = true;
  }
}
void HLockHi(Handle h) {
  HLock(h);
}
void HUnlock(Handle h) {
  if (fv::Block* b = fv::Find(h)) {
    b->locked = false;
  }
}
void MoveHHi(Handle) {}
void DisposeHandle(Handle h) {
  auto it = fv::blocks.find(h);
  // A handle that is not in the map is neither freed nor counted.
  if (it != fv::blocks.end()) {
    std::free(it->second->data);
    fv::blocks.erase(it);
    --FakeVideo().liveHandles;
  }
}
Ptr NewPtr(Size byteCount) {
  if (byteCount < 0) {
    return nullptr;
  }
  ++FakeVideo().livePtrs;
  return static_cast<Ptr>(std::calloc(static_cast<size_t>(std::max<Size>(byteCount, 1)), 1));
}
Ptr NewPtrClear(Size byteCount) {
  return NewPtr(byteCount);
}
void DisposePtr(Ptr p) {
  if (p != nullptr) {
    --FakeVideo().livePtrs;
    std::free(p);
  }
}
OSErr MemError() {
  return noErr;
}

OSErr Gestalt(OSType selector, int32_t* response) {
  if (selector != gestaltQuickTime) {
    return -5551;
  }
  *response = FakeVideo().quickTimeMajor << 24;
  return noErr;
}

int32_t GetMediaSampleCount(Media) {
  return FakeVideo().sampleCount;
}
TimeValue GetMediaDuration(Media) {
  return FakeVideo().duration32;
}
TimeValue64 GetMediaDecodeDuration(Media) {
  return FakeVideo().duration64;
}
TimeScale GetMediaTimeScale(Media) {
  return FakeVideo().timeScale;
}
int32_t GetMediaDataSize(Media, TimeValue, TimeValue) {
  // The time range is ignored, and SetSamples does not fill this figure.
  return FakeVideo().dataSize;
}

void GetMediaSampleDescription(Media, int32_t index, SampleDescriptionHandle descH) {
  Handle h = reinterpret_cast<Handle>(descH);
  // There is one description, at index 1. With no result code to return, a refusal shows only as
  // an untouched handle.
  if (index != 1 || !FakeVideo().hasDescription || fv::Find(h) == nullptr) {
    return;
  }
  SetHandleSize(h, sizeof(ImageDescription));
  ImageDescription d{};
  d.idSize = sizeof(ImageDescription);
  d.cType = FakeVideo().codecType;
  d.width = FakeVideo().width;
  d.height = FakeVideo().height;
  // The resize may have moved the data, so the master pointer is read only now.
  std::memcpy(*h, &d, sizeof(d));
}

void GetMovieBox(Movie, Rect* box) {
  *box = FakeVideo().movieBox;
}

OSErr QTNewGWorldFromPtr(GWorldPtr* gw, OSType pixelFormat, const Rect* bounds, CTabHandle,
                         GDHandle, GWorldFlags, void* baseAddr, int32_t rowBytes) {
  if (FakeVideo().worldError != noErr) {
    return FakeVideo().worldError;
  }
  // Two bytes a pixel with no row padding: a right edge of 8 needs rowBytes 16. The right edge
  // serves as the width, so bounds are expected to start at 0.
  if (pixelFormat != kYUVSPixelFormat || rowBytes != 2 * bounds->right) {
    return paramErr;
  }
  fv::worldPixels = static_cast<uint8_t*>(baseAddr);
  fv::worldRowBytes = rowBytes;
  *gw = fv::kWorld;
  return noErr;
}
void DisposeGWorld(GWorldPtr) {
  ++FakeVideo().worldsDisposed;
}

OSErr DecompressSequenceBeginS(ImageSequence* seqID, ImageDescriptionHandle, Ptr, int32_t,
                               CGrafPtr port, GDHandle, const Rect*, MatrixRecordPtr, int16_t,
                               RgnHandle, CodecFlags, CodecQ, DecompressorComponent) {
  if (FakeVideo().sequenceError != noErr) {
    return FakeVideo().sequenceError;
  }
  if (port != fv::kWorld) {
    return paramErr;
  }
  *seqID = 1;
  return noErr;
}

OSErr DecompressSequenceFrameWhen(ImageSequence, Ptr data, int32_t dataSize, CodecFlags,
                                  CodecFlags*, ICMCompletionProcRecordPtr,
                                  const ICMFrameTimeRecord*) {
  fv::FakeVideoMedia& f = FakeVideo();
  int64_t index = fv::lastHandedOut;
  if (index < 0) {
    return codecErr;
  }
  std::vector<uint8_t> expected(f.samples[static_cast<size_t>(index)].bytes);
  fv::FillSample(index, expected.data());
  // Wrong data is only counted and decoding goes on, so the test sees the mismatch in
  // corruptSamples rather than as a codec error.
  if (dataSize != static_cast<int32_t>(expected.size()) ||
      std::memcmp(data, expected.data(), expected.size()) != 0) {
    ++f.corruptSamples;
  }
  // Recorded before the scripted failure, so decoded also lists attempts that gave no picture;
  // those leave the earlier pixels in place.
  f.decoded.push_back(index);
  if (index == f.noPictureAtIndex) {
    return codecErr;
  }
  uint8_t luma = fv::LumaOfSample(index);
  for (int32_t y = 0; y < f.height; ++y) {
    uint8_t* row = fv::worldPixels + y * fv::worldRowBytes;
    for (int32_t x = 0; x < f.width; ++x) {
      row[2 * x] = luma;
      row[2 * x + 1] = 128;
    }
  }
  return noErr;
}

OSErr CDSequenceEnd(ImageSequence) {
  ++FakeVideo().sequencesEnded;
  return noErr;
}

OSErr GetMediaSample2(Media, UInt8* dataOut, ByteCount maxDataSize, ByteCount* size,
                      TimeValue64 decodeTime, TimeValue64* sampleDecodeTime,
                      TimeValue64* decodeDurationPerSample, TimeValue64* displayOffset,
                      SampleDescriptionHandle, ItemCount*, ItemCount, ItemCount*,
                      MediaSampleFlags* sampleFlags) {
  fv::FakeVideoMedia& f = FakeVideo();
  int64_t index = fv::SampleAt(decodeTime);
  if (index < 0) {
    return invalidTime;
  }
  const fv::FakeVideoSample& s = f.samples[static_cast<size_t>(index)];
  if (size != nullptr) {
    *size = s.bytes;
  }
  if (sampleDecodeTime != nullptr) {
    *sampleDecodeTime = s.decodeTime;
  }
  if (decodeDurationPerSample != nullptr) {
    *decodeDurationPerSample = s.duration;
  }
  if (displayOffset != nullptr) {
    *displayOffset = s.displayOffset;
  }
  if (sampleFlags != nullptr) {
    *sampleFlags = s.sync ? 0 : mediaSampleNotSync;
  }
  // A null buffer only asks for the size and times, so it is not logged as a fetch and does not
  // meet the scripted failure.
  if (dataOut == nullptr) {
    return noErr;
  }
  f.fetchTimes.push_back(decodeTime);
  if (index == f.failFetchAtIndex) {
    return invalidSampleTable;
  }
  // The size was already stored above, so the caller can enlarge its buffer and retry; both
  // attempts appear in fetchTimes.
  if (s.bytes > maxDataSize) {
    return notEnoughBufferSpace;
  }
  fv::FillSample(index, dataOut);
  fv::lastHandedOut = index;
  return noErr;
}

OSErr GetMediaSample(Media, Handle dataOut, int32_t maxSizeToGrow, int32_t* size, TimeValue time,
                     TimeValue* sampleTime, TimeValue* durationPerSample, SampleDescriptionHandle,
                     int32_t*, int32_t, int32_t*, int16_t* sampleFlags) {
  fv::FakeVideoMedia& f = FakeVideo();
  // Counted before the lookup, so calls with a time outside the table are included here but not in
  // fetchTimes.
  ++f.oldStyleFetches;
  int64_t index = fv::SampleAt(time);
  if (index < 0) {
    return invalidTime;
  }
  f.fetchTimes.push_back(time);
  if (index == f.failFetchAtIndex) {
    return invalidSampleTable;
  }
  const fv::FakeVideoSample& s = f.samples[static_cast<size_t>(index)];
  // A limit of 0 means no limit.
  if (maxSizeToGrow > 0 && static_cast<int32_t>(s.bytes) > maxSizeToGrow) {
    return maxSizeToGrowTooSmall;
  }
  fv::Block* b = fv::Find(dataOut);
  if (b == nullptr) {
    return nilHandleErr;
  }
  if (b->size < static_cast<Size>(s.bytes)) {
    // Growing could move the data, so a locked handle that is too small is an error. A larger
    // handle is never shrunk, which makes *size the count of valid bytes.
    if (b->locked) {
      return memLockedErr;
    }
    SetHandleSize(dataOut, static_cast<Size>(s.bytes));
  }
  // b->data is read after the resize, which may have replaced it; b itself does not move.
  fv::FillSample(index, reinterpret_cast<uint8_t*>(b->data));
  fv::lastHandedOut = index;
  *size = static_cast<int32_t>(s.bytes);
  *sampleTime = static_cast<TimeValue>(s.decodeTime);
  *durationPerSample = static_cast<TimeValue>(s.duration);
  *sampleFlags = s.sync ? 0 : static_cast<int16_t>(mediaSampleNotSync);
  return noErr;
}

// The Win32 calls of the conversion's pool: no affinity mask here, so the pool takes the
// machine's cores.
HANDLE GetCurrentProcess() {
  return reinterpret_cast<HANDLE>(~uintptr_t{0});
}

BOOL GetProcessAffinityMask(HANDLE, PDWORD_PTR, PDWORD_PTR) {
  return FALSE;
}

}  // extern "C"
