// Speed of the picture pipeline against libyuv and libswscale on a 1920 x 1080 'yuvs' picture,
// single thread, all in one run; prints each layout's ratio to the best peer (and, on a machine
// with wider rows than AVX2, the AVX2 rows' figures beside them).
#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "picture/picture_scaler.h"
#include "picture/pixel_converter.h"
#include "picture/rows.h"

namespace {

using namespace tarvilo;

constexpr int kW = 1920, kH = 1080;
constexpr int kScaledW = 1280, kScaledH = 720;

// Every buffer starts on a 64-byte boundary, as media sample buffers do.
template <typename T>
struct Aligned64 {
  using value_type = T;
  Aligned64() = default;
  // Containers may rebind the allocator to another element type, which needs this conversion;
  // there is no state to carry over.
  template <typename U>
  Aligned64(const Aligned64<U>&) {}
  T* allocate(size_t n) {
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{64}));
  }
  // Has to name the same alignment as allocate, since memory from the aligned new must not go to
  // the plain delete.
  void deallocate(T* p, size_t) { ::operator delete (p, std::align_val_t{64}); }
  bool operator==(const Aligned64&) const { return true; }
};
using Bytes = std::vector<uint8_t, Aligned64<uint8_t>>;

Bytes RandomBytes(size_t n) {
  // The fixed seed gives the same bytes in every run, so that timings of different runs can be
  // compared.
  std::mt19937 rng(7);
  Bytes v(n);
  for (auto& b : v)
    b = uint8_t(rng());
  return v;
}

// Filled on the first call and shared afterwards; 2 bytes a pixel make 4147200 bytes. The
// benchmarks call it before their loops, so the filling is not timed.
const Bytes& Yuvs() {
  static const Bytes yuvs = RandomBytes(size_t(2) * kW * kH);
  return yuvs;
}

struct Layout {
  const char* name;
  int code;            // top-down, as libyuv and libswscale write
  int bytesPerPixel2;  // output bytes per pixel, times 2 (YV12: 3)
  AVPixelFormat swsFormat;
};

// RGB24 and RGB32 hold blue first in memory, an order that libswscale names BGR24 and BGR0.
const Layout kLayouts[] = {
    {"YUY2", 0, 4, AV_PIX_FMT_YUYV422},     {"YV12", 1, 3, AV_PIX_FMT_YUV420P},
    {"RGB565", -2, 4, AV_PIX_FMT_RGB565LE}, {"RGB555", -3, 4, AV_PIX_FMT_RGB555LE},
    {"RGB24", -4, 6, AV_PIX_FMT_BGR24},     {"RGB32", -5, 8, AV_PIX_FMT_BGR0},
};

size_t OutputSize(const Layout& l) {
  // The halving comes last so that the half byte of YV12 is not lost: 1920 * 1080 * 3 / 2 =
  // 3110400.
  return size_t(kW) * kH * l.bytesPerPixel2 / 2;
}

void Convert(benchmark::State& state, const Layout& l, const PictureRows& rows) {
  ConversionConfig config;
  config.rows = &rows;
  config.outputFormat = l.code;
  config.sourceHeight = config.targetHeight = kH;
  // No return is needed here: after SkipWithError the loop below runs no iteration.
  if (!config.sourcePicture.Allocate(kW, kH))
    state.SkipWithError("allocation");
  config.configured = true;
  DecodedFrame frame;
  frame.size = int32_t(Yuvs().size());
  frame.bytes.reset(new uint8_t[frame.size]);
  std::memcpy(frame.bytes.get(), Yuvs().data(), frame.size);
  Bytes dest(OutputSize(l));
  for (auto _ : state) {
    PixelConverter::Convert(config, frame, dest.data(), int32_t(dest.size()));
    benchmark::DoNotOptimize(dest.data());
    // Makes the compiler assume that the written memory is read, so it cannot drop the
    // conversion's writes as dead.
    benchmark::ClobberMemory();
  }
}

void Ours(benchmark::State& state, const Layout& l) {
  Convert(state, l, ChoosePictureRows());
}

// The AVX2 rows on a machine whose chosen set is wider: the figures before the wider rows.
void OursAvx2(benchmark::State& state, const Layout& l) {
  Convert(state, l, *RowsFor(RowSet::kAvx2));
}

// Compares addresses, so it relies on ChoosePictureRows and RowsFor giving out the same object for
// one set.
bool WiderThanAvx2() {
  return &ChoosePictureRows() == RowsFor(RowSet::kAvx512);
}

