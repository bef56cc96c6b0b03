// Turns the samples of one QuickTime video track into decoded pictures with stream times.
// Samples are fetched one at a time in decode order at media times, decompressed into one
// off-screen 'yuvs' picture and copied out of it (on the read-ahead thread) into a block that
// joins a FrameQueue, which hands them out in start-time order, converted into the negotiated
// output layout (in bands on the queue's pool of threads).
//
// Threads: Open and destruction run on the thread that makes and releases the pin (the
// filter's loading thread and its last Release); SetOutputFormat on the thread that
// negotiates the pin's type, under the pin's streamLock; Seek, SeekWindows, ReadPicture and
// WaitForReadAhead on the pin's worker thread, under the same lock (the worker positions the
// reader itself when a seek restarts it). While production is on, the read-ahead thread runs
// the steps, a few pictures ahead of the worker; the worker touches the step's state only
// after turning production off and waiting for a step that runs (Seek, SeekWindows,
// WaitForReadAhead and the destructor do). Each field group below names its writer and its
// guard.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "filter/edit_list.h"
#include "picture/frame_queue.h"
#include "platform/dshow.h"
#include "platform/quicktime.h"
#include "qt_owned.h"

namespace tarvilo {

class VideoTrackReader {
 public:
  VideoTrackReader() = default;
  ~VideoTrackReader();
  VideoTrackReader(const VideoTrackReader&) = delete;
  VideoTrackReader& operator=(const VideoTrackReader&) = delete;

  // Reads the media's figures and prepares decompression. Returns the stream duration in
  // 100-ns units. A media the reader cannot decode (no description, sizes that make no sense,
  // no off-screen world, no decompression sequence) leaves the reader not ready: its figures
  // still describe a picture size, and ReadPicture has nothing to give.
  REFERENCE_TIME Open(Media media, Movie movie);
  void SetQuickTimeMajor(int32_t major) { quickTimeMajor = major; }

  // Configures the queue's conversion from the decoded size to the display size. A
  // conversion that cannot be set up (out of memory) leaves nothing to read.
  void SetOutputFormat(int32_t code);
  // Discards the queued pictures and places the next fetch at `fraction` (0..1) of the media;
  // stream time 0 is that media time from now on.
  void Seek(double fraction);
  // Discards the queued pictures and plays the windows one after another (an edit list
  // applied): each shows the pictures of its media time at its stream times. Pictures that
  // end at or before a window's start, or start at or after its end, are left out.
  void SeekWindows(std::vector<EditWindow> windows);
  // Writes the next picture into `destination` (*destinationBytes bytes) with its times.
  // Returns 1 when a picture was written, 0 when none is left.
  int ReadPicture(BYTE* destination, const int32_t* destinationBytes, REFERENCE_TIME* start,
                  REFERENCE_TIME* stop);
  // Fetches the one sample whose decode span contains `time` into the sample buffer. Returns
  // its size; the QuickTime result is left in lastError.
  int32_t FetchSample(TimeValue64 time, TimeValue64* decodeTime, TimeValue64* decodeDuration,
                      TimeValue64* displayOffset, MediaSampleFlags* flags);

  // Whether the next samples are fetched and decompressed on a thread of the reader while a
  // picture is converted (the default). Set before the first ReadPicture.
  void SetReadAhead(bool enabled) { readAhead = enabled; }
  // Waits until no step is in flight, so that nothing calls QuickTime for this reader until
  // the next ReadPicture. The pin calls it when its streaming thread ends.
  void WaitForReadAhead() { FinishStep(); }

  // The figures Open read.
  bool Ready() const { return isReady; }
  int32_t DecodedWidth() const { return decodeRect.right; }
  int32_t DecodedHeight() const { return decodeRect.bottom; }
  int32_t DisplayWidth() const { return displayRect.right; }
  int32_t DisplayHeight() const { return displayRect.bottom; }
  int32_t SampleCount() const { return sampleCount; }
  TimeValue64 MediaDuration() const { return mediaDuration; }
  TimeScale MediaTimeScale() const { return timeScale; }
  TimeValue64 AverageSampleDuration() const { return averageSampleDuration; }
  double FramesPerSecond() const { return framesPerSecond; }
  int32_t MediaDataSize() const { return mediaDataSize; }
  double BitRate() const { return bitRate; }
  CodecType Codec() const { return codecType; }
  int32_t QuickTimeMajor() const { return quickTimeMajor; }
  // The QuickTime result of the latest call; read it only while no step is in flight.
  OSErr LastError() const { return lastError; }
  // Bytes one display-size picture takes in the layout of an output format code, or 0 for a
  // code outside the table.
  int64_t PictureBytesFor(int32_t code) const;

  // Pictures are refused beyond this many pixels a side.
  static constexpr int32_t kMaxPictureSide = 16384;
  // A compressed sample larger than this is refused (the stream ends there).
  static constexpr int32_t kMaxSampleBytes = 256 << 20;
  // Pictures waiting before one is handed out, so reordered streams leave in order.
  static constexpr int32_t kQueueDepth = 5;
  // Pictures the read-ahead thread makes ahead of the worker's need, so that a picture the
  // worker (or the host behind it) is slow with does not hold the decoder back.
  static constexpr size_t kReadAheadDepth = 2;

