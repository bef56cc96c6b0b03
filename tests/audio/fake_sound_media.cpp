/*
 * Stands in for QuickTime's handle, media and sound converter calls by answering them from one
 * shared script that a test fills in. Sample data flows from the media fetch into a handle that
 * the caller owns, and then, through the caller's input callback, to the converter, which only
 * counts the decoded bytes it owes. Fetches, converter inputs, conversion starts and live handles
 * are logged back into the script for the test to check. A test resets the script before it sets
 * figures, and a converter run begins with the begin call, which clears what an earlier run left
 * pending.
 */
#include "fake_sound_media.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace tarvilo::testing {
namespace {

FakeSoundMedia fake;
// Arbitrary non-null values that serve as tokens; the fake never dereferences them.
Media const kMedia = reinterpret_cast<Media>(uintptr_t{0x5000});
SoundConverter const kConverter = reinterpret_cast<SoundConverter>(uintptr_t{0x6000});

struct Block {
  char* data = nullptr;  // the master pointer: a Handle points here
  Size size = 0;
};
// Each block is allocated on its own, so its address, and with it the handle, stays the same while
// the map grows or shrinks.
std::map<Handle, std::unique_ptr<Block>> blocks;

Block* Find(Handle h) {
  auto it = blocks.find(h);
  return it == blocks.end() ? nullptr : it->second.get();
}

// Converter state of one run: decoded bytes waiting to be handed out.
uint64_t pending = 0;
bool sourceDone = false;
// Goes up with each fill and is not reset between runs, so a test cannot count on a particular
// byte value.
uint8_t pattern = 0;

}  // namespace

FakeSoundMedia& Fake() {
  return fake;
}
// Zeroes the handle count without freeing any block, so dispose of open handles first; a later
// dispose would take the count below zero.
void ResetFake() {
  fake = FakeSoundMedia{};
  fake.description = MakeDescription(kSoundNotCompressed, 2, 16, 44100);
}
Media FakeMediaHandle() {
  return kMedia;
}

SoundDescriptionV1 MakeDescription(OSType format, int16_t channels, int16_t bits, uint32_t rateHz,
                                   int16_t compressionID) {
  SoundDescriptionV1 d{};
  // The size of the version-0 struct, not of the larger type returned, so the media hands out only
  // the version-0 part by default.
  d.descSize = sizeof(SoundDescription);
  d.dataFormat = format;
  d.numChannels = channels;
  d.sampleSize = bits;
  d.compressionID = compressionID;
  // The rate is 16.16 fixed point, so whole rates up to 65535 Hz fit.
  d.sampleRate = rateHz << 16;
  return d;
}

}  // namespace tarvilo::testing

using tarvilo::testing::Fake;
using tarvilo::testing::FakeSoundMedia;
namespace fakeimpl = tarvilo::testing;

