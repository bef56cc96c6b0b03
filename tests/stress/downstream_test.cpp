// Downstream filters that misbehave: allocators that grant less, media types with sizes that
// disagree with the picture, renderers that refuse samples or hold them. Each gets an error
// or a correct picture, never a write outside a buffer (the sanitizer builds check that).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "movie_writer.h"
#include "play_rig.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;
using moviewriter::Bytes;

const int kEnvironment = (InstallEnvironment(), 0);

constexpr int kWidth = 32, kHeight = 16, kFrames = 6;
constexpr int kRowBytes = kWidth * 2;  // YUY2

std::string SmallMovie() {
  moviewriter::MovieSpec movie;
  movie.tracks.push_back(
      moviewriter::RawVideoTrack(moviewriter::kYuvs, kWidth, kHeight, kFrames, 600, 20));
  return WriteFixture("downstream.mov", moviewriter::WriteMovie(movie));
}

CMediaType Yuy2Type(LONG width, LONG height, DWORD sizeImage) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_YUY2);
  type.SetFormatType(&FORMAT_VideoInfo);
  type.SetSampleSize(sizeImage == 0 ? 1 : sizeImage);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(info, 0, sizeof(*info));
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = width;
  info->bmiHeader.biHeight = height;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 16;
  info->bmiHeader.biCompression = 0x32595559;  // 'YUY2'
  info->bmiHeader.biSizeImage = sizeImage;
  return type;
}

// The pictures of a connection at the movie's own YUY2 size.
std::vector<Bytes> ReferencePictures(const std::string& path) {
  PlayRig rig(path);
  VideoRendererOptions options;
  options.subtypes = {MEDIASUBTYPE_YUY2};
  EXPECT_EQ(rig.ConnectAll(options, true), 1);
  EXPECT_EQ(rig.RunToCompletion(20s), EC_COMPLETE);
  std::vector<Bytes> pictures;
  for (const auto& sample : rig.Branches()[0].sink->Samples()) {
    pictures.push_back(sample.bytes);
  }
  return pictures;
}

