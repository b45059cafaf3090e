// Every SIMD kernel against the scalar reference, bit for bit, over lengths
// with and without tails and over unaligned data; and the reference against
// the eight-lane order spelled out.
#include "classify/sums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "classify/lanes.h"
#include "platform/cpu.h"

namespace {

using zishi::Candidate;
using zishi::SumKernels;

struct Level {
  const char* name;
  const SumKernels* kernels;
};

// The SIMD tables this build and processor can run.  SSE2 is the baseline of
// both builds; AVX2 needs the processor and is left out when the environment
// forces a lower level.
std::vector<Level> SimdLevels() {
  std::vector<Level> levels;
  if (zishi::Sse2SumKernels() != nullptr) levels.push_back({"sse2", zishi::Sse2SumKernels()});
  if (zishi::Avx2SumKernels() != nullptr && zishi::DetectSimdLevel() >= zishi::SIMD_AVX2) {
    levels.push_back({"avx2", zishi::Avx2SumKernels()});
  }
  if (zishi::Avx512SumKernels() != nullptr && zishi::DetectSimdLevel() >= zishi::SIMD_AVX512) {
    levels.push_back({"avx512", zishi::Avx512SumKernels()});
  }
  return levels;
}

const SumKernels& Ref() { return zishi::kScalarSumKernels; }

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameBits(const float* a, const float* b, size_t n) {
  return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// Random inputs; one leading element so that the kernels see data at an odd
// multiple of the element size.
struct Inputs {
  std::vector<float> a, b;
  std::vector<int16_t> m;
  std::vector<uint8_t> v;
  std::vector<int8_t> e;

  Inputs(uint32_t seed, size_t n, size_t e_count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> wide(-1500.0f, 1500.0f);
    std::uniform_real_distribution<float> small(-0.2f, 0.2f);
    a.resize(n + 1);
    b.resize(n + 1);
    m.resize(n + 1);
    v.resize(n + 1);
    e.resize(e_count + 1);
    for (size_t i = 0; i <= n; ++i) {
      a[i] = wide(rng);
      b[i] = small(rng);
      m[i] = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
      v[i] = static_cast<uint8_t>(1 + rng() % 255);
    }
    for (auto& x : e) x = static_cast<int8_t>(static_cast<int>(rng() % 256) - 128);
  }
};

TEST(SumKernels, ActiveTableFollowsTheSimdLevel) {
  const SumKernels* expected = zishi::SumKernelsForLevel(zishi::DetectSimdLevel());
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(&zishi::ActiveSumKernels(), expected);
  EXPECT_EQ(zishi::SumKernelsForLevel(zishi::SIMD_SCALAR), &zishi::kScalarSumKernels);
}

// The reference's order, spelled out for 20 terms: two blocks of eight, the
// combine, then terms 16 to 19.  Terms of very different sizes make any other
// order show.
TEST(SumKernels, ReferenceFollowsTheEightLaneOrder) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> scale(-30.0f, 30.0f);
  for (int trial = 0; trial < 200; ++trial) {
    float t[20];
    float ones[20];
    for (int i = 0; i < 20; ++i) {
      t[i] = std::ldexp(scale(rng), static_cast<int>(rng() % 40) - 20);
      ones[i] = 1.0f;
    }
    float p[8];
    for (int l = 0; l < 8; ++l) p[l] = (0.0f + t[l]) + t[l + 8];
    float total = ((p[0] + p[4]) + (p[2] + p[6])) + ((p[1] + p[5]) + (p[3] + p[7]));
    total = total + t[16];
    total = total + t[17];
    total = total + t[18];
    total = total + t[19];
    ASSERT_TRUE(SameBits(Ref().dot(t, ones, 20), total)) << trial;
  }
}

// Lengths 0 to 40 cover every tail; 76, 96 and 256 are the lengths in use.
std::vector<int32_t> Lengths() {
  std::vector<int32_t> n;
  for (int32_t i = 0; i <= 40; ++i) n.push_back(i);
  for (int32_t i : {63, 64, 65, 76, 96, 255, 256}) n.push_back(i);
  return n;
}

TEST(SumKernels, DotMatchesReference) {
  for (const Level& level : SimdLevels()) {
    for (int32_t n : Lengths()) {
      for (uint32_t seed = 0; seed < 8; ++seed) {
        Inputs in(seed * 977 + n, n, 0);
        const float* a = in.a.data() + 1;
        const float* b = in.b.data() + 1;
        ASSERT_TRUE(SameBits(level.kernels->dot(a, b, n), Ref().dot(a, b, n)))
            << level.name << " n=" << n << " seed=" << seed;
      }
    }
  }
}

TEST(SumKernels, DotRowsMatchesReference) {
  for (const Level& level : SimdLevels()) {
    for (int32_t rows : {0, 1, 2, 3, 4, 5, 7, 9, 96}) {
      for (int32_t n : {0, 5, 8, 13, 24, 31, 256}) {
        Inputs mat(rows * 31 + n, static_cast<size_t>(rows) * n, 0);
        Inputs vec(rows * 37 + n + 1, n, 0);
        std::vector<float> want(rows + 1), got(rows + 1);
        Ref().dot_rows(mat.a.data() + 1, vec.b.data() + 1, rows, n, want.data());
        level.kernels->dot_rows(mat.a.data() + 1, vec.b.data() + 1, rows, n, got.data());
        ASSERT_TRUE(SameBits(want.data(), got.data(), rows))
            << level.name << " rows=" << rows << " n=" << n;
      }
    }
  }
}

// The projection by columns against the rows: with every weight finite the
// terms of zero features may be left out (features of +0 and -0, runs of them,
// a lane all zero, none zero, all zero, and NaN and infinite features, which
// are always summed); with infinite weights every term is summed.  Every NaN
// here has the bits of the processor's default NaN, so that no result depends
// on which of two NaN operands an addition passes on.
TEST(SumKernels, ProjectColumnsMatchesTheRows) {
  constexpr int32_t kRows = zishi::kReducedDim;
  constexpr int32_t kCols = zishi::kFeatureCount;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = -std::numeric_limits<float>::quiet_NaN();
  for (uint32_t trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE(trial);
    std::mt19937 rng(trial);
    Inputs mat(trial + 70, static_cast<size_t>(kRows) * kCols, 0);
    std::vector<float> matrix(mat.a.begin() + 1, mat.a.end());
    // Weights of very different sizes, so that a changed order shows.
    for (float& w : matrix) w = std::ldexp(w, static_cast<int>(rng() % 30) - 15);
    const bool finite = trial % 4 != 3;
    if (!finite) {
      for (int k = 0; k < 3; ++k) matrix[rng() % matrix.size()] = k == 1 ? -inf : inf;
    }
    std::vector<float> v(kCols);
    for (int32_t i = 0; i < kCols; ++i) {
      const uint32_t pick = rng() % 8;
      v[i] = pick < 2 ? 0.0f : pick == 2 ? -0.0f : static_cast<float>(rng() % 200) * 0.5f;
    }
    if (trial == 1) std::fill(v.begin(), v.end(), 0.0f);
    if (trial == 2) std::fill(v.begin(), v.end(), 3.0f);
    if (trial == 5) {
      for (int32_t i = 3; i < kCols; i += 8) v[i] = 0.0f;  // lane 3 all zero
    }
    if (trial == 6 || trial == 7) {
      v[rng() % kCols] = nan;
      v[rng() % kCols] = inf;
    }
    // Columns from a line boundary.
    std::vector<float> storage(static_cast<size_t>(kRows) * kCols + zishi::kLineBytes);
    float* columns = zishi::AlignToLine(storage.data());
    for (int32_t r = 0; r < kRows; ++r) {
      for (int32_t i = 0; i < kCols; ++i) {
        columns[zishi::ProjectionColumnSlot(i) * kRows + r] = matrix[r * kCols + i];
      }
    }
    std::vector<float> rows(kRows), want(kRows), got(kRows);
    Ref().dot_rows(matrix.data(), v.data(), kRows, kCols, rows.data());
    const int32_t sparse = finite ? 1 : 0;
    Ref().project_columns(columns, v.data(), sparse, want.data());
    ASSERT_TRUE(SameBits(rows.data(), want.data(), kRows));
    Ref().project_columns(columns, v.data(), 0, want.data());
    ASSERT_TRUE(SameBits(rows.data(), want.data(), kRows));
    for (const Level& level : SimdLevels()) {
      for (int32_t s : {0, sparse}) {
        level.kernels->project_columns(columns, v.data(), s, got.data());
        ASSERT_TRUE(SameBits(rows.data(), got.data(), kRows)) << level.name << " sparse=" << s;
      }
    }
  }
}

TEST(SumKernels, SquaredDistanceMatchesReference) {
  for (const Level& level : SimdLevels()) {
    for (int32_t n : Lengths()) {
      for (uint32_t seed = 0; seed < 8; ++seed) {
        Inputs in(seed * 131 + n, n, 0);
        const float* x = in.a.data() + 1;
        const int16_t* m = in.m.data() + 1;
        ASSERT_TRUE(
            SameBits(level.kernels->squared_distance(x, m, n), Ref().squared_distance(x, m, n)))
            << level.name << " n=" << n << " seed=" << seed;
      }
    }
  }
}

TEST(SumKernels, DiagonalSumMatchesReference) {
  for (const Level& level : SimdLevels()) {
    for (int32_t n : Lengths()) {
      for (uint32_t seed = 0; seed < 8; ++seed) {
        Inputs in(seed * 71 + n, n, 0);
        const float* x = in.a.data() + 1;
        const int16_t* m = in.m.data() + 1;
        const uint8_t* v = in.v.data() + 1;
        ASSERT_TRUE(SameBits(level.kernels->diagonal_sum(x, m, v, n),
                             Ref().diagonal_sum(x, m, v, n)))
            << level.name << " n=" << n << " seed=" << seed;
      }
    }
  }
}

// A zero divisor makes the term NaN (inside the blocks) or infinite (in the
// tail) and nothing worse; every path gives the same bits.
TEST(SumKernels, DiagonalSumWithZeroDivisor) {
  for (int32_t n : {8, 12, 96}) {
    Inputs in(n, n, 0);
    in.v[1 + n - 1] = 0;
    const float* x = in.a.data() + 1;
    const int16_t* m = in.m.data() + 1;
    const uint8_t* v = in.v.data() + 1;
    float want = Ref().diagonal_sum(x, m, v, n);
    if (n % 8 == 0) {
      EXPECT_TRUE(std::isnan(want)) << n;
    } else {
      EXPECT_TRUE(std::isinf(want)) << n;
    }
    for (const Level& level : SimdLevels()) {
      EXPECT_TRUE(SameBits(level.kernels->diagonal_sum(x, m, v, n), want)) << level.name << n;
    }
  }
}

TEST(SumKernels, AxisProjectionsMatchReference) {
  for (const Level& level : SimdLevels()) {
    for (int32_t n : {0, 3, 8, 11, 16, 21, 40, 96}) {
      for (int32_t count : {0, 1, 2, 3, 4, 5, 6, 7, 19, 20, 21}) {
        Inputs in(n * 53 + count, n, static_cast<size_t>(n) * count);
        std::vector<float> want(count + 1), got(count + 1);
        Ref().axis_projections(in.a.data() + 1, in.m.data() + 1, in.e.data() + 1, n, count,
                               want.data());
        level.kernels->axis_projections(in.a.data() + 1, in.m.data() + 1, in.e.data() + 1, n,
                                        count, got.data());
        ASSERT_TRUE(SameBits(want.data(), got.data(), count))
            << level.name << " n=" << n << " count=" << count;
      }
    }
  }
}

// A model's shape with infinite and NaN values (the processor's default NaN,
// as above) in one block or spread over the blocks, so that the eight sums of
// each axis meet infinities of both signs and NaN in different lanes before
// they are finished.
TEST(SumKernels, AxisProjectionsCarryInfinitiesAndNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = -std::numeric_limits<float>::quiet_NaN();
  constexpr int32_t n = zishi::kReducedDim;
  constexpr int32_t count = zishi::kAxisCount;
  const std::vector<std::vector<std::pair<int, float>>> cases = {
      {{5, inf}},
      {{5, inf}, {13, -inf}},
      {{0, inf}, {17, -inf}, {42, inf}, {95, -inf}},
      {{3, nan}},
      {{3, nan}, {60, inf}, {61, -inf}},
  };
  for (const Level& level : SimdLevels()) {
    for (size_t k = 0; k < cases.size(); ++k) {
      Inputs in(static_cast<uint32_t>(700 + k), n, static_cast<size_t>(n) * count);
      for (auto [i, value] : cases[k]) in.a[1 + i] = value;
      std::vector<float> want(count), got(count);
      Ref().axis_projections(in.a.data() + 1, in.m.data() + 1, in.e.data() + 1, n, count, want.data());
      level.kernels->axis_projections(in.a.data() + 1, in.m.data() + 1, in.e.data() + 1, n, count,
                                      got.data());
      ASSERT_TRUE(SameBits(want.data(), got.data(), count)) << level.name << " case " << k;
    }
  }
}

TEST(SumKernels, CoarseDistancesMatchReference) {
  constexpr int32_t kRows = 50;
  constexpr int32_t kStride = zishi::kReducedDim;
  for (const Level& level : SimdLevels()) {
    for (int32_t count = 0; count <= 37; ++count) {
      Inputs in(count, static_cast<size_t>(kRows) * kStride, 0);
      std::mt19937 rng(count);
      std::vector<Candidate> want(count + 1), got;
      for (int32_t e = 0; e < count; ++e) {
        want[e] = Candidate{static_cast<uint16_t>(rng() % kRows), 1.0f, 2.0f};
      }
      got = want;
      Ref().coarse_distances(in.a.data() + 1, in.m.data() + 1, kStride, want.data(), count);
      level.kernels->coarse_distances(in.a.data() + 1, in.m.data() + 1, kStride, got.data(),
                                      count);
      for (int32_t e = 0; e < count; ++e) {
        ASSERT_TRUE(SameBits(want[e].dist, got[e].dist)) << level.name << " count=" << count;
        ASSERT_EQ(got[e].aux, 1.0f);
      }
    }
  }
}

// Lane blocks of in-order sums, one to five blocks (the odd one out of the
// pairs included), against the coarse distances of the same values as rows.
TEST(SumKernels, LaneDistancesMatchReference) {
  for (int32_t blocks = 1; blocks <= 5; ++blocks) {
    const int32_t count = blocks * zishi::kExtLanes;
    Inputs in(blocks + 900, static_cast<size_t>(count) * zishi::kCoarseDims, 0);
    zishi::Model model{};
    model.extension_classes = count;
    std::vector<int16_t> templates(static_cast<size_t>(count) * zishi::kReducedDim);
    for (int32_t e = 0; e < count; ++e) {
      for (int i = 0; i < zishi::kCoarseDims; ++i) {
        templates[e * zishi::kReducedDim + i] = in.m[1 + e * zishi::kCoarseDims + i];
      }
    }
    model.ext_templates = templates.data();
    std::vector<float> lanes(zishi::ExtensionLaneFloats(count));
    model.ext_lanes = lanes.data();
    zishi::FillExtensionLanes(&model);
    std::vector<float> want(count), got(count);
    Ref().lane_distances(in.a.data() + 1, zishi::AlignToLine(lanes.data()), blocks, want.data());
    std::vector<Candidate> listed(count + 1, Candidate{0, 1.0f, 2.0f});
    for (int32_t e = 0; e < count; ++e) listed[e].id = static_cast<uint16_t>(e);
    Ref().coarse_distances(in.a.data() + 1, in.m.data() + 1, zishi::kCoarseDims, listed.data(), count);
    for (int32_t e = 0; e < count; ++e) ASSERT_TRUE(SameBits(listed[e].dist, want[e])) << e;
    for (const Level& level : SimdLevels()) {
      level.kernels->lane_distances(in.a.data() + 1, zishi::AlignToLine(lanes.data()), blocks,
                                    got.data());
      ASSERT_TRUE(SameBits(want.data(), got.data(), static_cast<size_t>(count)))
          << level.name << " blocks=" << blocks;
    }
  }
}

// The centre distances from a lane table: the eight-lane sums of the rows.
TEST(SumKernels, CentreLaneDistancesMatchReference) {
  const int32_t blocks = zishi::kCentreBlocks;
  const int32_t count = blocks * zishi::kExtLanes;
  Inputs in(77, static_cast<size_t>(count) * zishi::kCoarseDims, 0);
  std::vector<float> room(static_cast<size_t>(count) * zishi::kCoarseDims + 16);
  float* lanes = zishi::AlignToLine(room.data());
  for (int32_t c = 0; c < count; ++c) {
    for (int i = 0; i < zishi::kCoarseDims; ++i) {
      lanes[(c / 16) * zishi::kCoarseDims * 16 + i * 16 + c % 16] =
          static_cast<float>(in.m[1 + c * zishi::kCoarseDims + i]);
    }
  }
  std::vector<float> want(count), got(count);
  Ref().centre_lane_distances(in.a.data() + 1, lanes, blocks, want.data());
  for (int32_t c = 0; c < count; ++c) {
    ASSERT_TRUE(SameBits(want[c], Ref().squared_distance(in.a.data() + 1,
                                                         in.m.data() + 1 + c * zishi::kCoarseDims,
                                                         zishi::kCoarseDims)))
        << c;
  }
  for (const Level& level : SimdLevels()) {
    level.kernels->centre_lane_distances(in.a.data() + 1, lanes, blocks, got.data());
    ASSERT_TRUE(SameBits(want.data(), got.data(), static_cast<size_t>(count))) << level.name;
  }
}

TEST(SumKernels, CentreDistancesMatchReference) {
  for (const Level& level : SimdLevels()) {
    for (int32_t count = 0; count <= 37; ++count) {
      Inputs in(count + 500, static_cast<size_t>(count) * zishi::kCoarseDims + 24, 0);
      std::vector<int16_t*> rows(count + 1);
      for (int32_t r = 0; r < count; ++r) rows[r] = in.m.data() + 1 + r * zishi::kCoarseDims;
      std::vector<Candidate> want(count + 1, Candidate{7, 1.0f, 2.0f}), got = want;
      Ref().centre_distances(in.a.data() + 1, rows.data(), want.data(), count);
      level.kernels->centre_distances(in.a.data() + 1, rows.data(), got.data(), count);
      for (int32_t r = 0; r < count; ++r) {
        ASSERT_TRUE(SameBits(want[r].dist, got[r].dist)) << level.name << " count=" << count;
        ASSERT_TRUE(SameBits(want[r].dist, Ref().squared_distance(in.a.data() + 1, rows[r],
                                                                  zishi::kCoarseDims)));
        ASSERT_EQ(got[r].id, 7);
      }
    }
  }
}

// Taking the smallest values one at a time: the same positions, the same
// refusal at the first value that occurs twice, on every path; and the
// positions are those of an ascending order of the values.
TEST(SumKernels, TakeSmallestMatchesReference) {
  constexpr int32_t kN = 320;
  std::mt19937 rng(31);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<float> d(kN);
    for (float& v : d) {
      switch (trial % 4) {
        case 0:
          v = static_cast<float>(rng() % 100000000) * 0.25f;  // distinct almost surely
          break;
        case 1:
          v = static_cast<float>(rng() % 3000);  // ties
          break;
        case 2:
          v = rng() % 40 == 0 ? (rng() % 2 ? -0.0f : 0.0f) : static_cast<float>(rng() % 1000000);
          break;
        default:
          v = rng() % 30 == 0 ? INFINITY : static_cast<float>(rng() % 1000000);
          break;
      }
    }
    std::vector<float> ref_d = d, ref_mins(kN / 8);
    Ref().block_minima(ref_d.data(), kN, ref_mins.data());
    std::vector<int32_t> ref_taken;
    for (int t = 0; t < kN; ++t) {
      const int32_t i = Ref().take_smallest(ref_d.data(), ref_mins.data(), kN);
      ref_taken.push_back(i);
      if (i < 0) break;
    }
    // Ascending and unique up to the refusal.
    for (size_t t = 1; t < ref_taken.size() && ref_taken[t] >= 0; ++t) {
      ASSERT_LT(d[ref_taken[t - 1]], d[ref_taken[t]]) << trial;
    }
    if (trial % 4 == 0) {
      EXPECT_GT(ref_taken.size(), 100u);
    }
    for (const Level& level : SimdLevels()) {
      std::vector<float> got_d = d, got_mins(kN / 8);
      level.kernels->block_minima(got_d.data(), kN, got_mins.data());
      std::vector<float> fresh_mins(kN / 8);
      Ref().block_minima(d.data(), kN, fresh_mins.data());
      // Equal as values: a block holding -0 and +0 may keep either.
      for (size_t b = 0; b < fresh_mins.size(); ++b) ASSERT_EQ(got_mins[b], fresh_mins[b]);
      for (size_t t = 0; t < ref_taken.size(); ++t) {
        ASSERT_EQ(level.kernels->take_smallest(got_d.data(), got_mins.data(), kN), ref_taken[t])
            << level.name << " trial " << trial << " take " << t;
      }
      ASSERT_TRUE(SameBits(got_d.data(), ref_d.data(), kN)) << level.name;
    }
  }
}