extern "C" {

Handle NewHandle(Size byteCount) {
  if (byteCount < 0) {
    return nullptr;
  }
  auto block = std::make_unique<fakeimpl::Block>();
  // At least one byte is allocated, so a zero-size handle still has a real master pointer.
  block->data = static_cast<char*>(std::calloc(std::max<Size>(byteCount, 1), 1));
  block->size = byteCount;
  Handle h = &block->data;
  fakeimpl::blocks[h] = std::move(block);
  ++Fake().openHandles;
  return h;
}
Size GetHandleSize(Handle h) {
  fakeimpl::Block* b = fakeimpl::Find(h);
  return b != nullptr ? b->size : 0;
}
void SetHandleSize(Handle h, Size newSize) {
  fakeimpl::Block* b = fakeimpl::Find(h);
  if (b == nullptr || newSize < 0) {
    return;
  }
  // The data may move here while the handle stays the same, so callers must read the master
  // pointer again after a resize.
  b->data = static_cast<char*>(std::realloc(b->data, std::max<Size>(newSize, 1)));
  b->size = newSize;
}
void HLock(Handle) {}
void HUnlock(Handle) {}
void MoveHHi(Handle) {}
void DisposeHandle(Handle h) {
  auto it = fakeimpl::blocks.find(h);
  if (it != fakeimpl::blocks.end()) {
    std::free(it->second->data);
    fakeimpl::blocks.erase(it);
    --Fake().openHandles;
  }
}
// Unlike handles, these blocks are neither zeroed nor counted in openHandles.
Ptr NewPtr(Size byteCount) {
  return static_cast<Ptr>(std::malloc(std::max<Size>(byteCount, 1)));
}
void DisposePtr(Ptr p) {
  std::free(p);
}
void BlockMoveData(const void* src, void* dst, Size n) {
  std::memmove(dst, src, size_t(n));
}

TimeScale GetMediaTimeScale(Media) {
  return Fake().timeScale;
}
TimeValue GetMediaDuration(Media) {
  return Fake().duration;
}
int32_t GetMediaDataSize(Media, TimeValue, TimeValue) {
  return Fake().dataSize;
}

void GetMediaSampleDescription(Media, int32_t index, SampleDescriptionHandle descH) {
  Handle h = reinterpret_cast<Handle>(descH);
  if (!Fake().hasDescription || index != 1) {
    SetHandleSize(h, 0);
    return;
  }
  const Size declared = Fake().description.descSize;  // a packed field: read by value
  // A declared size of 20 hands out a description cut off after 20 bytes; a larger one is capped
  // at the struct.
  const Size bytes = std::min<Size>(declared, sizeof(SoundDescriptionV1));
  SetHandleSize(h, bytes);
  std::memcpy(*h, &Fake().description, size_t(bytes));
}

OSErr GetSoundDescriptionExtension(SoundDescriptionHandle, Handle*, OSType) {
  return codecExtensionNotFoundErr;
}

OSErr GetMediaSample(Media, Handle dataOut, int32_t maxSizeToGrow, int32_t* size, TimeValue time,
                     TimeValue* sampleTime, TimeValue* durationPerSample, SampleDescriptionHandle,
                     int32_t*, int32_t maxNumberOfSamples, int32_t* numberOfSamples,
                     int16_t* sampleFlags) {
  FakeSoundMedia& f = Fake();
  // Logged before the range check, so a fetch past the end that fails is still seen by the test.
  if (dataOut != nullptr) {  // without a handle the call only looks a sample up
    f.fetches.push_back({time, maxSizeToGrow, maxNumberOfSamples});
  }
  const int64_t total = f.duration / f.sampleDuration;
  if (time < 0 || time / f.sampleDuration >= total) {
    return invalidTime;
  }
  const int64_t index = time / f.sampleDuration;
  // A run stops at the next chunk boundary: with chunks of 10000, sample 44100 has 5900 left
  // before it, and a limit of 4000 samples then cuts that to 4000.
  int64_t count = std::min<int64_t>(total - index, f.chunkSamples - index % f.chunkSamples);
  if (maxNumberOfSamples > 0) {
    count = std::min<int64_t>(count, maxNumberOfSamples);
  }
  if (maxSizeToGrow > 0) {
    count = std::min<int64_t>(count, maxSizeToGrow / f.sampleBytes);
  }
  // Reached when not even one sample fits the caller's maximum size.
  if (count <= 0) {
    return maxSizeToGrowTooSmall;
  }
  const int32_t bytes = int32_t(count * f.sampleBytes);
  if (dataOut != nullptr) {
    SetHandleSize(dataOut, bytes);
    for (int32_t i = 0; i < bytes; ++i) {
      (*dataOut)[i] = char((index * f.sampleBytes + i) & 0xFF);
    }
  }
  *size = bytes;
  *sampleTime = TimeValue(index * f.sampleDuration);
  *durationPerSample = f.sampleDuration;
  *numberOfSamples = int32_t(count);
  // Only the flags pointer may be null; the other results are written unchecked, and only on
  // success.
  if (sampleFlags != nullptr) {
    *sampleFlags = 0;
  }
  return noErr;
}

OSErr SoundConverterOpen(const SoundComponentData*, const SoundComponentData*, SoundConverter* sc) {
  *sc = Fake().converterOpens ? fakeimpl::kConverter : nullptr;
  return Fake().converterOpens ? noErr : badFormat;
}
OSErr SoundConverterClose(SoundConverter) {
  return noErr;
}
OSErr SoundConverterSetInfo(SoundConverter, OSType, void*) {
  return noErr;
}
OSErr SoundConverterBeginConversion(SoundConverter) {
  ++Fake().beginConversions;
  fakeimpl::pending = 0;
  fakeimpl::sourceDone = false;
  return noErr;
}

// Decodes as a PCM codec would: every input frame gives channels x 2 output bytes.
OSErr SoundConverterFillBuffer(SoundConverter, SoundConverterFillBufferDataUPP proc, void* refCon,
                               void* outputBuffer, uint32_t outputBufferByteSize,
                               uint32_t* bytesWritten, uint32_t* framesWritten,
                               uint32_t* outputFlags) {
  FakeSoundMedia& f = Fake();
  *bytesWritten = 0;
  *framesWritten = 0;
  if (f.fillError != noErr) {
    *outputFlags = kSoundConverterHasLeftOverData;
    return f.fillError;
  }
  if (f.fillNeverEnds) {
    *outputFlags = kSoundConverterHasLeftOverData;
    return noErr;
  }
  // The channel count must not be 0, since the frame count below divides by this.
  const uint32_t frameBytes = uint32_t(f.description.numChannels) * 2;
  // Pulls inputs until the buffer can be filled or the callback reports the end: stereo inputs of
  // 1024 frames add 4096 bytes each, so 65536 bytes take 16. The end is remembered, so the
  // callback is not asked again in this run.
  while (fakeimpl::pending < outputBufferByteSize && !fakeimpl::sourceDone) {
    SoundComponentDataPtr data = nullptr;
    if (!proc(&data, refCon)) {
      fakeimpl::sourceDone = true;
      break;
    }
    // The callback must supply the extended struct, because its flags are read for every input.
    auto* extended = reinterpret_cast<ExtendedSoundComponentData*>(data);
    if ((extended->extendedFlags & kExtendedSoundCommonFrameSizeValid) != 0) {
      f.commonFrameSizes.push_back(extended->commonFrameSize);
    }
    fakeimpl::pending += uint64_t(extended->desc.sampleCount) * frameBytes;
  }
  const uint32_t out = uint32_t(std::min<uint64_t>(fakeimpl::pending, outputBufferByteSize));
  std::memset(outputBuffer, fakeimpl::pattern++, out);
  // What does not fit waits for the next call. If the buffer takes exactly all that was pending,
  // leftover data is still reported until the callback has signalled the end.
  fakeimpl::pending -= out;
  *bytesWritten = out;
  *framesWritten = out / frameBytes;
  *outputFlags =
      fakeimpl::pending > 0 || !fakeimpl::sourceDone ? kSoundConverterHasLeftOverData : 0;
  return noErr;
}

OSErr SoundConverterEndConversion(SoundConverter, void* outputPtr, uint32_t* outputFrames,
                                  uint32_t* outputBytes) {
  // The output buffer must have room for drainBytes; bytes still pending from the fills are not
  // included.
  std::memset(outputPtr, 0x5A, Fake().drainBytes);
  *outputBytes = Fake().drainBytes;
  *outputFrames = Fake().drainBytes / (uint32_t(Fake().description.numChannels) * 2);
  return noErr;
}

}  // extern "C"
