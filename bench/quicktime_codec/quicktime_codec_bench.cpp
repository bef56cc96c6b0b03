// Decoding through the QuickTime stand-in against the ffmpeg command line, in one run:
//  - throughput: the video reader's calls (GetMediaSample2, then DecompressSequenceFrameWhen
//    into a 'yuvs' world, per sample, in decode order) over a 10 s 1920 x 1080 H.264 movie
//    with B-frames, against `ffmpeg -threads 0 -i FILE -f null -` on the same file. Both let
//    libavcodec choose its thread count from the cores (the stand-in opens its decoders with
//    thread_count 0, as the ffmpeg tool does with -threads 0);
//  - the write of one decoded 4:2:0 picture into the 'yuvs' world at 1080p, on one thread and
//    in bands on the machine's threads, against libyuv's I420ToYUY2 and against libswscale
//    with bicubic flags; the same write of 4K pictures out of the caches, as the sequence
//    meets them; and the copy of a raw 'yuvs' sample into the world;
//  - the same write from the other layouts that decoders give (4:4:4, 4:2:2 and 4:2:0 of 10
//    bits, 4:1:1, RGB, ...), against libswscale's accurate path (bicubic, accurate rounding,
//    full chroma input) on the same picture.
// A table of ratios follows the benchmark output (pictures per second, ours / the peer's).
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/codec_tags.h"
#include "codec/raw_422.h"
#include "codec/yuvs_writer.h"
#include "platform/quicktime.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Measures how fast pictures are decoded and written into packed 4:2:2 worlds, and sets the
// results beside those of other tools. The timed functions build their inputs first, then loop
// over the work; those that feed the closing table store pictures per second in one shared map
// under a fixed string key. After the run, main looks up pairs of these keys and prints their
// ratios, so a key changed in a benchmark must change in main too. The movie is made once on disk
// and reused, and synthetic pictures come from a fixed seed so that competing writers convert the
// same samples.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The benchmark library may call a function several times while it settles on an iteration count.
// Plain assignment into this map keeps the last call's figure, which is the one the library
// reports too.
std::map<std::string, double>& Rates() {  // pictures per second, by benchmark
  static std::map<std::string, double> rates;
  return rates;
}

// The static initializer runs the lambda once per process, and later calls return the same string.
// A movie left by an earlier run is reused without encoding.
const std::string& H264Movie() {
  static const std::string path = [] {
    const std::string dir = QTCODEC_BENCH_FIXTURE_DIR;
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/h264-1080p-10s.mov";
    if (!std::filesystem::exists(file)) {
      // ffmpeg writes under a temporary name and mv renames the file only after it succeeds. An
      // interrupted encode therefore never leaves a half-written file under the name that the
      // exists() test accepts.
      const std::string partial = file + ".part.mov";
      const std::string command =
          "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 "
          "-c:v libx264 -preset veryfast -bf 3 -g 50 -pix_fmt yuv420p -f mov '" +
          partial + "' && mv '" + partial + "' '" + file + "'";
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot make %s\n", file.c_str());
        std::exit(1);
      }
    }
    return file;
  }();
  return path;
}