TEST(SumKernels, FirstBelowMatchesReference) {
  std::mt19937 rng(41);
  const float limits[] = {50.0f, 1000.0f, 0.0f, -0.0f, INFINITY, std::nanf("")};
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t count = static_cast<int32_t>(rng() % 70);
    std::vector<Candidate> list(count + 1);
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t r = rng() % 100;
      const float d = r < 3 ? std::nanf("") : r < 6 ? -0.0f : static_cast<float>(rng() % 2000);
      list[i] = Candidate{static_cast<uint16_t>(rng() % 0xFFFF), static_cast<float>(rng() % 9), d};
    }
    list[count].id = zishi::kEndMarker;
    const float limit = limits[trial % 6];
    for (int32_t from = 0; from <= count; from += 1 + static_cast<int32_t>(rng() % 5)) {
      const int32_t want = Ref().first_below(list.data(), from, count, limit);
      for (const Level& level : SimdLevels()) {
        ASSERT_EQ(level.kernels->first_below(list.data(), from, count, limit), want)
            << level.name << " trial " << trial << " from " << from;
      }
    }
  }
}

// The extension search on lane tables of 0 to 70 templates, drawn from a
// wide range, from a narrow one (many equal distances), and ordered from far
// to near (the tracking changes in almost every block): the distances are
// the in-order sums over each template's first 20 values, and every path
// ends both trackings the same.
TEST(SumKernels, ExtensionSearchMatchesReference) {
  std::mt19937 rng(57);
  for (int trial = 0; trial < 150; ++trial) {
    const int32_t count = trial % 71;
    const int kind = trial % 3;
    std::vector<int16_t> templates(static_cast<size_t>(count) * zishi::kReducedDim);
    for (auto& v : templates) {
      v = static_cast<int16_t>(kind == 1 ? static_cast<int>(rng() % 5) - 2
                                         : static_cast<int>(rng() % 4000) - 2000);
    }
    if (kind == 2) {
      for (int32_t i = 0; i < count; ++i) {
        templates[i * zishi::kReducedDim] = static_cast<int16_t>(30000 - 400 * i);
      }
    }
    zishi::Model model{};
    model.extension_classes = count;
    model.ext_templates = templates.data();
    std::vector<float> lanes(zishi::ExtensionLaneFloats(count));
    model.ext_lanes = lanes.data();
    zishi::FillExtensionLanes(&model);
    const float* table = zishi::AlignToLine(lanes.data());
    float x[zishi::kReducedDim];
    for (float& v : x) v = static_cast<float>(static_cast<int>(rng() % 3000) - 1500) / 7.0f;

    struct Run {
      std::vector<float> room;
      float* d;
      float best[6] = {1e25f, 1e25f, 1e25f, 1e25f, 1e25f, 1e25f};
      Candidate top[6];
      explicit Run(int32_t count) : room(zishi::ExtensionLaneFloats(count)) {
        d = zishi::AlignToLine(room.data());
        for (Candidate& t : top) t = Candidate{zishi::kEndMarker, 0.0f, INFINITY};
      }
    };
    Run want(count);
    Ref().extension_search(x, table, count, want.d, want.best, want.top);
    std::vector<float> sorted;
    for (int32_t i = 0; i < count; ++i) {
      float in_order = 0.0f;
      for (int j = 0; j < zishi::kCoarseDims; ++j) {
        float diff = x[j] - static_cast<float>(templates[i * zishi::kReducedDim + j]);
        in_order += diff * diff;
      }
      ASSERT_TRUE(SameBits(want.d[i], in_order)) << "trial " << trial;
      sorted.push_back(in_order);
    }
    std::sort(sorted.begin(), sorted.end());
    for (size_t k = 0; k < 6; ++k) {
      ASSERT_EQ(want.top[k].dist, k < sorted.size() ? sorted[k] : INFINITY) << "trial " << trial;
      if (k < sorted.size()) {
        ASSERT_EQ(want.d[want.top[k].id], want.top[k].dist);
      }
    }
    for (const Level& level : SimdLevels()) {
      Run got(count);
      level.kernels->extension_search(x, table, count, got.d, got.best, got.top);
      ASSERT_TRUE(SameBits(want.d, got.d, static_cast<size_t>(count))) << level.name;
      ASSERT_TRUE(SameBits(want.best, got.best, 6)) << level.name << " trial " << trial;
      for (int k = 0; k < 6; ++k) {
        ASSERT_EQ(got.top[k].id, want.top[k].id) << level.name << " trial " << trial;
        ASSERT_TRUE(SameBits(got.top[k].dist, want.top[k].dist)) << level.name;
      }
    }
  }
}