 private:
  bool OpenDecompression(Movie movie);
  bool GrowSampleBuffer(int32_t bytes);
  void Decompress(int32_t bytes);
  // The decode time from which every picture that ends after `seekTime` can be decoded: the
  // nearest sync sample before it in decode order that is shown at or before it, or the
  // earliest sample reached when there is none.
  TimeValue64 FindSeekStart(TimeValue64 seekTime);

  // One production step: the next picture that ends after the seek time, fetched and
  // decompressed into the off-screen picture, with its stream times. Samples on the way
  // whose pictures end before the seek time, or that give no picture, are decoded and
  // passed over.
  struct StepResult {
    bool produced = false;  // false: the media (or the last window) gave out
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    // The picture, copied out of the off-screen picture (capacity bytes); none when no block
    // could be had (out of memory), which ends the stream.
    std::unique_ptr<uint8_t[]> picture;
    int32_t capacity = 0;
  };
  StepResult RunStep();
  // Copies the off-screen picture into a spare block (a new one when there is none).
  bool KeepPicture(StepResult& result);
  // Keeps a block of at least pictureBytes for a later picture, up to a few; releases others.
  void KeepSpare(std::unique_ptr<uint8_t[]> block, int32_t capacity);
  // The read-ahead thread runs steps while production is on, until kReadAheadDepth pictures
  // wait to be taken. StartReadAhead turns production on (false: no read-ahead thread, steps
  // run on the caller); TakeStep returns the next picture made, running its step here when
  // there is no read-ahead; FinishStep turns production off, waits for a step that runs and
  // drops what was made.
  void ReadAheadLoop();
  bool StartReadAhead();
  StepResult TakeStep();
  void FinishStep();
  void StopReadAhead();

  // Figures and decoding objects: written by SetQuickTimeMajor and Open on the pin's
  // constructing thread, before any other thread sees the reader; then only read, from any
  // thread. Open makes the decoding objects; from then on the step alone uses them (and grows
  // the sample buffer), as it does its own state below.
  int32_t quickTimeMajor = 0;
  int32_t sampleCount = 0;
  TimeValue64 mediaDuration = 0;  // media units; the 64-bit duration with QuickTime 7
  TimeScale timeScale = 0;        // media units per second
  TimeValue64 averageSampleDuration = 0;
  double framesPerSecond = 0;
  int32_t mediaDataSize = 0;  // bytes
  double bitRate = 0;         // bits per second
  CodecType codecType = 0;
  Rect decodeRect = {0, 0, 0, 0};   // 0, 0, decoded height, decoded width
  Rect displayRect = {0, 0, 0, 0};  // right and bottom: the even display size
  Media media = nullptr;
  bool isReady = false;
  int32_t pictureBytes = 0;  // 2 x decoded width x decoded height
  // Released in the reverse of this order: the sequence, the world, its pixels, the
  // description, the sample buffer.
  OwnedLockedHandle sampleData;  // locked; sampleCapacity bytes
  OwnedSampleDescription sampleDescription;
  OwnedPtr pixelBuffer;  // pictureBytes: the latest decoded picture, 'yuvs', top row first
  OwnedWorld offscreenWorld;
  OwnedSequence decompressionSequence;

  // The step's state: written by Open, then by the step alone, which runs on the read-ahead
  // thread while production is on, else on the worker. No lock: production is turned on and
  // off through stepMutex, and Seek and the destructor wait for a running step to end before
  // they touch these.
  OSErr lastError = noErr;
  int32_t sampleCapacity = 0;       // grows with the largest sample met
  TimeValue64 nextDecodeTime = 0;   // media decode time of the next fetch
  std::vector<EditWindow> windows;  // what is played since the latest seek, in order
  size_t windowIndex = 0;           // the window being played
  bool dropBeforeWindow = false;    // leave out pictures that end before the window's start
  bool seekPending = false;         // the window's decoding is still to be started

  // The worker's, under the pin's streamLock (SetOutputFormat's thread holds it too).
  bool productionEnded = false;  // the media gave out or a picture could not be kept
  bool readAhead = true;
  FrameQueue frameQueue;
  bool conversionReady = false;  // the latest SetupConversion succeeded

  // Between the worker and the read-ahead thread: the thread is started by the worker and
  // joined by the destructor; everything below it is guarded by stepMutex.
  std::thread readAheadThread;
  std::mutex stepMutex;
  std::condition_variable stepChanged;
  bool producing = false;    // the worker wants pictures made
  bool stepRunning = false;  // the read-ahead thread is inside a step
  bool stopReadAhead = false;
  // Made and not yet taken, in order: readyCount from readyFirst on, cyclically.
  std::array<StepResult, kReadAheadDepth> readyPictures;
  size_t readyFirst = 0;
  size_t readyCount = 0;
  // Blocks of pictureBytes for the next pictures: the first spareCount.
  std::array<std::unique_ptr<uint8_t[]>, kReadAheadDepth + 1> spareBlocks;
  size_t spareCount = 0;
};

}  // namespace tarvilo
