#include "video/video_track_reader.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "byte_block.h"
#include "picture/pixel_converter.h"

namespace tarvilo {

namespace {

constexpr double kUnitsPer100ns = 10000000.0;

// Media time `units` (relative to the seek base) as 100-ns stream time, truncated toward 0.
REFERENCE_TIME ToStreamTime(int64_t units, TimeScale timeScale) {
  return static_cast<REFERENCE_TIME>(static_cast<double>(units) * kUnitsPer100ns / timeScale);
}

int16_t EvenTowardZero(int16_t value) {
  return static_cast<int16_t>(value / 2 * 2);
}

bool SaneSide(int32_t side) {
  return side > 0 && side <= VideoTrackReader::kMaxPictureSide;
}

}  // namespace

VideoTrackReader::~VideoTrackReader() {
  StopReadAhead();
  frameQueue.Clear();
  // The holders go after this body, the sequence first and the sample buffer last (their
  // declaration order in the header).
}

REFERENCE_TIME VideoTrackReader::Open(Media theMedia, Movie movie) {
  media = theMedia;
  int32_t response = 0;
  lastError = Gestalt(gestaltQuickTime, &response);
  if (quickTimeMajor == 0) {
    quickTimeMajor = response >> 24;
  }

  sampleCount = GetMediaSampleCount(media);
  TimeValue duration32 = GetMediaDuration(media);
  timeScale = GetMediaTimeScale(media);
  // Long media pass 32 bits of media time (a 90000 scale after 6.6 hours): QuickTime 7 gives
  // the duration in 64 bits, and every media time here is kept in 64 bits.
  mediaDuration = quickTimeMajor >= 7 ? GetMediaDecodeDuration(media) : duration32;
  if (sampleCount < 0) {
    sampleCount = 0;
  }
  if (mediaDuration < 0) {
    mediaDuration = 0;
  }

  int64_t wholeSeconds = timeScale > 0 ? mediaDuration / timeScale : 0;
  mediaDataSize = GetMediaDataSize(media, 0, duration32);
  bitRate = wholeSeconds > 0 ? mediaDataSize * 8.0 / static_cast<double>(wholeSeconds) : 0.0;

  averageSampleDuration =
      sampleCount > 0 ? static_cast<TimeValue64>(static_cast<double>(mediaDuration) / sampleCount)
                      : 0;
  framesPerSecond = averageSampleDuration > 0 ? static_cast<double>(timeScale) /
                                                    static_cast<double>(averageSampleDuration)
                                              : std::numeric_limits<double>::infinity();

  isReady = timeScale > 0 && OpenDecompression(movie);

  // A rate that is infinite (no samples, or fewer time units than samples) or not positive
  // gives no duration.
  if (!(framesPerSecond > 0) || std::isinf(framesPerSecond)) {
    return 0;
  }
  double durationSeconds = sampleCount / framesPerSecond;
  if (!(durationSeconds * kUnitsPer100ns < 9.2e18)) {
    return 0;
  }
  return static_cast<REFERENCE_TIME>(durationSeconds * kUnitsPer100ns);
}

bool VideoTrackReader::OpenDecompression(Movie movie) {
  bool described = false;
  sampleDescription.reset(
      reinterpret_cast<SampleDescriptionHandle>(NewHandleClear(sizeof(ImageDescription))));
  if (SampleDescriptionHandle desc = sampleDescription.get(); desc != nullptr) {
    GetMediaSampleDescription(media, 1, desc);
    Size bytes = GetHandleSize(reinterpret_cast<Handle>(desc));
    described = *desc != nullptr && bytes >= static_cast<Size>(sizeof(ImageDescription)) &&
                (*desc)->descSize >= static_cast<int32_t>(sizeof(ImageDescription));
  }
  int16_t width = 0;
  int16_t height = 0;
  if (described) {
    ImageDescription description;
    std::memcpy(&description, *sampleDescription.get(), sizeof(description));
    codecType = description.cType;
    width = description.width;
    height = description.height;
  }
  bool decodedSane = described && SaneSide(width) && SaneSide(height);
  if (decodedSane) {
    decodeRect = {0, 0, height, width};
  }

  Rect box = {0, 0, 0, 0};
  GetMovieBox(movie, &box);
  displayRect = box;
  displayRect.right = EvenTowardZero(box.right);
  displayRect.bottom = EvenTowardZero(box.bottom);
  // A movie without a usable box shows its pictures at their decoded size; a reader with
  // nothing usable at all still describes a small picture, so that its pin can connect.
  if (!SaneSide(displayRect.right) || !SaneSide(displayRect.bottom)) {
    displayRect = {0, 0, 2, 2};
    if (decodedSane && EvenTowardZero(width) > 0 && EvenTowardZero(height) > 0) {
      displayRect = {0, 0, EvenTowardZero(height), EvenTowardZero(width)};
    }
  }
  if (!decodedSane) {
    decodeRect = {0, 0, displayRect.bottom, displayRect.right};
    return false;
  }

  pictureBytes = height * (2 * width);
  pixelBuffer.reset(NewPtr(pictureBytes));
  Ptr pixels = pixelBuffer.get();
  if (pixels == nullptr) {
    return false;
  }
  // Black until the first picture arrives: Y 16, Cb and Cr 128.
  for (int32_t i = 0; i < pictureBytes; i += 2) {
    pixels[i] = 16;
    pixels[i + 1] = static_cast<char>(128);
  }
  GWorldPtr world = nullptr;
  lastError = QTNewGWorldFromPtr(&world, kYUVSPixelFormat, &decodeRect, nullptr, nullptr, 0, pixels,
                                 2 * width);
  if (world != nullptr) {
    offscreenWorld.reset(world);
  }
  if (lastError != noErr || world == nullptr) {
    return false;
  }
  ImageSequence sequence = 0;
  lastError = DecompressSequenceBeginS(
      &sequence, reinterpret_cast<ImageDescriptionHandle>(sampleDescription.get()), nullptr, 0,
      world, nullptr, nullptr, nullptr, srcCopy, nullptr, 0, codecNormalQuality, nullptr);
  if (lastError != noErr) {
    return false;
  }
  decompressionSequence.reset(sequence);
  // The sample buffer starts at the picture's size and grows to the largest sample met.
  return GrowSampleBuffer(pictureBytes);
}

bool VideoTrackReader::GrowSampleBuffer(int32_t bytes) {
  if (bytes <= sampleCapacity) {
    return true;
  }
  if (bytes > kMaxSampleBytes) {
    return false;
  }
  Handle grown = NewHandle(bytes);
  if (grown == nullptr) {
    return false;
  }
  HLockHi(grown);
  sampleData.reset(grown);
  sampleCapacity = bytes;
  return true;
}

void VideoTrackReader::SetOutputFormat(int32_t code) {
  conversionReady = frameQueue.SetupConversion(code, decodeRect.right, decodeRect.bottom,
                                               displayRect.right, displayRect.bottom);
}

int64_t VideoTrackReader::PictureBytesFor(int32_t code) const {
  return FormatPictureBytes(code, displayRect.right, displayRect.bottom);
}

void VideoTrackReader::Seek(double fraction) {
  if (!(fraction >= 0.0)) {
    fraction = 0.0;
  }
  if (fraction > 1.0) {
    fraction = 1.0;
  }
  EditWindow whole;
  whole.mediaFrom = static_cast<TimeValue64>(static_cast<double>(mediaDuration) * fraction);
  whole.mediaTo = std::numeric_limits<TimeValue64>::max();
  SeekWindows({whole});
  // From the media's start every picture is delivered, also one that display offsets place
  // before it.
  dropBeforeWindow = whole.mediaFrom > 0;
}

void VideoTrackReader::SeekWindows(std::vector<EditWindow> played) {
  FinishStep();
  frameQueue.Flush();
  windows = std::move(played);
  windowIndex = 0;
  dropBeforeWindow = true;
  seekPending = true;
  productionEnded = false;
}

int32_t VideoTrackReader::FetchSample(TimeValue64 time, TimeValue64* decodeTime,
                                      TimeValue64* decodeDuration, TimeValue64* displayOffset,
                                      MediaSampleFlags* flags) {
  *decodeTime = *decodeDuration = *displayOffset = 0;
  *flags = 0;
  if (sampleData.get() == nullptr) {
    lastError = nilHandleErr;
    return 0;
  }
  if (quickTimeMajor >= 7) {
    ByteCount size = 0;
    lastError = GetMediaSample2(media, reinterpret_cast<UInt8*>(*sampleData.get()), sampleCapacity,
                                &size, time, decodeTime, decodeDuration, displayOffset, nullptr,
                                nullptr, 1, nullptr, flags);
    if (lastError != noErr) {
      // The sample may be larger than any met so far: ask for its size alone, grow, retry.
      ByteCount needed = 0;
      TimeValue64 ignored = 0;
      if (GetMediaSample2(media, nullptr, 0, &needed, time, &ignored, nullptr, nullptr, nullptr,
                          nullptr, 1, nullptr, nullptr) != noErr ||
          needed <= static_cast<ByteCount>(sampleCapacity) ||
          needed > static_cast<ByteCount>(kMaxSampleBytes) ||
          !GrowSampleBuffer(static_cast<int32_t>(needed))) {
        return 0;
      }
      lastError = GetMediaSample2(media, reinterpret_cast<UInt8*>(*sampleData.get()),
                                  sampleCapacity, &size, time, decodeTime, decodeDuration,
                                  displayOffset, nullptr, nullptr, 1, nullptr, flags);
      if (lastError != noErr) {
        return 0;
      }
    }
    if (size > static_cast<ByteCount>(sampleCapacity)) {
      lastError = notEnoughBufferSpace;
      return 0;
    }
    return static_cast<int32_t>(size);
  }

  // Before QuickTime 7 times are 32-bit and there are no display offsets. The block may grow
  // to the sample's size, so it is unlocked around the call.
  if (time > std::numeric_limits<TimeValue>::max() || time < 0) {
    lastError = invalidTime;
    return 0;
  }
  int32_t size = 0;
  TimeValue sampleTime = 0;
  TimeValue sampleDuration = 0;
  int16_t sampleFlags = 0;
  HUnlock(sampleData.get());
  lastError =
      GetMediaSample(media, sampleData.get(), kMaxSampleBytes, &size, static_cast<TimeValue>(time),
                     &sampleTime, &sampleDuration, nullptr, nullptr, 1, nullptr, &sampleFlags);
  HLockHi(sampleData.get());
  // The call may have resized the block either way.
  Size held = GetHandleSize(sampleData.get());
  sampleCapacity = held;
  if (lastError != noErr) {
    return 0;
  }
  if (size < 0 || size > held) {
    lastError = notEnoughBufferSpace;
    return 0;
  }
  *decodeTime = sampleTime;
  *decodeDuration = sampleDuration;
  *flags = static_cast<MediaSampleFlags>(static_cast<int32_t>(sampleFlags));
  return size;
}

void VideoTrackReader::Decompress(int32_t bytes) {
  lastError = DecompressSequenceFrameWhen(decompressionSequence.get(), *sampleData.get(), bytes, 0,
                                          nullptr, nullptr, nullptr);
  // A failed decompression leaves the previous picture in place; it is shown again.
}

TimeValue64 VideoTrackReader::FindSeekStart(TimeValue64 seekTime) {
  // The sample whose decode span holds the seek time, then back in decode order to the
  // nearest sync sample that is shown at or before the seek time. Every picture that is
  // still showing at the seek time, or comes after it, is decoded after that sync sample
  // and can be decoded from it: pictures decoded before a sync sample are shown before it,
  // and the pictures after it that lean on the group before it (open groups) are shown
  // before it too. The walk ends at the media's start, or at a fetch that fails; at most
  // sampleCount steps.
  TimeValue64 time = 0;
  TimeValue64 duration = 0;
  TimeValue64 offset = 0;
  MediaSampleFlags flags = 0;
  FetchSample(seekTime, &time, &duration, &offset, &flags);
  if (lastError != noErr) {
    return seekTime;
  }
  TimeValue64 reached = time;
  for (int32_t steps = 0; steps < sampleCount; ++steps) {
    if ((flags & mediaSampleNotSync) == 0 && time + offset <= seekTime) {
      break;
    }
    if (reached <= 0) {
      break;
    }
    FetchSample(reached - 1, &time, &duration, &offset, &flags);
    if (lastError != noErr || time >= reached) {
      break;
    }
    reached = time;
  }
  lastError = noErr;
  return reached;
}

VideoTrackReader::StepResult VideoTrackReader::RunStep() {
  StepResult result;
  while (windowIndex < windows.size()) {
    const EditWindow& window = windows[windowIndex];
    if (seekPending) {
      // Decoding starts at a sync sample before the window; the pictures on the way that end
      // before it are decoded only as references.
      nextDecodeTime = FindSeekStart(window.mediaFrom);
      seekPending = false;
    }
    for (;;) {
      TimeValue64 time = 0;
      TimeValue64 duration = 0;
      TimeValue64 offset = 0;
      MediaSampleFlags flags = 0;
      int32_t size = FetchSample(nextDecodeTime, &time, &duration, &offset, &flags);
      // Samples decoded at or after the window's end are shown after it.
      if (lastError != noErr || time >= window.mediaTo) {
        break;
      }
      // A sample that does not move the decode time forward would be fetched forever.
      const bool stuck = duration <= 0 || time + duration <= nextDecodeTime;
      nextDecodeTime = time + duration;
      Decompress(size);
      // A picture the decoder did not give back (it refused the data, or the sample leans on
      // pictures before the point decoding started from) is not shown in another's place.
      const TimeValue64 shown = time + offset;
      const bool inWindow =
          shown < window.mediaTo && !(dropBeforeWindow && shown + duration <= window.mediaFrom);
      if (lastError == noErr && inWindow) {
        result.produced = true;
        KeepPicture(result);
        result.start = window.streamAtFrom + ToStreamTime(shown - window.mediaFrom, timeScale);
        result.stop =
            window.streamAtFrom + ToStreamTime(shown + duration - window.mediaFrom, timeScale);
        if (stuck) {
          ++windowIndex;
          seekPending = true;
        }
        return result;
      }
      if (stuck) {
        break;
      }
    }
    ++windowIndex;
    seekPending = true;
  }
  return result;
}

bool VideoTrackReader::KeepPicture(StepResult& result) {
  std::unique_ptr<uint8_t[]> block;
  {
    std::lock_guard lock(stepMutex);
    if (spareCount > 0) {
      block = std::move(spareBlocks[--spareCount]);
    }
  }
  if (!block) {
    block = NewBytes(static_cast<size_t>(pictureBytes));
    if (!block) {
      return false;
    }
  }
  // The next decode waits for this copy: a large picture is copied in parts on the
  // conversion's threads, around the caches, which also spares the decoder's threads.
  frameQueue.CopyPicture(block.get(), reinterpret_cast<const uint8_t*>(pixelBuffer.get()),
                         static_cast<size_t>(pictureBytes));
  result.picture = std::move(block);
  result.capacity = pictureBytes;
  return true;
}

void VideoTrackReader::KeepSpare(std::unique_ptr<uint8_t[]> block, int32_t capacity) {
  if (!block || capacity < pictureBytes) {
    return;
  }
  std::lock_guard lock(stepMutex);
  if (spareCount < spareBlocks.size()) {
    spareBlocks[spareCount++] = std::move(block);
  }
}

void VideoTrackReader::ReadAheadLoop() {
  std::unique_lock lock(stepMutex);
  for (;;) {
    stepChanged.wait(
        lock, [this] { return stopReadAhead || (producing && readyCount < readyPictures.size()); });
    if (stopReadAhead) {
      return;
    }
    stepRunning = true;
    lock.unlock();
    StepResult result = RunStep();
    lock.lock();
    stepRunning = false;
    // The media gave out: nothing more is fetched until a seek starts production again.
    producing = producing && result.produced;
    readyPictures[(readyFirst + readyCount++) % readyPictures.size()] = std::move(result);
    stepChanged.notify_all();
  }
}

bool VideoTrackReader::StartReadAhead() {
  if (!readAhead) {
    return false;
  }
  if (!readAheadThread.joinable()) {
    try {
      readAheadThread = std::thread(&VideoTrackReader::ReadAheadLoop, this);
    } catch (...) {
      // No thread: every step runs when its picture is wanted.
      readAhead = false;
      return false;
    }
  }
  std::lock_guard lock(stepMutex);
  producing = true;
  stepChanged.notify_all();
  return true;
}

VideoTrackReader::StepResult VideoTrackReader::TakeStep() {
  if (!StartReadAhead()) {
    return RunStep();
  }
  std::unique_lock lock(stepMutex);
  stepChanged.wait(lock, [this] { return readyCount > 0; });
  StepResult result = std::move(readyPictures[readyFirst]);
  readyFirst = (readyFirst + 1) % readyPictures.size();
  --readyCount;
  stepChanged.notify_all();
  return result;
}

void VideoTrackReader::FinishStep() {
  std::array<StepResult, kReadAheadDepth> dropped;
  {
    std::unique_lock lock(stepMutex);
    producing = false;
    stepChanged.wait(lock, [this] { return !stepRunning; });
    for (size_t i = 0; i < readyCount; ++i) {
      dropped[i] = std::move(readyPictures[(readyFirst + i) % readyPictures.size()]);
    }
    readyFirst = readyCount = 0;
  }
  for (StepResult& result : dropped) {
    KeepSpare(std::move(result.picture), result.capacity);
  }
}

void VideoTrackReader::StopReadAhead() {
  FinishStep();
  if (readAheadThread.joinable()) {
    {
      std::lock_guard lock(stepMutex);
      stopReadAhead = true;
      stepChanged.notify_all();
    }
    readAheadThread.join();
  }
}

int VideoTrackReader::ReadPicture(BYTE* destination, const int32_t* destinationBytes,
                                  REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!isReady || !conversionReady) {
    return 0;
  }
  while (!productionEnded && frameQueue.Count() < kQueueDepth) {
    StepResult step = TakeStep();
    if (!step.produced) {
      productionEnded = true;
      break;
    }
    const bool queued = step.picture && frameQueue.PushBlock(step.picture, step.capacity,
                                                             static_cast<uint32_t>(pictureBytes),
                                                             step.start, step.stop);
    // The queue hands back a free block of its own (or keeps the picture's when it refused).
    KeepSpare(std::move(step.picture), step.capacity);
    if (!queued) {
      // No room for another picture: hand out what is queued, then end.
      productionEnded = true;
      break;
    }
  }
  // The next samples are fetched, decompressed and copied out of the off-screen picture while
  // this one is converted: only the step touches QuickTime and that picture.
  if (!productionEnded) {
    StartReadAhead();
  }
  // A queue that cannot convert (kPopFailed) ends the stream as an empty one does.
  int32_t popped = frameQueue.PopInto(destination, destinationBytes, start, stop);
  return popped == FrameQueue::kPopWritten ? 1 : 0;
}

}  // namespace tarvilo