// Counting and gathering over distance blocks with NaN, -0 and repeats.
TEST(SumKernels, CountAndGatherMatchReference) {
  std::mt19937 rng(58);
  const float limits[] = {50.0f, 1000.0f, 0.0f, INFINITY, std::nanf("")};
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t count = static_cast<int32_t>(rng() % 70);
    std::vector<float> d(static_cast<size_t>(count) + 16);
    for (float& v : d) {
      const uint32_t r = rng() % 100;
      v = r < 3 ? std::nanf("") : r < 6 ? -0.0f : static_cast<float>(rng() % 2000);
    }
    const float limit = limits[trial % 5];
    std::vector<Candidate> want(count + 1, Candidate{9, 3.0f, 4.0f}), got = want;
    const int32_t n = Ref().gather_below(d.data(), count, limit, want.data());
    const int32_t at_most = Ref().count_at_most(d.data(), count, limit);
    for (const Level& level : SimdLevels()) {
      ASSERT_EQ(level.kernels->count_at_most(d.data(), count, limit), at_most) << level.name;
      ASSERT_EQ(level.kernels->gather_below(d.data(), count, limit, got.data()), n) << level.name;
      for (int32_t k = 0; k <= count; ++k) {
        ASSERT_EQ(got[k].id, want[k].id) << level.name << " trial " << trial;
        ASSERT_TRUE(SameBits(got[k].dist, want[k].dist)) << level.name << " trial " << trial;
        ASSERT_EQ(got[k].aux, 3.0f);
      }
    }
  }
}