TEST(Downstream, ProposedTypesGetAnErrorOrTheRightPicture) {
  const std::string path = SmallMovie();
  const std::vector<Bytes> reference = ReferencePictures(path);
  ASSERT_EQ(reference.size(), size_t(kFrames));
  ASSERT_EQ(reference[0].size(), size_t(kRowBytes * kHeight));

  struct Case {
    const char* what;
    LONG width, height;
    DWORD sizeImage;
    bool plays;    // false: the connection is refused
    int rowBytes;  // plays: the rows' pitch in the delivered buffer
  } cases[] = {
      {"the display size", kWidth, kHeight, kRowBytes * kHeight, true, kRowBytes},
      {"biSizeImage of 100 bytes", kWidth, kHeight, 100, true, kRowBytes},
      {"biSizeImage 0", kWidth, kHeight, 0, true, kRowBytes},
      {"odd width 33", 33, kHeight, 68 * kHeight, true, 68},
      {"rows twice as wide", 2 * kWidth, kHeight, 2 * kRowBytes * kHeight, true, 2 * kRowBytes},
      // Refused; the pin's own type at the display size connects instead.
      {"huge picture", 1 << 20, 1 << 20, 0xFFFFFFF0u, true, kRowBytes},
      {"negative width", -kWidth, kHeight, kRowBytes * kHeight, true, kRowBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayRig rig(path);
    VideoRendererOptions options;
    options.subtypes = {MEDIASUBTYPE_YUY2};
    options.offeredTypes = {Yuy2Type(c.width, c.height, c.sizeImage)};
    const int connected = rig.ConnectAll(options, true);
    std::printf("[downstream] %-28s connect %08x\n", c.what,
                unsigned(rig.Branches()[0].connectResult));
    if (!c.plays) {
      EXPECT_EQ(connected, 0);
      continue;
    }
    ASSERT_EQ(connected, 1);
    ASSERT_EQ(rig.RunToCompletion(20s), EC_COMPLETE);
    const auto samples = rig.Branches()[0].sink->Samples();
    ASSERT_EQ(samples.size(), size_t(kFrames));
    for (size_t f = 0; f < samples.size(); ++f) {
      const Bytes& got = samples[f].bytes;
      ASSERT_GE(got.size(), size_t(c.rowBytes * kHeight));
      for (int y = 0; y < kHeight; ++y) {
        const uint8_t* row = got.data() + y * c.rowBytes;
        EXPECT_EQ(std::memcmp(row, reference[f].data() + y * kRowBytes, kRowBytes), 0)
            << "frame " << f << " row " << y;
        for (int x = kRowBytes; x < c.rowBytes; ++x) {
          EXPECT_EQ(row[x], 0) << "padding of frame " << f << " row " << y;
        }
      }
    }
  }
}

TEST(Downstream, AnAllocatorThatGrantsLessIsRefused) {
  PlayRig rig(SmallMovie());
  VideoRendererOptions options;
  options.allocatorLimitBytes = 100;
  options.ownAllocatorOnly = true;
  EXPECT_EQ(rig.ConnectAll(options), 0);
  EXPECT_TRUE(FAILED(rig.Branches()[0].connectResult));
}

TEST(Downstream, ARendererThatRefusesSamplesEndsTheStreamWithAnError) {
  PlayRig rig(SmallMovie());
  ASSERT_EQ(rig.ConnectAll(), 1);
  rig.Branches()[0].sink->FailSamplesWith(E_FAIL);
  EXPECT_EQ(rig.RunToCompletion(20s), EC_ERRORABORT);
  EXPECT_EQ(rig.Branches()[0].sink->Samples().size(), 1u);
  EXPECT_EQ(rig.Stop(), S_OK);
}

// Holds every sample until released, and counts the flushes and stops that reach the
// renderer while a sample is held.
class HoldingSink final : public tarvilo::graph::SampleSink {
 public:
  HRESULT OnSample(const AM_MEDIA_TYPE&, IMediaSample*) override {
    std::unique_lock lock(mutex);
    ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return S_OK;
  }
  void OnBeginFlush() override { Note(&flushes); }
  void OnStop() override { Note(&stops); }

  // Waits until a sample is held and as many flushes and stops came while it was; false
  // when that takes far longer than any healthy run.
  bool WaitHeld(int flushCount = 0, int stopCount = 0) {
    std::unique_lock lock(mutex);
    return changed.wait_for(
        lock, 60s, [&] { return held > 0 && flushes >= flushCount && stops >= stopCount; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

 private:
  void Note(int* count) {
    std::lock_guard lock(mutex);
    if (held > 0 && !released) {
      ++*count;
    }
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex.
  int held = 0;
  int flushes = 0;  // while a sample was held
  int stops = 0;    // while a sample was held
  bool released = false;
};

// A seek and a Stop that arrive while the renderer holds a sample wait for it, and both finish
// once it is let go, in either order. Each step waits for the one before it to be under way,
// never for a time, so every run has both waiting at once however loaded the machine is:
//   - Stop first: the renderer's Stop has come (it waits for the sample in hand), then the
//     seek's flush reaches the renderer and the seek waits for the worker.
//   - Seek first: the seek's flush has come and the seek, holding the filter's lock, waits for
//     the worker; the Stop is then issued, and waits for that lock before it reaches the
//     renderer.
TEST(Downstream, StopAndSeekWhileTheRendererHoldsASampleFinishOnceItLetsGo) {
  for (const bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "stop first" : "seek first");
    PlayRig rig(SmallMovie());
    auto holding = std::make_shared<HoldingSink>();
    rig.UseSink("Video", holding);
    ASSERT_EQ(rig.ConnectAll(), 1);
    ASSERT_EQ(rig.Run(), S_OK);
    bool waited = holding->WaitHeld();
    HRESULT seeked = E_UNEXPECTED;
    HRESULT stopped = E_UNEXPECTED;
    std::promise<void> stopping;
    auto seek = [&] {
      LONGLONG start = 10000000 / 10;
      seeked = rig.Branches()[0].seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning,
                                                       nullptr, AM_SEEKING_NoPositioning);
    };
    auto stop = [&] {
      stopping.set_value();
      stopped = rig.Stop();
    };
    std::thread first;
    std::thread second;
    if (stopFirst) {
      first = std::thread(stop);
      waited = waited && holding->WaitHeld(0, 1);
      second = std::thread(seek);
      waited = waited && holding->WaitHeld(1, 1);
    } else {
      first = std::thread(seek);
      waited = waited && holding->WaitHeld(1, 0);
      second = std::thread(stop);
      stopping.get_future().wait();
    }
    holding->Release();
    first.join();
    second.join();
    EXPECT_TRUE(waited) << "the seek's flush or the Stop did not reach the renderer";
    EXPECT_EQ(seeked, S_OK);
    EXPECT_EQ(stopped, S_OK);
  }
}

}  // namespace
}  // namespace reliability
