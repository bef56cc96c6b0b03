// Every fast row gives the reference row's bytes: random data, many widths, unaligned starts,
// buffers that end at a page edge, outputs pre-filled with different sentinels.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "picture/coefficient_bank.h"
#include "picture/frame_queue.h"
#include "picture/picture_scaler.h"
#include "picture/rows.h"
#include "picture_test_util.h"

namespace tarvilo {
namespace {

// n bytes that end exactly where an inaccessible page begins.
class GuardedBuffer {
 public:
  // Maps whole pages for n bytes plus one page that mprotect closes, and places data so that data
  // + n is the first byte of the closed page. With 4096-byte pages and n = 100, mapped is 8192 and
  // data is base + 3996. With n = 0 only the closed page is mapped and data points at it, so no
  // byte may be touched.
  explicit GuardedBuffer(size_t n) : size(n) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    mapped = ((n + page - 1) / page + 1) * page;
    base = static_cast<uint8_t*>(
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base, MAP_FAILED);
    EXPECT_EQ(mprotect(base + mapped - page, page, PROT_NONE), 0);
    // The end is fixed, so the alignment of the start follows from n: an odd size gives an odd
    // address.
    data = base + mapped - page - n;
  }
  // The length has to be the full mapping, closed page included, or that page would stay mapped
  // after each buffer.
  ~GuardedBuffer() { munmap(base, mapped); }
  // A copy would hold the same base, and the second destructor would unmap a range that may
  // already belong to someone else.
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  void Fill(uint8_t v) { std::memset(data, v, size); }
  // Keeps the low eight bits of each draw and advances the caller's generator by size draws, so
  // the contents depend on which buffers were filled before this one.
  void Random(std::mt19937& rng) {
    for (size_t i = 0; i < size; ++i)
      data[i] = uint8_t(rng());
  }
  std::vector<uint8_t> Bytes() const { return {data, data + size}; }
  // Points into the middle of the mapping, so it is base and not this pointer that goes to munmap.
  uint8_t* data;
  size_t size;