// Selection below a limit over padded cluster distances with NaN, -0,
// infinities and repeats: the same values and positions, in order.
TEST(SumKernels, SelectBelowMatchesReference) {
  std::mt19937 rng(61);
  const float limits[] = {700.0f, 1e9f, 0.0f, INFINITY, std::nanf("")};
  for (int trial = 0; trial < 200; ++trial) {
    const int32_t n = trial % 3 == 0 ? 16 : 320;
    std::vector<float> d(static_cast<size_t>(n));
    for (float& v : d) {
      const uint32_t r = rng() % 100;
      v = r < 3 ? std::nanf("") : r < 6 ? -0.0f : r < 9 ? INFINITY : static_cast<float>(rng() % 2000);
    }
    const float limit = limits[trial % 5];
    std::vector<float> want_v(n + 16, 5.0f), got_v(n + 16, 5.0f);
    std::vector<int32_t> want_i(n + 16, -1), got_i(n + 16, -1);
    const int32_t m = Ref().select_below(d.data(), n, limit, want_v.data(), want_i.data());
    int32_t plain = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (!(d[i] < limit)) continue;
      ASSERT_EQ(want_i[plain], i);
      ASSERT_TRUE(SameBits(want_v[plain], d[i]));
      ++plain;
    }
    ASSERT_EQ(m, plain);
    for (const Level& level : SimdLevels()) {
      ASSERT_EQ(level.kernels->select_below(d.data(), n, limit, got_v.data(), got_i.data()), m)
          << level.name << " trial " << trial;
      for (int32_t k = 0; k < m; ++k) {
        ASSERT_EQ(got_i[k], want_i[k]) << level.name << " trial " << trial;
        ASSERT_TRUE(SameBits(got_v[k], want_v[k])) << level.name << " trial " << trial;
      }
    }
  }
}