// Starts counting at construction, so it is declared after the setup and just before the benchmark
// loop. The steady clock is not moved by changes to the system time.
class Timer {
 public:
  Timer() : start(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  std::chrono::steady_clock::time_point start;
};

// One pass over the movie with the reader's calls; the number of pictures decoded.
int64_t DecodeMovie(const std::string& path) {
  int16_t refNum = 0;
  Movie movie = nullptr;
  if (OpenMovieFileFromPath(path.c_str(), &refNum, fsRdPerm) != noErr ||
      NewMovieFromFile(&movie, refNum, nullptr, nullptr, newMovieActive, nullptr) != noErr) {
    return -1;
  }
  // The movie keeps its own access to the media data, so the file reference can go before the
  // samples are read.
  CloseMovieFile(refNum);
  // Track indexes start at 1, and the generated movie holds a single video track.
  Media media = GetTrackMedia(GetMovieIndTrack(movie, 1));
  Handle description = NewHandle(sizeof(ImageDescription));
  GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description));
  // The handle is dereferenced only after the description has been fetched, because that call may
  // resize the handle and move its block.
  const auto* image = reinterpret_cast<const ImageDescription*>(*description);
  const int width = image->width;
  const int height = image->height;
  // Two bytes per pixel: 1920 x 1080 x 2 = 4,147,200. The same figure sizes the buffer for
  // compressed samples, where it serves as the limit passed to GetMediaSample2.
  const size_t pictureBytes = size_t(width) * size_t(height) * 2;
  std::vector<uint8_t> pixels(pictureBytes);
  std::vector<uint8_t> data(pictureBytes);
  // A Rect lists top, left, bottom, right, hence height before width.
  const Rect bounds{0, 0, int16_t(height), int16_t(width)};
  GWorldPtr world = nullptr;
  ImageSequence sequence = 0;
  // Stays -1 if the world or the sequence cannot be made, which the caller tells apart from a pass
  // that decoded nothing only by value: both count as failure there.
  int64_t pictures = -1;
  // The world draws straight into `pixels` with rows of width * 2 bytes, so the vector must stay
  // alive and unresized until DisposeGWorld.
  if (QTNewGWorldFromPtr(&world, kYUVSPixelFormat, &bounds, nullptr, nullptr, 0, pixels.data(),
                         width * 2) == noErr &&
      DecompressSequenceBeginS(&sequence, reinterpret_cast<ImageDescriptionHandle>(description),
                               nullptr, 0, world, nullptr, nullptr, nullptr, srcCopy, nullptr, 0,
                               codecNormalQuality, nullptr) == noErr) {
    pictures = 0;
    TimeValue64 t = 0;
    for (;;) {
      ByteCount size = 0;
      TimeValue64 decodeTime = 0;
      TimeValue64 duration = 0;
      TimeValue64 displayOffset = 0;
      MediaSampleFlags flags = 0;
      // Asks for one sample at decode time t. Any error ends the pass, including the one returned
      // when t lies beyond the last sample.
      if (GetMediaSample2(media, data.data(), ByteCount(data.size()), &size, t, &decodeTime,
                          &duration, &displayOffset, nullptr, nullptr, 1, nullptr,
                          &flags) != noErr) {
        break;
      }
      if (DecompressSequenceFrameWhen(sequence, reinterpret_cast<Ptr>(data.data()), int32_t(size),
                                      0, nullptr, nullptr, nullptr) == noErr) {
        ++pictures;
      }
      // Steps in decode time, not display time: with B-frames the two orders differ, and the
      // decoder needs reference pictures first. A sample at decode time 400 lasting 20 leads to a
      // fetch at 420.
      t = decodeTime + duration;
    }
    // The sequence draws into the world, so it ends before the world is disposed of.
    CDSequenceEnd(sequence);
  }
  DisposeGWorld(world);
  DisposeHandle(description);
  DisposeMovie(movie);
  return pictures;
}

