// Turns the samples of one QuickTime video track into decoded pictures with stream times.
// Samples are fetched one at a time in decode order at media times, decompressed into one
// off-screen 'yuvs' picture and copied into a FrameQueue, which hands them out in start-time
// order, converted into the negotiated output layout.
//
// Threads: Open and destruction run in the pin's constructor and destructor; SetOutputFormat
// on the thread that negotiates the pin's type, under the pin's streamLock; Seek and
// ReadPicture on the pin's streaming thread, under the same lock. The reader has no lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "filter/edit_list.h"
#include "picture/frame_queue.h"
#include "platform/dshow.h"
#include "platform/quicktime.h"
#include "qt_owned.h"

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

  // Whether the next sample is fetched and decompressed on a thread of the reader while a
  // picture is converted (the default). Set before the first ReadPicture.
  void SetReadAhead(bool enabled) { readAhead = enabled; }
  // Waits until no step is in flight, so that nothing calls QuickTime for this reader until
  // the next ReadPicture. The pin calls it when its streaming thread ends.
  void WaitForReadAhead() { FinishStep(); }

  bool ready() const { return isReady; }
  int32_t decodedWidth() const { return decodeRect.right; }
  int32_t decodedHeight() const { return decodeRect.bottom; }
  int32_t displayWidth() const { return displayRect.right; }
  int32_t displayHeight() const { return displayRect.bottom; }
  // Bytes one display-size picture takes in the layout of an output format code, or 0 for a
  // code outside the table.
  int64_t PictureBytesFor(int32_t code) const;

  // Pictures are refused beyond this many pixels a side.
  static constexpr int32_t kMaxPictureSide = 16384;
  // A compressed sample larger than this is refused (the stream ends there).
  static constexpr int32_t kMaxSampleBytes = 256 << 20;
  // Pictures waiting before one is handed out, so reordered streams leave in order.
  static constexpr int32_t kQueueDepth = 5;

  // Figures, set once by Open and then only read.
  OSErr lastError = noErr;  // streaming thread after Open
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
  int32_t quickTimeMajor = 0;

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
  };
  StepResult RunStep();
  // The read-ahead thread runs one step at a time when asked. TakeStep returns the step in
  // flight, or runs one here when none is; FinishStep waits for one in flight and drops it.
  void ReadAheadLoop();
  void StartStep();
  StepResult TakeStep();
  void FinishStep();
  void StopReadAhead();

  Media media = nullptr;
  bool isReady = false;
  int32_t pictureBytes = 0;  // 2 x decoded width x decoded height
  // Released in the reverse of this order: the sequence, the world, its pixels, the
  // description, the sample buffer.
  tarvilo::OwnedLockedHandle sampleData;  // locked; sampleCapacity bytes
  tarvilo::OwnedSampleDescription sampleDescription;
  tarvilo::OwnedPtr pixelBuffer;  // pictureBytes: the latest decoded picture, 'yuvs', top row first
  tarvilo::OwnedWorld offscreenWorld;
  tarvilo::OwnedSequence decompressionSequence;
  int32_t sampleCapacity = 0;

  // The step's state: touched by the step alone (on the streaming thread, or on the
  // read-ahead thread while a step is in flight); Seek waits for a step in flight first.
  TimeValue64 nextDecodeTime = 0;   // media decode time of the next fetch
  std::vector<EditWindow> windows;  // what is played since the latest seek, in order
  size_t windowIndex = 0;           // the window being played
  bool dropBeforeWindow = false;    // leave out pictures that end before the window's start
  bool seekPending = false;         // the window's decoding is still to be started

  // Streaming thread (under the pin's streamLock).
  bool productionEnded = false;  // the media gave out or a picture could not be kept
  bool stepInFlight = false;     // a step was handed to the read-ahead thread
  bool readAhead = true;
  tarvilo::FrameQueue frameQueue;

  // Between the streaming thread and the read-ahead thread.
  std::thread readAheadThread;
  std::mutex stepMutex;
  std::condition_variable stepChanged;
  bool stepRequested = false;    // guarded by stepMutex
  bool stopReadAhead = false;    // guarded by stepMutex
  StepResult stepResult;         // guarded by stepMutex
  bool conversionReady = false;  // the latest SetupConversion succeeded
};
