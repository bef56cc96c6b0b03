#include "decompression_sequence.h"

#include <new>
#include <system_error>
#include <utility>

#include "raw_422.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace qts::codec {
namespace {

// Largest sample the sequence reads from the media on its own.
constexpr uint32_t kMaxReadAheadSampleBytes = 256u << 20;
// Pictures the feeder keeps ready beyond the one asked for next: one keeps the decoder's
// threads busy while the caller works on the picture before it.
constexpr int64_t kPicturesAhead = 2;

}  // namespace

std::unique_ptr<DecompressionSequence> DecompressionSequence::Create(
    const ImageFormat& format, std::shared_ptr<GraphicsWorld> world,
    std::shared_ptr<MediaSource> media, OSErr* error) {
  std::unique_ptr<DecompressionSequence> sequence(new DecompressionSequence());
  sequence->format = format;
  sequence->world = std::move(world);
  sequence->media = std::move(media);
  const GraphicsWorld& w = *sequence->world;
  sequence->rawExact = IsRaw422Codec(format.cType) && w.pixelFormat == kYUVSPixelFormat &&
                       w.width == format.width && w.height == format.height;
  if (!sequence->rawExact) {
    sequence->decoder = ImageDecoder::Create(format);
    if (!sequence->decoder) {
      *error = noCodecErr;
      return nullptr;
    }
  }
  *error = noErr;
  return sequence;
}

DecompressionSequence::~DecompressionSequence() {
  if (feeder.joinable()) {
    {
      std::lock_guard<std::mutex> held(feedLock);
      quit = true;
    }
    feedWake.notify_all();
    feeder.join();
  }
}

OSErr DecompressionSequence::DecodeFrame(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> guard(lock);
  if (data == nullptr || size == 0) {
    return paramErr;
  }
  if (rawExact) {
    return WriteRaw422(format.cType, format.width, format.height, data, size, *world, &bands)
               ? noErr
               : codecErr;
  }
  if (media) {
    const int64_t index = media->LastHandedOut();
    SampleEntry entry{};
    // The data must be the sample the media handed out last; anything else is decoded as it
    // comes.
    if (index >= 0 && media->Sample(index, &entry) && entry.size == size) {
      return DecodeSample(index, entry.sync, data, size);
    }
  }
  return DecodeDirect(data, size);
}

OSErr DecompressionSequence::DecodeSample(int64_t index, bool sync, const uint8_t* data,
                                          size_t size) {
  bool straight = false;
  {
    std::unique_lock<std::mutex> held(feedLock);
    // Straight play asks for the sample after the last one, which the decoder has seen or is
    // about to see; anything else is a jump.
    straight = started && index == lastShown + 1 && index <= nextFeed;
    if (straight && index < nextFeed && !paused) {
      // The feeder has sent this sample: its picture is there or on its way.
      lastShown = index;
      early.erase(early.begin(), early.lower_bound(index));
      wanted = index;
      feedWake.notify_all();
      feedWake.wait(held, [&] { return PictureOrStuck(index); });
      auto found = early.find(index);
      if (found != early.end()) {
        FramePtr picture = std::move(found->second);
        early.erase(found);
        wanted = index + 1;
        held.unlock();
        feedWake.notify_all();
        return Show(*picture) ? noErr : codecErr;
      }
      // The feeder can bring no more (the media's end, a picture that never came): as below.
    }
  }
  PauseFeeder();
  if (!straight) {
    Restart(index);
  }
  started = true;
  lastShown = index;
  // Pictures of earlier samples will not be asked for again.
  early.erase(early.begin(), early.lower_bound(index));

  if (early.find(index) == early.end()) {
    if (index == nextFeed) {
      // A refused sample shows up as a picture that never comes.
      (void)decoder->Send(index, data, size, sync);
      nextFeed = index + 1;
    }
    CollectPictures();
    AwaitPicture(index);
    // What the feeder could not bring (a picture that never came) is sought here as without
    // it.
    const int64_t lastSample = media->SampleCount();
    while (early.find(index) == early.end()) {
      if (nextFeed < lastSample && nextFeed - index < decoder->MaxDelay()) {
        (void)FeedFromMedia(nextFeed);
        ++nextFeed;
        CollectPictures();
      } else if (nextFeed >= lastSample && !drainedOut) {
        decoder->Drain();  // the end of the media: the decoder gives back what it holds
        drainedOut = !CollectPictures(index);
      } else {
        break;
      }
    }
  }
  auto found = early.find(index);
  FramePtr picture;
  if (found != early.end()) {
    picture = std::move(found->second);
    early.erase(found);
  }
  wanted = index + 1;
  ResumeFeeder();
  if (!picture) {
    return codecErr;
  }
  return Show(*picture) ? noErr : codecErr;
}

OSErr DecompressionSequence::DecodeDirect(const uint8_t* data, size_t size) {
  PauseFeeder();  // and it stays paused: it only feeds from the media
  if (decoder->Drained()) {
    decoder->Flush();
  }
  drainedOut = false;
  // Pictures keyed by media samples do not belong to this data.
  early.clear();
  started = false;
  // Without a sample table every sample is taken for a sync sample.
  bool failed = !decoder->Send(directCount++, data, size, true);
  FramePtr latest;
  int64_t sampleIndex = 0;
  while (FramePtr picture = decoder->Receive(&sampleIndex, &failed)) {
    latest = std::move(picture);
  }
  if (latest) {
    return Show(*latest) ? noErr : codecErr;
  }
  return failed ? codecErr : noErr;
}