void BM_DecodeThroughStandIn(benchmark::State& state) {
  // Fetched before the timer starts, so a first run that has to encode the movie does not count
  // that time.
  const std::string& movie = H264Movie();
  if (InitializeQTML(0) != noErr || EnterMovies() != noErr) {
    state.SkipWithError("QuickTime.qts did not start");
    return;
  }
  int64_t pictures = 0;
  Timer timer;
  for (auto _ : state) {
    const int64_t n = DecodeMovie(movie);
    // Covers both the -1 of a failed setup and a pass with no pictures.
    if (n <= 0) {
      state.SkipWithError("decoding failed");
      break;
    }
    pictures += n;
  }
  Rates()["decode stand-in"] = double(pictures) / timer.Seconds();
  state.SetItemsProcessed(pictures);
  ExitMovies();
  TerminateQTML();
}
// Real time is used because decoding may run on worker threads, whose work the calling thread's
// CPU time would not show.
BENCHMARK(BM_DecodeThroughStandIn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// Each iteration starts a new ffmpeg process, so its start-up and the opening of the file are part
// of the measured time.
void BM_FfmpegNull(benchmark::State& state) {
  const std::string command =
      "ffmpeg -nostdin -v error -threads 0 -i '" + H264Movie() + "' -an -f null -";
  int64_t pictures = 0;
  Timer timer;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    pictures += 250;  // 10 s at 25 pictures per second
  }
  Rates()["decode ffmpeg"] = double(pictures) / timer.Seconds();
  state.SetItemsProcessed(pictures);
}
// The work happens in a child process, so only wall time is meaningful here.
BENCHMARK(BM_FfmpegNull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// A 1080p picture of random samples (deeper samples kept within their bits).
struct RandomPicture {
  // Allocated by the member initializer, before the constructor body fills in the format and size
  // that av_frame_get_buffer needs.
  AVFrame* frame = av_frame_alloc();
  explicit RandomPicture(AVPixelFormat format = AV_PIX_FMT_YUV420P) {
    frame->format = format;
    frame->width = kWidth;
    frame->height = kHeight;
    // Rows are aligned to 64 bytes, so linesize can exceed the visible width; readers of the
    // picture must step by linesize.
    av_frame_get_buffer(frame, 64);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const int depth = desc->comp[0].depth;
    // The fixed seed gives the same samples for the same format on each construction, which lets
    // two benchmarks be compared on equal input.
    std::mt19937 random(7);
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
      // Planes 1 and 2 are subsampled only outside RGB; an alpha plane keeps the full height. For
      // 4:2:0 the shift is 1, giving 540 chroma rows for 1080, and for 4:4:4 it is 0, giving 1080.
      const bool chroma = (plane == 1 || plane == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
      const int rows = chroma ? AV_CEIL_RSHIFT(kHeight, desc->log2_chroma_h) : kHeight;
      for (int y = 0; y < rows; ++y) {
        uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
        // Depths of 9 to 15 bits sit in 16-bit words with unused high bits, which must stay clear.
        // At 10 bits the mask is (1 << 10) - 1 = 1023. At 8 or 16 bits any byte pattern is a valid
        // sample, so those rows, like the packed 5-bit ones, are filled byte by byte.
        if (depth > 8 && depth < 16) {
          auto* samples = reinterpret_cast<uint16_t*>(row);
          for (int x = 0; x < frame->linesize[plane] / 2; ++x) {
            samples[x] = uint16_t(random() & ((1u << depth) - 1));
          }
        } else {
          for (int x = 0; x < frame->linesize[plane]; ++x) {
            row[x] = uint8_t(random());
          }
        }
      }
    }
  }
  ~RandomPicture() { av_frame_free(&frame); }
};
using Picture420 = RandomPicture;

// Argument: the threads the rows are written on (0: the machine's setting).
int BandThreads(const benchmark::State& state) {
  // Arg(1) yields one thread; Arg(0) yields whatever RowBands::ThreadSetting() returns.
  return state.range(0) > 0 ? int(state.range(0)) : qts::codec::RowBands::ThreadSetting();
}

void BM_Write420ToYuvs(benchmark::State& state) {
  Picture420 picture;
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 2);
  const qts::codec::GraphicsWorld world{kYUVSPixelFormat, kWidth, kHeight, pixels.data(),
                                        kWidth * 2};
  // Declared before the writer that receives its address, so it is destroyed after it.
  qts::codec::RowBands bands(BandThreads(state));
  qts::codec::YuvsWriter writer(&bands);
  int64_t pictures = 0;
  Timer timer;
  for (auto _ : state) {
    if (!writer.Write(*picture.frame, world)) {
      state.SkipWithError("no conversion");
      break;
    }
    // Makes the buffer's address observable, so the compiler cannot drop the writes as unused.
    benchmark::DoNotOptimize(pixels.data());
    ++pictures;
  }
  // The argument picks the key: 1 stores the single-thread figure, 0 the banded one. main compares
  // both with the same libyuv figure.
  Rates()[state.range(0) == 1 ? "write stand-in" : "write stand-in, bands"] =
      double(pictures) / timer.Seconds();
  state.SetLabel(std::to_string(bands.Threads()) + " threads");
  state.SetItemsProcessed(pictures);
}
BENCHMARK(BM_Write420ToYuvs)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 4K pictures as the sequence meets them: out of the caches. Each write takes the next of eight
// decoded pictures into the next of eight worlds (420 MB in all), so neither side is cached.
void BM_Write4KOutOfCache(benchmark::State& state) {
  constexpr int kWidth4K = 3840, kHeight4K = 2160, kCount = 8;
  std::vector<AVFrame*> pictures;
  for (int i = 0; i < kCount; ++i) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth4K;
    frame->height = kHeight4K;
    av_frame_get_buffer(frame, 64);
    for (int plane = 0; plane < 3; ++plane) {
      // Gives each picture and plane its own value and touches the memory before timing. The
      // largest is 16 + 20 * 7 + 2 = 158, which still fits a byte.
      std::memset(frame->data[plane], 16 + 20 * i + plane,
                  size_t(frame->linesize[plane]) * size_t(plane == 0 ? kHeight4K : kHeight4K / 2));
    }
    pictures.push_back(frame);
  }
  // The vectors are zero-filled here, so their pages are already in use when the loop begins.
  std::vector<std::vector<uint8_t>> worlds(kCount,
                                           std::vector<uint8_t>(size_t(kWidth4K) * kHeight4K * 2));
  qts::codec::RowBands bands(BandThreads(state));
  qts::codec::YuvsWriter writer(&bands);
  int64_t n = 0;
  for (auto _ : state) {
    const qts::codec::GraphicsWorld world{kYUVSPixelFormat, kWidth4K, kHeight4K,
                                          worlds[size_t(n % kCount)].data(), kWidth4K * 2};
    // Worlds go 0, 1, 2, ... while pictures go 0, 3, 6, 1, 4, 7, 2, 5. Because 3 and 8 share no
    // factor, all eight pictures are used before one repeats.
    if (!writer.Write(*pictures[size_t((n * 3) % kCount)], world)) {
      state.SkipWithError("no conversion");
      break;
    }
    ++n;
  }
  // Runs after a break as well. av_frame_free clears only the loop's copy of the pointer, so the
  // vector's entries must not be used afterwards.
  for (AVFrame* frame : pictures) {
    av_frame_free(&frame);
  }
  state.SetLabel(std::to_string(bands.Threads()) + " threads");
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_Write4KOutOfCache)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A raw 'yuvs' sample copied into the world, as the sequence does for that codec.
void BM_WriteRawYuvs(benchmark::State& state) {
  std::vector<uint8_t> sample(size_t(kWidth) * kHeight * 2, 0x80);
  std::vector<uint8_t> pixels(sample.size());
  const qts::codec::GraphicsWorld world{kYUVSPixelFormat, kWidth, kHeight, pixels.data(),
                                        kWidth * 2};
  qts::codec::RowBands bands(BandThreads(state));
  for (auto _ : state) {
    // The sample has exactly width * height * 2 bytes, that is, rows without padding. A false
    // result is reported as a refusal and stops the loop.
    if (!qts::codec::WriteRaw422(qts::codec::FourCC('y', 'u', 'v', 's'), kWidth, kHeight,
                                 sample.data(), sample.size(), world, &bands)) {
      state.SkipWithError("refused");
      break;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetLabel(std::to_string(bands.Threads()) + " threads");
  // Reported as bytes per second, since this benchmark has no line in the ratio table.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sample.size()));
}
BENCHMARK(BM_WriteRawYuvs)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LibyuvI420ToYuy2(benchmark::State& state) {
  Picture420 picture;
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 2);
  int64_t pictures = 0;
  Timer timer;
  for (auto _ : state) {
    // The call runs on this thread alone. Source strides come from the frame because its rows may
    // be padded, while the destination rows are tight.
    libyuv::I420ToYUY2(picture.frame->data[0], picture.frame->linesize[0], picture.frame->data[1],
                       picture.frame->linesize[1], picture.frame->data[2],
                       picture.frame->linesize[2], pixels.data(), kWidth * 2, kWidth, kHeight);
    benchmark::DoNotOptimize(pixels.data());
    ++pictures;
  }
  Rates()["write libyuv"] = double(pictures) / timer.Seconds();
  state.SetItemsProcessed(pictures);
}
BENCHMARK(BM_LibyuvI420ToYuy2)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SwscaleBicubic(benchmark::State& state) {
  Picture420 picture;
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 2);
  // Source and destination have the same size, so the scaler only changes the layout. It is
  // created before the timer starts, which keeps its setup out of the figure.
  SwsContext* scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight,
                                      AV_PIX_FMT_YUYV422, SWS_BICUBIC, nullptr, nullptr, nullptr);
  // YUYV is a packed format, so only the first plane and stride are used.
  uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {kWidth * 2, 0, 0, 0};
  int64_t pictures = 0;
  Timer timer;
  for (auto _ : state) {
    sws_scale(scaler, picture.frame->data, picture.frame->linesize, 0, kHeight, planes, strides);
    benchmark::DoNotOptimize(pixels.data());
    ++pictures;
  }
  sws_freeContext(scaler);
  Rates()["write bicubic"] = double(pictures) / timer.Seconds();
  state.SetItemsProcessed(pictures);
}
BENCHMARK(BM_SwscaleBicubic)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The layouts beyond 8-bit 4:2:0 and 4:2:2 (which are copied), by libavutil pixel format.
const AVPixelFormat kLayouts[] = {
    AV_PIX_FMT_YUV444P,     AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUVA444P12LE, AV_PIX_FMT_YUV422P10LE,
    AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV411P,     AV_PIX_FMT_RGB24,        AV_PIX_FMT_ARGB,
    AV_PIX_FMT_RGB48BE,     AV_PIX_FMT_YUVJ444P,    AV_PIX_FMT_PAL8,         AV_PIX_FMT_RGB555BE};

