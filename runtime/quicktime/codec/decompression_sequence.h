// A decompression sequence: one image description's samples decoded into one graphics world.
//
// When the description came from a media (MediaForDescription), the sequence knows which
// sample it is given: the one the media handed out last. After DecodeFrame returns, the world
// holds exactly that sample's picture, also for codecs that hand pictures back late or out of
// order: the sequence reads ahead in the media until the decoder gives the picture back, and
// keeps the pictures that come out early, keyed by sample, for the calls that ask for them.
// In straight play every sample reaches the decoder once; a sample that is not the next one
// (a jump) flushes the decoder and starts feeding from there. Without a media the sequence
// decodes the data it is given and shows the latest picture the decoder gives back.
//
// Between calls a feeder thread of the sequence's own (started with the first sample from the
// media, joined when the sequence ends) goes on sending the next samples and collecting their
// pictures, so that the decoder's threads keep working while the caller fills the world and
// copies it out. At the media's end it drains the decoder a picture at a time, so that each
// picture is handed out as soon as the decoder's threads have finished it, not after the last.
// While it runs, only it touches the decoder; every other path pauses it first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "graphics_world.h"
#include "image_decoder.h"
#include "row_bands.h"
#include "standin/media_source.h"
#include "yuvs_writer.h"

namespace qts::codec {

class DecompressionSequence {
 public:
  // Null with *error set (noCodecErr, memFullErr, ...) when no decoder serves the format.
  static std::unique_ptr<DecompressionSequence> Create(const ImageFormat& format,
                                                       std::shared_ptr<GraphicsWorld> world,
                                                       std::shared_ptr<MediaSource> media,
                                                       OSErr* error);

  // Decodes one sample into the world. On failure the world is left as it was and the
  // result is codecErr (or another codec error).
  OSErr DecodeFrame(const uint8_t* data, size_t size);

  DecompressionSequence(const DecompressionSequence&) = delete;
  DecompressionSequence& operator=(const DecompressionSequence&) = delete;
  ~DecompressionSequence();

 private:
  DecompressionSequence() = default;

  OSErr DecodeSample(int64_t index, bool sync, const uint8_t* data, size_t size);
  OSErr DecodeDirect(const uint8_t* data, size_t size);
  bool FeedFromMedia(int64_t index);
  using Received = std::vector<std::pair<int64_t, FramePtr>>;
  // Moves the pictures the decoder has ready into `early`; a drained decoder gives them one at
  // a time as its threads finish them, so there it stops at the picture of `until`. False once
  // a drained decoder has given back everything.
  bool CollectPictures(int64_t until = -1);
  // Receives into `into` (emptied first) as CollectPictures does; *ended: what it returns,
  // negated.
  void ReceiveReady(Received& into, int64_t until, bool* ended);
  void Keep(Received& ready);
  void Restart(int64_t index);
  bool Show(const AVFrame& picture);

  // The feeder. Pause returns once the feeder is out of the decoder and leaves it alone until
  // Resume; both are called with `lock` held, from the calling thread.
  void PauseFeeder();
  void ResumeFeeder();
  void FeederLoop();
  bool FeederHasWork() const;  // under `feedLock`
  // Under `feedLock`: the picture of `index` is in `early`, or the feeder cannot bring it.
  bool PictureOrStuck(int64_t index) const;
  // Lets the feeder run until the picture of `index` is in `early` or the feeder can do no more.
  void AwaitPicture(int64_t index);

  // Set once in Create.
  ImageFormat format;
  std::shared_ptr<GraphicsWorld> world;
  std::shared_ptr<MediaSource> media;
  bool rawExact = false;

  // Guarded by `lock` (a sequence is used from one thread at a time, but nothing stops a
  // caller from sharing one).
  std::mutex lock;
  std::unique_ptr<ImageDecoder> decoder;
  // The world's rows are written on these threads; they end with the sequence.
  RowBands bands{RowBands::ThreadSetting()};
  YuvsWriter writer{&bands};
  std::map<int64_t, FramePtr> early;  // pictures that came out before they were asked for
  int64_t nextFeed = 0;               // the next sample the decoder has not seen
  int64_t lastShown = -1;             // the sample asked for last; -1 before the first
  bool started = false;
  int64_t directCount = 0;  // samples decoded without a media
  std::vector<uint8_t> readBuffer;
  Received received;  // the pictures of one receive, on their way into `early`

  // The feeder's hand-over. While the feeder is not paused it owns the decoder, `readBuffer`
  // and `received`; `early`, `nextFeed`, `wanted` and `drainedOut` are then changed only under
  // `feedLock`.
  std::mutex feedLock;
  std::condition_variable feedWake;  // the feeder: work or the end; the caller: progress
  std::thread feeder;
  bool feederFailed = false;  // the thread could not be started: decode on the calling thread
  bool paused = true;
  bool feederBusy = false;  // inside the decoder
  bool quit = false;
  bool feederGone = false;  // the feeder ran out of memory and left
  int64_t wanted = 0;       // the first sample whose picture is still to be asked for
  bool drainedOut = false;  // at the media's end the decoder has given back all it held
  int feedDepth = 0;        // the decoder's MaxDelay, read once before the feeder starts
};

}  // namespace qts::codec