 private:
  uint8_t* base;
  size_t mapped;
};

// A set for which RowsFor gives null is left out, so callers can dereference each entry. With no
// set available the list is empty and the loops over it do nothing.
std::vector<const PictureRows*> FastSets() {
  std::vector<const PictureRows*> sets;
  for (RowSet s : {RowSet::kSse2, RowSet::kAvx2, RowSet::kAvx512}) {
    if (const PictureRows* rows = RowsFor(s))
      sets.push_back(rows);
  }
  return sets;
}

// The run from 1 to 64 meets each possible remainder of a vector loop working on up to 64 samples.
// The longer widths add full blocks with short, long and empty tails, such as 127, 128 and 129.
std::vector<int> Widths() {
  std::vector<int> w;
  for (int i = 1; i <= 64; ++i)
    w.push_back(i);
  for (int i : {65, 95, 127, 128, 129, 255, 257, 319, 320, 641, 1280, 1918, 1920, 1923}) {
    w.push_back(i);
  }
  return w;
}

// Runs write(rows, out) for the reference and a fast set with the output pre-filled with
// two sentinels, and compares.
template <typename Write>
void CompareOutputs(const PictureRows& fast, size_t outSize, Write write, const char* what,
                    int width) {
  // One sentinel could hide an unwritten byte. If the reference writes 0 where the fast row writes
  // nothing, the 0x00 run agrees by chance, but the 0xFF run compares 0 with 255.
  for (uint8_t sentinel : {0x00, 0xFF}) {
    // Both outputs end at a closed page, so a store past outSize stops the test at once, even if
    // the bytes before it are right.
    GuardedBuffer expected(outSize), actual(outSize);
    expected.Fill(sentinel);
    actual.Fill(sentinel);
    write(kReferenceRows, expected.data);
    write(fast, actual.data);
    // A failed ASSERT returns from this helper only; the caller's loops go on to the next width or
    // layout.
    ASSERT_EQ(expected.Bytes(), actual.Bytes())
        << fast.name << " " << what << " width " << width << " sentinel " << int(sentinel);
  }
}

TEST(FastRows, UnpackAndPackRows) {
  std::mt19937 rng(1234);
  for (const PictureRows* fast : FastSets()) {
    for (int w : Widths()) {
      GuardedBuffer yuvs(size_t(2) * w), yuvs2(size_t(2) * w);
      // Planar chroma rounds up for packRgb, while uHalf and vHalf round down for packYuy2, each
      // sized to what its row may read. Width 5 gives 3 and 2 samples. At width 1 the halves would
      // be empty, so they get one byte.
      GuardedBuffer y(w), u((w + 1) / 2), v((w + 1) / 2), uHalf(w / 2 ? w / 2 : 1),
          vHalf(w / 2 ? w / 2 : 1);
      yuvs.Random(rng);
      yuvs2.Random(rng);
      y.Random(rng);
      u.Random(rng);
      v.Random(rng);
      uHalf.Random(rng);
      vHalf.Random(rng);
      CompareOutputs(
          *fast, w, [&](const PictureRows& r, uint8_t* out) { r.yuvsToLuma(yuvs.data, out, w); },
          "yuvsToLuma", w);
      // The three planes lie back to back in one output. For width 5 they start at 0, 5 and 7 and
      // take 9 bytes, so here only the last plane touches the closed page.
      CompareOutputs(
          *fast, size_t(w) + 2 * (w / 2),
          [&](const PictureRows& r, uint8_t* out) {
            r.yuvsToPlanar(yuvs.data, out, out + w, out + w + w / 2, w);
          },
          "yuvsToPlanar", w);
      // Each output plane on its own, ending at the page edge.
      CompareOutputs(
          *fast, w / 2,
          [&](const PictureRows& r, uint8_t* out) {
            // Luma and the other chroma plane go to scratch that is not compared, which leaves the
            // plane under test as the one at the page edge. The extra byte keeps other from being
            // empty at width 1.
            std::vector<uint8_t> luma(w), other(w / 2 + 1);
            r.yuvsToPlanar(yuvs.data, luma.data(), out, other.data(), w);
          },
          "yuvsToPlanar u", w);
      // Four bytes hold two pixels, so an odd last column gets no room: width 5 allows 8 output
      // bytes.
      CompareOutputs(
          *fast, size_t(4) * (w / 2),
          [&](const PictureRows& r, uint8_t* out) {
            r.packYuy2(y.data, uHalf.data, vHalf.data, out, w);
          },
          "packYuy2", w);
      // The width reported on failure carries the layout as its last digit: 12803 means width
      // 1280, layout 3.
      for (int layout = 0; layout < kRgbLayoutCount; ++layout) {
        const size_t bytes = size_t(kRgbBytesPerPixel[layout]) * w;
        CompareOutputs(
            *fast, bytes,
            [&](const PictureRows& r, uint8_t* out) {
              r.packRgb[layout](y.data, u.data, v.data, out, w);
            },
            "packRgb", w * 10 + layout);
        // A 'yuvs' row alternates its two chroma samples from pixel to pixel, so an odd width
        // would end with half a chroma pair.
        if (w % 2 == 0) {
          CompareOutputs(
              *fast, bytes,
              [&](const PictureRows& r, uint8_t* out) {
                r.yuvsToRgb[layout](yuvs.data, yuvs2.data, out, w);
              },
              "yuvsToRgb", w * 10 + layout);
          // Both rows of a pair, the odd row's output ending at the page edge.
          CompareOutputs(
              *fast, 2 * bytes,
              [&](const PictureRows& r, uint8_t* out) {
                // The second row starts directly after the first, so a store past the end of the
                // first row lands in the second and is only seen if it survives there.
                r.yuvsToRgbPair[layout](yuvs.data, yuvs2.data, out, out + bytes, w);
              },
              "yuvsToRgbPair", w * 10 + layout);
        }
      }
    }
  }
}

TEST(FastRows, ExtremeColoursAndFlatRuns) {
  // Corners of the colour cube and long flat runs exercise clamping and the carries.
  std::mt19937 rng(99);
  // Holds the ends of the byte range, the chroma midpoint 128 and the limits 16, 235 and 240 of
  // video range samples, mostly with their neighbours.
  const uint8_t corners[] = {0, 1, 15, 16, 17, 127, 128, 129, 235, 240, 254, 255};
  for (const PictureRows* fast : FastSets()) {
    for (int w : {64, 100, 1920}) {
      GuardedBuffer y(w), u((w + 1) / 2), v((w + 1) / 2);
      for (int pattern = 0; pattern < 6; ++pattern) {
        for (int i = 0; i < w; ++i) {
          // Patterns 0 to 2 draw random corners; 3 to 5 are flat. Pattern 3, for example, has luma
          // 150 and chroma 131 and 101.
          y.data[i] = pattern < 3 ? corners[rng() % 12] : uint8_t(50 * pattern);
        }
        for (int i = 0; i < (w + 1) / 2; ++i) {
          u.data[i] = pattern < 3 ? corners[rng() % 12] : uint8_t(128 + pattern);
          v.data[i] = pattern < 3 ? corners[rng() % 12] : uint8_t(128 - 9 * pattern);
        }
        // The same samples as a 'yuvs' row pair: the odd row's luma reversed, its own chroma
        // unused.
        std::vector<uint8_t> even(size_t(2) * w), odd(size_t(2) * w);
        // Chroma is interleaved as the row pair expects it: column 4 takes u[2] and column 5 takes
        // v[2].
        for (int i = 0; i < w; ++i) {
          even[2 * i] = y.data[i];
          even[2 * i + 1] = (i & 1) == 0 ? u.data[i / 2] : v.data[i / 2];
          odd[2 * i] = y.data[w - 1 - i];
          // Random values make a fast row that uses this chroma disagree with a reference that
          // does not.
          odd[2 * i + 1] = uint8_t(rng());
        }
        for (int layout = 0; layout < kRgbLayoutCount; ++layout) {
          const size_t bytes = size_t(kRgbBytesPerPixel[layout]) * w;
          CompareOutputs(
              *fast, bytes,
              [&](const PictureRows& r, uint8_t* out) {
                r.packRgb[layout](y.data, u.data, v.data, out, w);
              },
              "packRgb extreme", w * 10 + layout);
          CompareOutputs(
              *fast, 2 * bytes,
              [&](const PictureRows& r, uint8_t* out) {
                r.yuvsToRgbPair[layout](even.data(), odd.data(), out, out + bytes, w);
              },
              "yuvsToRgbPair extreme", w * 10 + layout);
        }
      }
    }
  }
}

TEST(FastRows, ScalerRows) {
  std::mt19937 rng(77);
  const int pairs[][2] = {{1920, 1280}, {960, 640}, {720, 640}, {640, 1280}, {100, 33},
                          {1000, 37},   {64, 63},   {33, 97},   {5, 3},      {1, 7},
                          {250, 200},   {129, 400}, {300, 80},  {3000, 700}};
  for (const PictureRows* fast : FastSets()) {
    for (const auto& p : pairs) {
      const int sw = p[0], dw = p[1];
      // The step is the source distance per output sample in 16.16 fixed point: 1920 to 1280 gives
      // 98304, which is 1.5. The product is formed in 64 bits because a source of 32768 samples
      // would already overflow 32.
      const int32_t step = int32_t((int64_t{sw} * 65536) / dw);
      // The bank takes output over source, the inverse of the step's ratio.
      const CoefficientBank bank = CoefficientBank::Build(double(dw) / sw);
      HorizontalPlan plan;
      ASSERT_TRUE(BuildHorizontalPlan(plan, sw, dw, step, bank));
      GuardedBuffer src(sw);
      src.Random(rng);
      CompareOutputs(
          *fast, dw,
          [&](const PictureRows& r, uint8_t* out) { r.scaleHorizontal(src.data, out, plan); },
          "scaleHorizontal", sw);
    }
    for (int w : Widths()) {
      // A pitch three bytes longer than the row gives the four input rows different alignments.
      const ptrdiff_t pitch = w + 3;
      // Four rows need three pitches and one bare width. For w = 5 the pitch is 8, the last row
      // covers bytes 24 to 28, and the buffer ends there without padding.
      GuardedBuffer rowsBuf(size_t(3 * pitch + w));
      rowsBuf.Random(rng);
      const CoefficientBank bank = CoefficientBank::Build(0.37);
      // In the ratio 1 bank, phase 0 is a plain copy, phase 8 is symmetric, and phases 5 and 15
      // are lopsided with negative weights.
      for (int phase : {0, 5, 8, 15}) {
        for (const CoefficientBank& b : {bank, CoefficientBank::Build(1.0)}) {
          CompareOutputs(
              *fast, w,
              [&](const PictureRows& r, uint8_t* out) {
                r.scaleVertical(rowsBuf.data, pitch, out, w, b.weights[phase]);
              },
              "scaleVertical", w);
        }
      }
    }
  }
}

// The streaming copy: every length up to a few blocks of 64 and a few large ones, every
// alignment of the target and of the source, ending at a page edge.
TEST(FastRows, BlockCopyGivesTheSourceBytes) {
  std::mt19937 rng(91);
  std::vector<size_t> lengths;
  // Since the output ends at a page edge, its start moves back one byte with each length, and
  // these lengths pass through each offset within a 64-byte block. Length 0 must write nothing.
  for (size_t n = 0; n <= 200; ++n)
    lengths.push_back(n);
  // These lengths leave tails of 63, 17 and 33 bytes after whole blocks of 64.
  for (size_t n : {size_t{4095}, size_t{65536 + 17}, (size_t{1} << 20) + 33})
    lengths.push_back(n);
  for (const PictureRows* fast : FastSets()) {
    for (size_t n : lengths) {
      for (size_t offset : {0, 1, 7, 15, 16}) {
        GuardedBuffer src(n + offset);
        src.Random(rng);
        CompareOutputs(
            *fast, n,
            [&](const PictureRows& r, uint8_t* out) { r.copyBlock(out, src.data + offset, n); },
            "copyBlock", int(n));
      }
    }
  }
}

// Whole conversions through the queue: the chosen fast set against forced reference rows,
// with destinations of exactly the layout's size ending at a page edge.
// streamingBytes 0: every destination is written around the caches, through the scratch rows.
std::vector<uint8_t> ConvertWith(bool reference, const std::vector<uint8_t>& yuvs, int code, int sw,
                                 int sh, int tw, int th, int32_t size, uint8_t fill,
                                 int64_t streamingBytes = kStreamingOutputBytes) {
  // The override is global and is lifted again before Push, so the test relies on the queue having
  // chosen its rows by the end of SetupConversion. Leaving it set would also turn later fast runs
  // into reference runs.
  ForceReferencePictureRows(reference);
  FrameQueue queue(BandThreadsSetting(), kMinBandRows, streamingBytes);
  EXPECT_TRUE(queue.SetupConversion(code, sw, sh, tw, th));
  ForceReferencePictureRows(false);
  EXPECT_TRUE(queue.Push(yuvs.data(), uint32_t(yuvs.size()), 0, 1));
  // The buffer is sized before PopInto receives a pointer to size, so a changed size cannot alter
  // how much is compared.
  GuardedBuffer dest(size);
  dest.Fill(fill);
  int64_t start, stop;
  EXPECT_EQ(queue.PopInto(dest.data, &size, &start, &stop), FrameQueue::kPopWritten);
  EXPECT_EQ(queue.lastConvertResult(), ConvertResult::kWritten);
  // Returns the padding at the row ends too, so a stray write there counts as a difference.
  return dest.Bytes();
}

TEST(FastRows, WholeConversionsMatchTheReference) {
  // Each entry is source width and height, then target width and height. They cover equal sizes, a
  // reduction, a crop by one row and column, a doubling and odd sides.
  const int sizes[][4] = {{64, 32, 64, 32}, {1920, 16, 1920, 16}, {318, 8, 318, 8},
                          {62, 10, 40, 6},  {321, 241, 320, 240}, {90, 30, 180, 60},
                          {7, 5, 7, 5},     {34, 12, 34, 12}};
  for (const auto& s : sizes) {
    const auto yuvs = testing::RandomBytes(size_t(2) * s[0] * s[1], uint32_t(s[0] + s[1]));
    // Codes 2 to 5 and their negatives use layout abs(code) - 2, so both signs of a code have the
    // same bytes per pixel.
    for (int code : {0, 1, 2, -2, 3, -3, 4, -4, 5, -5}) {
      const int tw = s[2], th = s[3];
      const int extra = code == 1 ? 0 : 6;  // some layouts get a larger pitch
      // For a 64 x 32 target, code 1 needs 3 * 32 * 32 = 3072 bytes and code 0 needs (128 + 6) *
      // 32 = 4288. An odd width rounds up for code 1: 7 x 5 takes 3 * 4 * 5 = 60.
      const int32_t size =
          code == 1 ? 3 * ((tw + 1) / 2) * th
                    : ((code == 0 ? 2 : kRgbBytesPerPixel[std::abs(code) - 2]) * tw + extra) * th;
      // The expected bytes are made anew for each fill, because bytes that a conversion leaves
      // alone keep the fill value.
      for (uint8_t fill : {0x00, 0xC3}) {
        const auto expected = ConvertWith(true, yuvs, code, s[0], s[1], tw, th, size, fill);
        ASSERT_EQ(expected, ConvertWith(false, yuvs, code, s[0], s[1], tw, th, size, fill))
            << s[0] << "x" << s[1] << " -> " << tw << "x" << th << " code " << code;
        ASSERT_EQ(expected, ConvertWith(false, yuvs, code, s[0], s[1], tw, th, size, fill, 0))
            << s[0] << "x" << s[1] << " -> " << tw << "x" << th << " code " << code
            << ", written around the caches";
      }
    }
  }
}

}  // namespace
}  // namespace tarvilo