// Ranking: distinct values, repeats at the front, in the middle and at the
// end, -0 beside +0, single values and full batches; the values past m are
// NaN and must not count.  Each level against the reference, and the
// reference against a sort.
TEST(SumKernels, RankAscendingMatchesReference) {
  struct Case {
    int32_t m;
    int32_t repeat_at;  // -1: all distinct; else the rank whose value occurs twice
  };
  const Case cases[] = {{1, -1},  {2, -1},  {2, 0},   {15, -1}, {16, -1}, {17, 7},
                        {40, 0},  {40, 38}, {64, -1}, {64, 20}, {127, -1}, {128, 126},
                        {128, -1}};
  std::mt19937 rng(62);
  for (const Case& c : cases) {
    for (int trial = 0; trial < 6; ++trial) {
      // Distinct values in random order, one of them copied onto the next
      // larger one where a repeat is wanted.
      std::vector<float> sorted(static_cast<size_t>(c.m));
      float v = trial == 5 ? -0.0f : static_cast<float>(rng() % 50);
      for (float& s : sorted) {
        s = v;
        v = v == 0.0f ? 0.5f : v + 1.0f + static_cast<float>(rng() % 300);
      }
      if (trial == 5 && c.m > 1) sorted[1] = 0.0f;  // -0 and +0: a repeat at 0
      if (c.repeat_at >= 0) sorted[c.repeat_at + 1] = sorted[c.repeat_at];
      std::vector<int32_t> place(static_cast<size_t>(c.m));
      for (int32_t i = 0; i < c.m; ++i) place[i] = i;
      std::shuffle(place.begin(), place.end(), rng);
      std::vector<float> values(static_cast<size_t>(c.m) + 16, std::nanf(""));
      for (int32_t p = 0; p < c.m; ++p) values[place[p]] = sorted[p];
      const int32_t q_sorted =
          trial == 5 && c.m > 1 ? 0 : c.repeat_at >= 0 ? c.repeat_at : c.m;
      std::vector<uint16_t> want(static_cast<size_t>(c.m) + 16, 0), got = want;
      const int32_t q = Ref().rank_ascending(values.data(), c.m, want.data());
      ASSERT_EQ(q, q_sorted) << "m " << c.m << " trial " << trial;
      for (int32_t p = 0; p < q; ++p) ASSERT_EQ(want[p], place[p]) << "m " << c.m << " at " << p;
      for (const Level& level : SimdLevels()) {
        ASSERT_EQ(level.kernels->rank_ascending(values.data(), c.m, got.data()), q)
            << level.name << " m " << c.m << " trial " << trial;
        for (int32_t p = 0; p < q; ++p) {
          ASSERT_EQ(got[p], want[p]) << level.name << " m " << c.m << " at " << p;
        }
      }
    }
  }
}

// The coarse distances are summed in order, not in lanes.
TEST(SumKernels, CoarseDistancesAddInOrder) {
  std::vector<int16_t> mean(zishi::kReducedDim, 0);
  float x[zishi::kReducedDim] = {};
  // 4096^2 then nineteen 1s: in order each 1 is lost to rounding.
  x[0] = 4096.0f;
  for (int i = 1; i < 20; ++i) x[i] = 1.0f;
  Candidate entry{0, 0.0f, 0.0f};
  Ref().coarse_distances(x, mean.data(), zishi::kReducedDim, &entry, 1);
  EXPECT_EQ(entry.dist, 16777216.0f);  // 2^24 + 1 rounds back to 2^24 each time
  float in_order = 0.0f;
  for (int i = 0; i < 20; ++i) in_order += x[i] * x[i];
  EXPECT_TRUE(SameBits(entry.dist, in_order));
}

}  // namespace