// Takes the integer type that benchmark arguments have. The name becomes part of the map key on
// both sides and in main, so all of them must go through this function. The format must be one
// libavutil knows, as an unknown one yields a null name.
std::string LayoutName(int64_t format) {
  return av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
}

// The benchmark argument is the pixel format's enum value, so one function serves the whole layout
// list.
void BM_WriteLayoutToYuvs(benchmark::State& state) {
  RandomPicture picture(static_cast<AVPixelFormat>(state.range(0)));
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 2);
  const qts::codec::GraphicsWorld world{kYUVSPixelFormat, kWidth, kHeight, pixels.data(),
                                        kWidth * 2};
  // One thread, so that the ratio to libswscale's (one-thread) path compares the rows.
  qts::codec::YuvsWriter writer;
  int64_t pictures = 0;
  Timer timer;
  for (auto _ : state) {
    if (!writer.Write(*picture.frame, world)) {
      state.SkipWithError("no conversion");
      break;
    }
    benchmark::DoNotOptimize(pixels.data());
    ++pictures;
  }
  state.SetLabel(LayoutName(state.range(0)));
  Rates()["write stand-in " + LayoutName(state.range(0))] = double(pictures) / timer.Seconds();
}

void BM_SwscaleAccurate(benchmark::State& state) {
  const auto format = static_cast<AVPixelFormat>(state.range(0));
  // Same format and seed as in BM_WriteLayoutToYuvs, hence the same picture.
  RandomPicture picture(format);
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 2);
  SwsContext* scaler = sws_getContext(kWidth, kHeight, format, kWidth, kHeight, AV_PIX_FMT_YUYV422,
                                      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                      nullptr, nullptr);
  uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {kWidth * 2, 0, 0, 0};
  int64_t pictures = 0;
  Timer timer;
  for (auto _ : state) {
    sws_scale(scaler, picture.frame->data, picture.frame->linesize, 0, kHeight, planes, strides);
    benchmark::DoNotOptimize(pixels.data());
    ++pictures;
  }
  sws_freeContext(scaler);
  state.SetLabel(LayoutName(state.range(0)));
  Rates()["write accurate " + LayoutName(state.range(0))] = double(pictures) / timer.Seconds();
}