// Copies as many bytes as the layout's picture holds, which shows what moving that much memory
// costs without any conversion.
void Memcpy(benchmark::State& state, const Layout& l) {
  Bytes src = RandomBytes(OutputSize(l)), dest(OutputSize(l));
  for (auto _ : state) {
    std::memcpy(dest.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
}

// YUY2, YV12 and RGB32 take one libyuv call. RGB24, RGB565 and RGB555 go through an ARGB picture
// of 8294400 bytes, so each of their iterations pays for two passes.
void Libyuv(benchmark::State& state, const Layout& l) {
  const uint8_t* src = Yuvs().data();
  Bytes argb(size_t(4) * kW * kH), dest(OutputSize(l));
  uint8_t* d = dest.data();
  for (auto _ : state) {
    switch (l.code) {
      case 0:
        libyuv::CopyPlane(src, 2 * kW, d, 2 * kW, 2 * kW, kH);
        break;
      case 1:
        // YV12 stores V before U. The U argument therefore points to the last plane, at offset
        // 2592000, and the V argument to 2073600, right behind Y.
        libyuv::YUY2ToI420(src, 2 * kW, d, kW, d + kW * kH + kW * kH / 4, kW / 2, d + kW * kH,
                           kW / 2, kW, kH);
        break;
      case -5:
        libyuv::YUY2ToARGB(src, 2 * kW, d, 4 * kW, kW, kH);
        break;
      default:
        libyuv::YUY2ToARGB(src, 2 * kW, argb.data(), 4 * kW, kW, kH);
        if (l.code == -4)
          libyuv::ARGBToRGB24(argb.data(), 4 * kW, d, 3 * kW, kW, kH);
        if (l.code == -2)
          libyuv::ARGBToRGB565(argb.data(), 4 * kW, d, 2 * kW, kW, kH);
        if (l.code == -3)
          libyuv::ARGBToARGB1555(argb.data(), 4 * kW, d, 2 * kW, kW, kH);
        break;
    }
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
  }
}

void Swscale(benchmark::State& state, const Layout& l) {
  SwsContext* ctx = sws_getContext(kW, kH, AV_PIX_FMT_YUYV422, kW, kH, l.swsFormat,
                                   SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!ctx) {
    state.SkipWithError("sws_getContext");
    return;
  }
  Bytes dest(OutputSize(l));
  const uint8_t* src[4] = {Yuvs().data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {2 * kW, 0, 0, 0};
  uint8_t* dst[4] = {dest.data(), nullptr, nullptr, nullptr};
  // Exact for the packed layouts: RGB24 gives 6 / 2 * 1920 = 5760. For YV12 the 3 / 2 truncates to
  // 1, and the branch below sets the strides of its three planes itself.
  int dstStride[4] = {l.bytesPerPixel2 / 2 * kW, 0, 0, 0};
  if (l.code == 1) {
    dst[1] = dest.data() + kW * kH;
    dst[2] = dst[1] + kW * kH / 4;
    dstStride[0] = kW;
    dstStride[1] = dstStride[2] = kW / 2;
  }
  for (auto _ : state) {
    sws_scale(ctx, src, srcStride, 0, kH, dst, dstStride);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
}

// One buffer with its planes one behind the other: at 1280 x 720, U starts at 921600 and V at
// 1152000 of 1382400 bytes. The pointers lead into the object's own buffer, so a copy would still
// point into the original. Width and height have to be even.
struct I420 {
  Bytes bytes;
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  I420(int w, int h) : bytes(RandomBytes(size_t(w) * h * 3 / 2)) {
    y = bytes.data();
    u = y + w * h;
    v = u + w * h / 4;
  }
};

void OursScale(benchmark::State& state) {
  PlanarPicture source, target;
  if (!source.Allocate(kW, kH) || !target.Allocate(kScaledW, kScaledH)) {
    state.SkipWithError("allocation");
    return;
  }
  const auto noise = RandomBytes(source.totalSize);
  // Writes totalSize bytes from yPlane on, which relies on the planes lying in one block that
  // begins there.
  std::memcpy(source.yPlane, noise.data(), noise.size());
  // Created outside the loop, so that its set-up is not timed, just as the libswscale context is
  // made before its loop.
  auto scaler = PictureScaler::Create(kScaledW, kScaledH, kW, kH, 0, 0, ChoosePictureRows());
  for (auto _ : state) {
    scaler->Scale(target, source);
    benchmark::DoNotOptimize(target.yPlane);
    benchmark::ClobberMemory();
  }
}

void LibyuvScale(benchmark::State& state) {
  // The target is filled with noise too, so its pages have already been touched when timing
  // starts.
  I420 s(kW, kH), d(kScaledW, kScaledH);
  for (auto _ : state) {
    libyuv::I420Scale(s.y, kW, s.u, kW / 2, s.v, kW / 2, kW, kH, d.y, kScaledW, d.u, kScaledW / 2,
                      d.v, kScaledW / 2, kScaledW, kScaledH, libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(d.y);
    benchmark::ClobberMemory();
  }
}

void SwscaleScale(benchmark::State& state) {
  I420 s(kW, kH), d(kScaledW, kScaledH);
  // Bicubic here against bilinear in LibyuvScale, so the two peers do not do the same work per
  // pixel.
  SwsContext* ctx = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kScaledW, kScaledH,
                                   AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  const uint8_t* src[4] = {s.y, s.u, s.v, nullptr};
  const int srcStride[4] = {kW, kW / 2, kW / 2, 0};
  uint8_t* dst[4] = {d.y, d.u, d.v, nullptr};
  const int dstStride[4] = {kScaledW, kScaledW / 2, kScaledW / 2, 0};
  for (auto _ : state) {
    sws_scale(ctx, src, srcStride, 0, kH, dst, dstStride);
    benchmark::DoNotOptimize(d.y);
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
}

// Keeps each benchmark's time per iteration, in milliseconds.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Leaves out aggregates such as mean and deviation. The division by 1e6 turns nanoseconds,
      // the library's default unit, into milliseconds: 250000 becomes 0.25. Giving a registration
      // another Unit would call for another divisor.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // The fastest repetition: the least disturbed by the rest of the machine.
        const double ms = run.GetAdjustedRealTime() / 1e6;
        auto [it, fresh] = times.emplace(run.run_name.function_name, ms);
        if (!fresh && ms < it->second)
          it->second = ms;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Layout& l : kLayouts) {
    const std::string n = l.name;
    benchmark::RegisterBenchmark(("ours/" + n).c_str(), Ours, l);
    // Where the chosen rows are not the AVX-512 ones this is not registered, and the avx2 column
    // prints 0.
    if (WiderThanAvx2())
      benchmark::RegisterBenchmark(("avx2/" + n).c_str(), OursAvx2, l);
    benchmark::RegisterBenchmark(("libyuv/" + n).c_str(), Libyuv, l);
    benchmark::RegisterBenchmark(("swscale/" + n).c_str(), Swscale, l);
    benchmark::RegisterBenchmark(("memcpy/" + n).c_str(), Memcpy, l);
  }
  benchmark::RegisterBenchmark("ours/scale", OursScale);
  benchmark::RegisterBenchmark("libyuv/scale", LibyuvScale);
  benchmark::RegisterBenchmark("swscale/scale", SwscaleScale);
  // By default ten short repetitions, interleaved at random with the other contenders' so that
  // a busy moment of the machine does not fall on one side only; the table uses the fastest
  // repetition of each.
  std::vector<char*> args(argv, argv + argc);
  std::vector<std::string> defaults = {"--benchmark_repetitions=10", "--benchmark_min_time=0.1",
                                       "--benchmark_enable_random_interleaving=true"};
  for (std::string& d : defaults) {
    // Compares up to the equals sign, so --benchmark_repetitions=3 on the command line keeps out
    // that default and leaves the other two in. args points into these strings, which must stay
    // unchanged until Initialize has read them.
    const size_t nameEnd = d.find('=');
    bool given = false;
    for (int i = 1; i < argc; ++i)
      given |= std::strncmp(argv[i], d.c_str(), nameEnd) == 0;
    if (!given)
      args.push_back(d.data());
  }
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  // Gives 0.0 for a benchmark without a result, such as memcpy/scale, which is not registered; the
  // table below counts on that.
  auto get = [&](const std::string& k) { return t.count(k) ? t[k] : 0.0; };
  std::printf("\nrows: %s; times in ms per 1920x1080 picture (scale: 1920x1080 -> 1280x720)\n",
              ChoosePictureRows().name);
  std::printf("%-8s %8s %8s %8s %8s %8s  %s\n", "layout", "ours", "avx2", "libyuv", "swscale",
              "memcpy", "ratio (ours / best peer; avx2 / best peer)");
  std::vector<std::string> names;
  for (const Layout& l : kLayouts)
    names.push_back(l.name);
  names.push_back("scale");
  for (const std::string& n : names) {
    const double ours = get("ours/" + n), yuv = get("libyuv/" + n), sws = get("swscale/" + n);
    const double mem = get("memcpy/" + n), avx2 = get("avx2/" + n);
    // Ends as the smallest positive peer time, with 0 meaning none so far: 0.30 and 0.45 give
    // 0.30, and a peer that did not run is passed over.
    double best = 0;
    for (double peer : {yuv, sws}) {
      if (peer > 0 && (best == 0 || peer < best))
        best = peer;
    }
    // The plain YUY2 copy is held against memcpy; every other layout against the best peer.
    const bool againstMemcpy = n == "YUY2";
    // The ratio divides times, so below 1 ours is faster: 0.27 ms against 0.30 prints 0.90.
    // Without a reference time it prints 0.
    const double ref = againstMemcpy ? mem : best;
    std::printf("%-8s %8.3f %8.3f %8.3f %8.3f %8.3f  %.2f; %.2f%s\n", n.c_str(), ours, avx2, yuv,
                sws, mem, ref > 0 ? ours / ref : 0.0, ref > 0 ? avx2 / ref : 0.0,
                againstMemcpy ? " (vs memcpy)" : "");
  }
  return 0;
}
