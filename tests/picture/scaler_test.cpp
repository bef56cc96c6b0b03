// The scaler's banks, steps and resampling, against the worked figures and a plain
// whole-plane implementation of the resampling rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "picture/clamp_table.h"
#include "picture/coefficient_bank.h"
#include "picture/picture_scaler.h"
#include "picture_test_util.h"

namespace tarvilo {
namespace {

using Bank = std::vector<std::array<int, 4>>;

// Copies the weights into standard containers, which compare as a whole and are printed by a
// failed EXPECT_EQ.
Bank BankRows(const CoefficientBank& b) {
  Bank rows;
  for (const auto& r : b.weights)
    rows.push_back({r[0], r[1], r[2], r[3]});
  return rows;
}

// Row n holds the weights, in 1/256, for a position n/16 of the way from the second sample to the
// third. Opposite phases are not exact mirrors: phase 2 has 247 and 23, phase 14 has 24 and 246.
// That is why the table is compared entry by entry.
TEST(CoefficientBank, RatioOneTableInFull) {
  const Bank expected = {
      {0, 256, 0, 0},       {-7, 254, 9, 0},      {-12, 247, 23, -2},   {-16, 236, 40, -4},
      {-18, 222, 58, -6},   {-19, 205, 79, -9},   {-19, 187, 99, -11},  {-18, 166, 122, -14},
      {-16, 144, 144, -16}, {-14, 122, 166, -18}, {-11, 100, 186, -19}, {-9, 79, 205, -19},
      {-6, 58, 222, -18},   {-4, 40, 236, -16},   {-2, 24, 246, -12},   {0, 9, 254, -7},
  };
  EXPECT_EQ(BankRows(CoefficientBank::Build(1.0)), expected);
  EXPECT_EQ(BankRows(CoefficientBank::Build(2.5)), expected);  // enlargements use r = 1
}

TEST(CoefficientBank, HalvingPhasesAndRowSums) {
  const CoefficientBank half = CoefficientBank::Build(0.5);
  EXPECT_EQ(BankRows(half)[0], (std::array<int, 4>{68, 120, 68, 0}));
  EXPECT_EQ(BankRows(half)[8], (std::array<int, 4>{27, 101, 101, 27}));
  for (double r : {1.0, 0.9, 0.75, 2.0 / 3, 0.5, 0.3, 0.1, 0.01}) {
    for (const auto& row : CoefficientBank::Build(r).weights) {
      // The sum must be exactly 256, since the result is shifted right by 8; a sum of 255 would
      // turn a flat 128 into 127.
      EXPECT_EQ(row[0] + row[1] + row[2] + row[3], 256) << r;
    }
  }
}

TEST(ClampTable, Entries) {
  const uint8_t* clamp = EnsureClampTable();
  // A second call must give the same table, so callers may keep the pointer.
  EXPECT_EQ(clamp, EnsureClampTable());
  // The pointer lies inside the table, which makes negative indexes valid; the tested ends are
  // -1024 and 1279.
  EXPECT_EQ(clamp[-1024], 0);
  EXPECT_EQ(clamp[-1], 0);
  EXPECT_EQ(clamp[0], 0);
  EXPECT_EQ(clamp[17], 17);
  EXPECT_EQ(clamp[255], 255);
  EXPECT_EQ(clamp[256], 255);
  EXPECT_EQ(clamp[1279], 255);
}

// The resampling rule along one axis, written out for whole planes.
std::vector<uint8_t> ResampleRule(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh,
                                  int64_t hstep, int64_t vstep, const CoefficientBank& hb,
                                  const CoefficientBank& vb) {
  // Weight k belongs to the sample k - 1 places from the position, so the taps are -1, 0, 1 and 2.
  // The shift rounds down, also for negative sums, and clamping comes after it.
  auto apply = [](const int16_t* w, auto sample) {
    int sum = 0;
    for (int k = 0; k < 4; ++k)
      sum += w[k] * sample(k - 1);
    return uint8_t(std::clamp(sum >> 8, 0, 255));
  };
  // The horizontal pass runs first over all source rows, and its results are already rounded and
  // clamped to bytes before the vertical pass. Swapping the passes would change the rounding and
  // so the expected bytes.
  std::vector<uint8_t> mid(size_t(dw) * sh), out(size_t(dw) * dh);
  for (int y = 0; y < sh; ++y) {
    for (int n = 0; n < dw; ++n) {
      // The position is 16.16 fixed point: the whole part picks the sample and the top four
      // fraction bits pick the phase. With a step of 73728 (1.125), n = 4 gives 4.5, so sample 4
      // and phase 8.
      const int64_t m = (n * hstep) >> 16;
      mid[size_t(y) * dw + n] = apply(hb.weights[(n * hstep >> 12) & 15], [&](int k) {
        // Taps outside the row repeat the edge sample, on the left for k = -1 and on the right for
        // k = 1 and 2.
        return src[size_t(y) * sw + std::clamp<int64_t>(m + k, 0, sw - 1)];
      });
    }
  }
  for (int n = 0; n < dh; ++n) {
    const int64_t m = (n * vstep) >> 16;
    for (int x = 0; x < dw; ++x) {
      out[size_t(n) * dw + x] = apply(vb.weights[(n * vstep >> 12) & 15], [&](int k) {
        return mid[size_t(std::clamp<int64_t>(m + k, 0, sh - 1)) * dw + x];
      });
    }
  }
  return out;
}

struct Planes {
  PlanarPicture source, target;
};

// Fills the source from a function of (plane, x, y) and scales it.
std::unique_ptr<PictureScaler> ScaleThrough(Planes& p, int sw, int sh, int tw, int th,
                                            const PictureRows& rows,
                                            uint8_t (*value)(int, int, int)) {
  EXPECT_TRUE(p.source.Allocate(sw, sh));
  EXPECT_TRUE(p.target.Allocate(tw, th));
  uint8_t* planes[3] = {p.source.yPlane, p.source.uPlane, p.source.vPlane};
  // Chroma is filled over its whole pitch, including a column that a crop later leaves out. Luma
  // rows are taken to lie sw bytes apart.
  const int widths[3] = {sw, p.source.uPitch, p.source.vPitch};
  const int heights[3] = {sh, (sh + 1) / 2, (sh + 1) / 2};
  for (int i = 0; i < 3; ++i) {
    for (int y = 0; y < heights[i]; ++y) {
      for (int x = 0; x < widths[i]; ++x)
        planes[i][y * widths[i] + x] = value(i, x, y);
    }
  }
  // Create takes the target size before the source size. The two flags ask for a crop when the
  // target is exactly one row or one column smaller.
  auto scaler = PictureScaler::Create(tw, th, sw, sh, th == sh - 1, tw == sw - 1, rows);
  EXPECT_TRUE(scaler);
  // A function that returns a value cannot use ASSERT, so a null scaler is skipped here and handed
  // on for the caller to check.
  if (scaler) {
    EXPECT_TRUE(scaler->Scale(p.target, p.source));
  }
  return scaler;
}

// Mixes plane, column and row so that a shifted sample or a swapped plane shows up as different
// bytes.
uint8_t Noise(int plane, int x, int y) {
  return uint8_t((x * 73 + y * 151 + plane * 47 + ((x * y) ^ (x + 3 * y)) * 13) & 255);
}

// Every plane of the scaled picture equals the rule applied to the used part of the source.
void ExpectMatchesRule(int sw, int sh, int tw, int th, const PictureRows& rows) {
  Planes p;
  auto scaler = ScaleThrough(p, sw, sh, tw, th, rows, Noise);
  ASSERT_TRUE(scaler);
  // The comparison yields 0 or 1, so a crop takes one off: 321 to 320 uses 320 columns, while 322
  // to 320 uses all 322.
  const int uw = sw - (tw == sw - 1), uh = sh - (th == sh - 1);
  const uint8_t* src[3] = {p.source.yPlane, p.source.uPlane, p.source.vPlane};
  const uint8_t* dst[3] = {p.target.yPlane, p.target.uPlane, p.target.vPlane};
  const int srcPitch[3] = {p.source.yPitch, p.source.uPitch, p.source.vPitch};
  const int dstPitch[3] = {p.target.yPitch, p.target.uPitch, p.target.vPitch};
  for (int i = 0; i < 3; ++i) {
    // Chroma sides round down from the used size. For 321 cropped to 320 that is 160 columns,
    // although the source plane has 161.
    const int psw = i ? uw >> 1 : uw, psh = i ? uh >> 1 : uh;
    const int pdw = i ? tw >> 1 : tw, pdh = i ? th >> 1 : th;
    // A source side of one sample leaves no chroma to resample, so the rule has nothing to say
    // about that plane.
    if (psw < 1 || psh < 1)
      continue;
    std::vector<uint8_t> plane(size_t(psw) * psh);
    for (int y = 0; y < psh; ++y) {
      // Packs the used part without padding, so that edge repetition in the rule stops at the last
      // used sample and not at a cropped one.
      std::copy_n(src[i] + y * srcPitch[i], psw, plane.begin() + size_t(y) * psw);
    }
    // Takes the scaler's own steps and banks, so this checks the resampling alone; the values of
    // the steps and banks have tests of their own.
    const auto expected =
        ResampleRule(plane, psw, psh, pdw, pdh, scaler->horizontalStep(), scaler->verticalStep(),
                     scaler->horizontalBank(), scaler->verticalBank());
    for (int y = 0; y < pdh; ++y) {
      ASSERT_TRUE(std::equal(dst[i] + y * dstPitch[i], dst[i] + y * dstPitch[i] + pdw,
                             expected.begin() + size_t(y) * pdw))
          << sw << "x" << sh << " -> " << tw << "x" << th << " plane " << i << " row " << y
          << " rows " << rows.name;
    }
  }
}

// An entry is null when RowsFor offers no such set, so each loop over this array checks before
// dereferencing.
const PictureRows* kAllSets[] = {RowsFor(RowSet::kReference), RowsFor(RowSet::kSse2),
                                 RowsFor(RowSet::kAvx2)};

TEST(PictureScaler, MatchesTheRuleAtManyRatios) {
  const int sizes[][4] = {
      {1920, 1080, 1280, 720},  // the common 1080p to 720p
      {720, 480, 640, 480},     // step 1.125
      {320, 240, 640, 480},     // doubling
      {640, 480, 320, 240},     // halving
      {321, 241, 320, 240},     // crop of both
      {321, 480, 320, 240},     // crop-right with a vertical reduction
      {100, 400, 100, 18},      // more than 16 rows per output row
      {33, 17, 97, 5},          // odd sizes, enlarging one way, reducing the other
      {1000, 3, 37, 9},         // reduction by far more than four columns
      {2, 2, 4, 4},
      {1, 1, 3, 2},  // a one-sample source: chroma planes are empty
      {77, 65, 76, 64},
  };
  for (const PictureRows* rows : kAllSets) {
    if (!rows)
      continue;
    for (const auto& s : sizes)
      ExpectMatchesRule(s[0], s[1], s[2], s[3], *rows);
  }
}

TEST(PictureScaler, StepsUseIntegerDivision) {
  auto scaler = PictureScaler::Create(640, 480, 720, 480, 0, 0, kReferenceRows);
  ASSERT_TRUE(scaler);
  // 720 * 65536 / 640 divides without remainder, unlike the second scaler below.
  EXPECT_EQ(scaler->horizontalStep(), 73728);  // 1.125
  EXPECT_EQ(scaler->verticalStep(), 65536);
  auto third = PictureScaler::Create(3, 3, 10, 10, 0, 0, kReferenceRows);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->horizontalStep(), 218453);  // 655360 / 3, truncated
}

TEST(PictureScaler, HalvingUsesPhaseZeroWeights) {
  Planes p;
  ScaleThrough(p, 16, 2, 8, 2, kReferenceRows, [](int, int x, int) { return uint8_t(x * x); });
  // The step is exactly 2, so each output sits on source sample 2n at phase 0, whose fourth weight
  // is 0. For n = 1 the sum is 68 * 1 + 120 * 4 + 68 * 9 = 1160, and 1160 >> 8 is 4. Only the left
  // edge needs limiting, as 2n + 1 ends at 15.
  for (int n = 0; n < 8; ++n) {
    auto s = [](int i) { return std::max(i, 0) * std::max(i, 0); };
    const int expected =
        std::clamp((68 * s(2 * n - 1) + 120 * s(2 * n) + 68 * s(2 * n + 1)) >> 8, 0, 255);
    EXPECT_EQ(p.target.yPlane[n], expected) << n;
  }
}

TEST(PictureScaler, DoublingCopiesEvenOutputs) {
  Planes p;
  ScaleThrough(p, 8, 1, 16, 1, kReferenceRows,
               [](int, int x, int) { return uint8_t(20 + 29 * x); });
  // The step is one half, so even outputs use phase 0, a copy, and odd ones phase 8. For n = 3 the
  // samples 20, 49, 78 and 107 give 16256, and 16256 >> 8 is 63.
  for (int n = 0; n < 16; ++n) {
    auto s = [](int i) { return 20 + 29 * std::clamp(i, 0, 7); };
    const int m = n / 2;
    const int expected =
        n % 2 == 0 ? s(m)
                   : std::clamp((-16 * s(m - 1) + 144 * s(m) + 144 * s(m + 1) - 16 * s(m + 2)) >> 8,
                                0, 255);
    EXPECT_EQ(p.target.yPlane[n], expected) << n;
  }
}

TEST(PictureScaler, CropDropsLastRowAndColumnExactly) {
  for (const PictureRows* rows : kAllSets) {
    if (!rows)
      continue;
    Planes p;
    auto scaler = ScaleThrough(p, 321, 241, 320, 240, *rows, Noise);
    ASSERT_TRUE(scaler);
    // Steps of 1.0 keep the phase at 0, where the weights are 0, 256, 0, 0, so each kept sample
    // passes through unchanged. Without the crop, 321 to 320 would give a larger step and blended
    // columns.
    EXPECT_EQ(scaler->horizontalStep(), 65536);
    EXPECT_EQ(scaler->verticalStep(), 65536);
    EXPECT_EQ(BankRows(scaler->horizontalBank()), BankRows(CoefficientBank::Build(1.0)));
    for (int y = 0; y < 240; ++y) {
      // Source rows are 321 bytes apart and target rows 320, so the dropped column is skipped at
      // the end of each source row.
      ASSERT_TRUE(std::equal(p.target.yPlane + 320 * y, p.target.yPlane + 320 * y + 320,
                             p.source.yPlane + 321 * y));
    }
    for (int y = 0; y < 120; ++y) {  // chroma 160 x 120 from the top left of 161 x 121
      ASSERT_TRUE(std::equal(p.target.uPlane + 160 * y, p.target.uPlane + 160 * y + 160,
                             p.source.uPlane + 161 * y));
      ASSERT_TRUE(std::equal(p.target.vPlane + 160 * y, p.target.vPlane + 160 * y + 160,
                             p.source.vPlane + 161 * y));
    }
  }
}

// Weights that add up to 256 give v * 256 >> 8 = v at any ratio and phase, and at the edges too,
// because repeated samples have the same value.
TEST(PictureScaler, FlatPlanesStayFlat) {
  const int sizes[][4] = {
      {640, 480, 100, 75}, {50, 40, 333, 222}, {1920, 1080, 1280, 720}, {31, 9, 30, 8}};
  for (const PictureRows* rows : kAllSets) {
    if (!rows)
      continue;
    for (const auto& s : sizes) {
      for (uint8_t v : {0, 1, 128, 254, 255}) {
        Planes p;
        // The lambda is passed as a plain function pointer and so cannot capture; a static
        // variable is the way to hand it the value.
        static uint8_t value;
        value = v;
        ScaleThrough(p, s[0], s[1], s[2], s[3], *rows, [](int, int, int) { return value; });
        const int n = s[2] * s[3];
        EXPECT_EQ(std::count(p.target.yPlane, p.target.yPlane + n, v), n) << int(v);
        // Counts only s[2] >> 1 columns of each row: a target 333 wide has 166 of them.
        for (int y = 0; y < (s[3] >> 1); ++y) {  // chroma columns the scaler writes
          const uint8_t* row = p.target.vPlane + y * p.target.vPitch;
          EXPECT_EQ(std::count(row, row + (s[2] >> 1), v), s[2] >> 1) << int(v);
        }
      }
    }
  }
}

TEST(PictureScaler, RefusesWhatItCannotScale) {
  EXPECT_FALSE(PictureScaler::Create(0, 10, 10, 10, 0, 0, kReferenceRows));
  EXPECT_FALSE(PictureScaler::Create(10, 10, 10, -1, 0, 0, kReferenceRows));
  EXPECT_FALSE(PictureScaler::Create(10, 10, kMaxPictureSide + 1, 10, 0, 0, kReferenceRows));
  // The crop takes the only column of a source one pixel wide.
  EXPECT_FALSE(PictureScaler::Create(1, 1, 1, 2, 0, 1, kReferenceRows));  // crop leaves nothing
  auto scaler = PictureScaler::Create(4, 4, 8, 8, 0, 0, kReferenceRows);
  ASSERT_TRUE(scaler);
  PlanarPicture small, big;
  ASSERT_TRUE(small.Allocate(4, 4));
  // The scaler was made for an 8 x 8 source, so one extra column is enough for Scale to refuse.
  ASSERT_TRUE(big.Allocate(9, 8));
  EXPECT_FALSE(scaler->Scale(small, big));  // a source of another size is not read
}

}  // namespace
}  // namespace tarvilo