bool DecompressionSequence::FeedFromMedia(int64_t index) {
  SampleEntry entry{};
  if (!media->Sample(index, &entry) || entry.size == 0 || entry.size > kMaxReadAheadSampleBytes) {
    return false;
  }
  if (readBuffer.size() < entry.size) {
    readBuffer.resize(entry.size);
  }
  if (!media->ReadSample(index, readBuffer.data(), readBuffer.size())) {
    return false;
  }
  return decoder->Send(index, readBuffer.data(), entry.size, entry.sync);
}

bool DecompressionSequence::CollectPictures(int64_t until) {
  bool ended = false;
  ReceiveReady(received, until, &ended);
  Keep(received);
  return !ended;
}

void DecompressionSequence::ReceiveReady(Received& into, int64_t until, bool* ended) {
  into.clear();
  // Before the drain the decoder hands out only what is finished; every ready picture must be
  // taken, or the next sample finds no room. A drained decoder waits for each picture instead.
  const bool waits = decoder->Drained();
  int64_t sampleIndex = 0;
  bool failed = false;  // a lost picture is noticed when its sample asks for it
  for (;;) {
    FramePtr picture = decoder->Receive(&sampleIndex, &failed);
    if (!picture) {
      // A drained decoder that gives nothing back has nothing more to give (its end, or a
      // run of errors that Receive gave up on).
      *ended = waits;
      return;
    }
    into.emplace_back(sampleIndex, std::move(picture));
    if (waits && (until < 0 || sampleIndex == until)) {
      return;
    }
  }
}

void DecompressionSequence::Keep(Received& ready) {
  for (auto& [sampleIndex, picture] : ready) {
    // Keep only pictures of samples fed since the last jump that are still to be asked for.
    if (sampleIndex >= lastShown && sampleIndex < nextFeed) {
      early[sampleIndex] = std::move(picture);
    }
  }
  // A decoder that never gives some pictures back must not make the map grow without end.
  const size_t limit = size_t(decoder->MaxDelay());
  while (early.size() > limit) {
    early.erase(early.begin());
  }
  ready.clear();
}

void DecompressionSequence::Restart(int64_t index) {
  decoder->Flush();
  drainedOut = false;
  early.clear();
  nextFeed = index;
}

bool DecompressionSequence::Show(const AVFrame& picture) {
  return writer.Write(picture, *world);
}

void DecompressionSequence::PauseFeeder() {
  std::unique_lock<std::mutex> held(feedLock);
  paused = true;
  feedWake.wait(held, [this] { return !feederBusy; });
}

void DecompressionSequence::ResumeFeeder() {
  if (!feeder.joinable()) {
    if (feederFailed) {
      return;
    }
    feedDepth = decoder->MaxDelay();
    try {
      feeder = std::thread(&DecompressionSequence::FeederLoop, this);
    } catch (const std::system_error&) {
      feederFailed = true;  // no thread to spare: the calls decode on their own thread
      return;
    }
  }
  {
    std::lock_guard<std::mutex> held(feedLock);
    paused = false;
  }
  feedWake.notify_all();
}

bool DecompressionSequence::FeederHasWork() const {
  if (paused || quit || feederGone || !started) {
    return false;
  }
  const int64_t lastSample = media->SampleCount();
  if (nextFeed >= lastSample) {
    // The media's end: the feeder drains the decoder, a picture at a time. (The feeder may be
    // draining it right now, so its state is not read here.)
    if (drainedOut) {
      return false;
    }
  } else if (decoder->Drained() || nextFeed - wanted >= feedDepth) {
    return false;
  }
  // Work while one of the next pictures to be asked for is not there yet.
  for (int64_t i = wanted; i < wanted + kPicturesAhead && i < lastSample; ++i) {
    if (early.find(i) == early.end()) {
      return true;
    }
  }
  return false;
}

bool DecompressionSequence::PictureOrStuck(int64_t index) const {
  return early.find(index) != early.end() || (!feederBusy && !FeederHasWork());
}

void DecompressionSequence::FeederLoop() {
  std::unique_lock<std::mutex> held(feedLock);
  for (;;) {
    feedWake.wait(held, [this] { return quit || FeederHasWork(); });
    if (quit) {
      return;
    }
    feederBusy = true;
    const int64_t feed = nextFeed;
    const bool atEnd = feed >= media->SampleCount();
    held.unlock();
    const int64_t fed = atEnd ? feed : feed + 1;
    try {
      if (atEnd) {
        decoder->Drain();  // once; the pictures then come one per turn
      } else {
        (void)FeedFromMedia(feed);
      }
      bool ended = false;
      ReceiveReady(received, -1, &ended);
      held.lock();
      nextFeed = fed;
      drainedOut = drainedOut || ended;
      Keep(received);
    } catch (const std::bad_alloc&) {
      // Out of memory: the feeder leaves the rest to the calls. The sample counts as fed;
      // a picture it lost is one that never comes.
      if (!held.owns_lock()) {
        held.lock();
      }
      nextFeed = fed;
      feederGone = true;
    }
    feederBusy = false;
    feedWake.notify_all();
    if (feederGone) {
      return;
    }
  }
}

void DecompressionSequence::AwaitPicture(int64_t index) {
  wanted = index;
  ResumeFeeder();
  std::unique_lock<std::mutex> held(feedLock);
  feedWake.wait(held, [&] { return PictureOrStuck(index); });
  paused = true;
  feedWake.wait(held, [this] { return !feederBusy; });
}

}  // namespace qts::codec