// Registers one run per layout. Both benchmarks below and the table in main walk the same list, so
// a layout added there appears in all three.
void LayoutArgs(benchmark::internal::Benchmark* b) {
  for (AVPixelFormat format : kLayouts) {
    b->Arg(format);
  }
}
BENCHMARK(BM_WriteLayoutToYuvs)->Apply(LayoutArgs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SwscaleAccurate)->Apply(LayoutArgs)->Unit(benchmark::kMicrosecond)->UseRealTime();

void PrintRatio(const std::string& what, const std::string& ours, const std::string& peer) {
  const auto& rates = Rates();
  // A benchmark left out by a command-line filter has no entry, and its line is dropped. The last
  // test prevents a division by zero.
  if (rates.count(ours) == 0 || rates.count(peer) == 0 || rates.at(peer) <= 0) {
    return;
  }
  // These are rates, so a higher ratio is better: 240 pictures per second against 250 gives 0.960.
  std::printf("%-52s %10.1f /s vs %10.1f /s   ratio %.3f\n", what.c_str(), rates.at(ours),
              rates.at(peer), rates.at(ours) / rates.at(peer));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Fills the rate map; the ratios can only be printed after it returns.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nours / peer (pictures per second; goal for decoding: at least 0.95)\n");
  PrintRatio("1080p H.264 decode, stand-in / ffmpeg -f null", "decode stand-in", "decode ffmpeg");
  PrintRatio("1080p 4:2:0 -> yuvs, stand-in / libyuv", "write stand-in", "write libyuv");
  PrintRatio("1080p 4:2:0 -> yuvs, stand-in in bands / libyuv", "write stand-in, bands",
             "write libyuv");
  PrintRatio("1080p 4:2:0 -> yuvs, stand-in / swscale bicubic", "write stand-in", "write bicubic");
  std::printf("other layouts (goal: at least 1, no slower than libswscale's accurate path)\n");
  for (AVPixelFormat format : kLayouts) {
    const std::string name = LayoutName(format);
    PrintRatio("1080p " + name + " -> yuvs, stand-in / swscale accurate", "write stand-in " + name,
               "write accurate " + name);
  }
  return 0;
}
