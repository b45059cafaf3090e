// The leaves of the extension templates and the search through them: the
// leaf tables hold every template once, and at every SIMD level the search
// finds exactly the six nearest (by the in-order sums of the full search)
// whenever they are distinct and apart from the rest, and then the full
// search's first cut is the same six.
#include "classify/leaf_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "classify/best_six.h"
#include "classify/merge_ext.h"
#include "classify/sums.h"
#include "model/ext_leaves.h"
#include "platform/cpu.h"

namespace zishi {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Extension templates in clusters (as trained templates of similar
// characters lie), with a few exact copies so that equal distances occur.
struct Templates {
  Model model{};
  std::vector<int16_t> values;
  std::vector<float> lanes;

  Templates(uint32_t seed, int32_t count, int32_t copies) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> centre(0.0f, 400.0f);
    std::normal_distribution<float> spread(0.0f, 60.0f);
    values.assign(static_cast<size_t>(count) * kReducedDim, 0);
    std::vector<float> c(kCoarseDims);
    for (int32_t t = 0; t < count; ++t) {
      if (t % 24 == 0) {
        for (float& v : c) v = centre(rng);
      }
      for (int32_t j = 0; j < kReducedDim; ++j) {
        const float base = j < kCoarseDims ? c[j] : 0.0f;
        values[static_cast<size_t>(t) * kReducedDim + j] =
            static_cast<int16_t>(std::lround(base + spread(rng)));
      }
    }
    for (int32_t k = 0; k < copies && count > 1; ++k) {
      const int32_t from = static_cast<int32_t>(rng() % count);
      const int32_t to = static_cast<int32_t>(rng() % count);
      std::memcpy(&values[static_cast<size_t>(to) * kReducedDim],
                  &values[static_cast<size_t>(from) * kReducedDim], kReducedDim * sizeof(int16_t));
    }
    model.extension = 1;
    model.extension_classes = count;
    model.ext_templates = values.data();
    lanes.assign(ExtensionLaneFloats(count), -1.0f);
    model.ext_lanes = lanes.data();
    FillExtensionLanes(&model);
  }

  float Value(int32_t t, int32_t j) const {
    return static_cast<float>(values[static_cast<size_t>(t) * kReducedDim + j]);
  }

  // The full search's distance of template t: its squares added in order.
  float Distance(const float* x, int32_t t) const {
    float sum = 0.0f;
    for (int32_t j = 0; j < kCoarseDims; ++j) {
      const float d = x[j] - Value(t, j);
      sum += d * d;
    }
    return sum;
  }
};

struct Level {
  std::string name;
  const LeafKernels* kernels;
};

// The leaf kernels this build and processor can run (the scalar reference
// always).
std::vector<Level> Levels() {
  std::vector<Level> levels = {{"scalar", &kScalarLeafKernels}};
  if (Sse2LeafKernels() != nullptr) levels.push_back({"sse2", Sse2LeafKernels()});
  if (Avx2LeafKernels() != nullptr && DetectSimdLevel() >= SIMD_AVX2) {
    levels.push_back({"avx2", Avx2LeafKernels()});
  }
  if (Avx512LeafKernels() != nullptr && DetectSimdLevel() >= SIMD_AVX512) {
    levels.push_back({"avx512", Avx512LeafKernels()});
  }
  return levels;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ExtensionLeaves, HoldEveryTemplateOnceWithItsValues) {
  for (int32_t count : {1, 15, 16, 17, 100, 1000}) {
    SCOPED_TRACE(count);
    Templates t(count, count, 0);
    const ExtensionLeaves leaves = ExtensionLeavesOf(t.model.ext_lanes, count);
    ASSERT_EQ(leaves.leaves, (count + kExtLanes - 1) / kExtLanes);
    std::vector<int> seen(static_cast<size_t>(count), 0);
    for (int32_t k = 0; k < leaves.leaves; ++k) {
      const uint16_t* ids = leaves.ids + k * kExtLanes;
      const float* block = leaves.lanes + static_cast<size_t>(k) * kCoarseDims * kExtLanes;
      double sums[kCoarseDims] = {};
      int32_t size = 0;
      for (int32_t l = 0; l < kExtLanes; ++l) {
        if (ids[l] == kEndMarker) {
          // Only the last leaf is short, and its spare lanes repeat its first.
          ASSERT_EQ(k, leaves.leaves - 1);
          for (int32_t j = 0; j < kCoarseDims; ++j) {
            ASSERT_EQ(block[j * kExtLanes + l], t.Value(ids[0], j));
          }
          continue;
        }
        ASSERT_LT(ids[l], count);
        ++seen[ids[l]];
        ++size;
        for (int32_t j = 0; j < kCoarseDims; ++j) {
          ASSERT_EQ(block[j * kExtLanes + l], t.Value(ids[l], j));
          sums[j] += t.Value(ids[l], j);
        }
      }
      const float* centre = leaves.centres +
                            static_cast<size_t>(k / kExtLanes) * kCoarseDims * kExtLanes +
                            k % kExtLanes;
      for (int32_t j = 0; j < kCoarseDims; ++j) {
        EXPECT_NEAR(centre[j * kExtLanes], sums[j] / size, 1e-3) << "leaf " << k;
      }
    }
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], 1) << "template " << i;
  }
}

// The glyphs a search meets: near a template, between clusters, far from
// all, at a template exactly (distance 0), and values no search can order.
std::vector<std::vector<float>> Glyphs(const Templates& t, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 40.0f);
  std::vector<std::vector<float>> glyphs;
  const int32_t count = t.model.extension_classes;
  for (int g = 0; g < 40; ++g) {
    std::vector<float> x(kReducedDim, 0.0f);
    const int32_t near = static_cast<int32_t>(rng() % count);
    for (int32_t j = 0; j < kCoarseDims; ++j) {
      x[j] = g % 10 == 9 ? 5000.0f + noise(rng)
                         : t.Value(near, j) + (g % 10 == 8 ? 0.0f : noise(rng) * (1 + g % 3));
    }
    glyphs.push_back(x);
  }
  std::vector<float> nan(kReducedDim, 0.0f);
  nan[3] = std::numeric_limits<float>::quiet_NaN();
  glyphs.push_back(nan);
  std::vector<float> inf(kReducedDim, 0.0f);
  inf[0] = kInf;
  glyphs.push_back(inf);
  std::vector<float> huge(kReducedDim, 1e30f);
  glyphs.push_back(huge);
  return glyphs;
}

// Whether the six nearest by the in-order sums are distinct, below the
// search's initial best and apart from every other template; with them.
bool PlainSix(const Templates& t, const float* x, Candidate six[kBestSix]) {
  const int32_t count = t.model.extension_classes;
  Candidate top[kBestSix + 1];
  for (Candidate& c : top) c = Candidate{kEndMarker, 0.0f, kInf};
  for (int32_t i = 0; i < count; ++i) {
    const float d = t.Distance(x, i);
    if (!(d < top[kBestSix].dist)) continue;
    int p = kBestSix;
    while (p > 0 && d < top[p - 1].dist) {
      top[p] = top[p - 1];
      --p;
    }
    top[p] = Candidate{static_cast<uint16_t>(i), 0.0f, d};
  }
  if (top[kBestSix - 1].id == kEndMarker || !(top[kBestSix - 1].dist < 1e25f)) return false;
  for (int k = 1; k <= kBestSix; ++k) {
    if (!(top[k - 1].dist < top[k].dist)) return false;
  }
  for (int k = 0; k < kBestSix; ++k) six[k] = top[k];
  return true;
}

TEST(LeafSearch, FindsTheSixNearestAtEveryLevel) {
  int plain_cases = 0;
  int other_cases = 0;
  for (int32_t count : {6, 7, 16, 40, 500, 2600}) {
    for (int32_t copies : {0, 30}) {
      Templates t(count * 7 + copies, count, copies);
      const ExtensionLeaves leaves = ExtensionLeavesOf(t.model.ext_lanes, count);
      std::vector<float> room(static_cast<size_t>(leaves.leaves) * kExtLanes + kExtLanes);
      std::vector<uint16_t> list(static_cast<size_t>(leaves.leaves));
      int g = 0;
      for (const std::vector<float>& x : Glyphs(t, count + copies)) {
        SCOPED_TRACE(testing::Message() << "count " << count << " copies " << copies << " glyph "
                                        << g++);
        Candidate want[kBestSix];
        const bool plain = PlainSix(t, x.data(), want);
        (plain ? plain_cases : other_cases) += 1;
        for (const Level& level : Levels()) {
          if (level.kernels->nearest_by_leaves == nullptr) continue;
          SCOPED_TRACE(level.name);
          Candidate nearest[kNearestKept];
          for (Candidate& c : nearest) c = Candidate{kEndMarker, 0.0f, kInf};
          const int32_t lines = level.kernels->nearest_by_leaves(
              x.data(), leaves, AlignToLine(room.data()), list.data(), nearest);
          EXPECT_GE(lines, kCoarseDims);
          EXPECT_LE(lines, leaves.leaves * kCoarseDims);
          bool distinct = nearest[kBestSix - 1].id != kEndMarker &&
                          nearest[kBestSix - 1].dist < 1e25f;
          for (int k = 1; k < kNearestKept; ++k) {
            distinct = distinct && nearest[k - 1].dist < nearest[k].dist;
          }
          ASSERT_EQ(distinct, plain);
          if (!plain) continue;
          for (int k = 0; k < kBestSix; ++k) {
            EXPECT_EQ(nearest[k].id, want[k].id) << k;
            EXPECT_TRUE(SameBits(nearest[k].dist, want[k].dist)) << k;
          }
        }
      }
    }
  }
  // Both outcomes occur, so both are checked.
  EXPECT_GT(plain_cases, 100);
  EXPECT_GT(other_cases, 10);
}

// Where the search through the leaves gives six, the full search's first cut
// (the in-order tracking over every template and its limit) is those six.
TEST(LeafSearch, SixAreTheFullSearchsFirstCut) {
  const SumKernels& sums = kScalarSumKernels;
  for (int32_t count : {7, 300, 2600}) {
    Templates t(count + 5, count, 10);
    std::vector<float> room(ExtensionScratchBytes(count) / sizeof(float) + kExtLanes);
    std::vector<uint16_t> list(static_cast<size_t>(count));
    std::vector<float> d(static_cast<size_t>(count) + 2 * kExtLanes);
    for (const std::vector<float>& x : Glyphs(t, count)) {
      Candidate six[kBestSix];
      int32_t lines = 0;
      if (!NearestExtensionSix(&t.model, x.data(), AlignToLine(room.data()), list.data(), six,
                               &lines)) {
        continue;
      }
      float best[kBestSix];
      for (float& b : best) b = 1e25f;
      Candidate top[kBestSix];
      for (Candidate& c : top) c = Candidate{kEndMarker, 0.0f, kInf};
      sums.extension_search(x.data(), AlignToLine(t.model.ext_lanes), count,
                            AlignToLine(d.data()), best, top);
      ASSERT_TRUE(IsFirstCutPlain(sums, top, AlignToLine(d.data()), count,
                                  kExtensionKeepFactor * best[5]));
      for (int k = 0; k < kBestSix; ++k) {
        EXPECT_EQ(six[k].id, top[k].id);
        EXPECT_TRUE(SameBits(six[k].dist, top[k].dist));
      }
    }
  }
}

}  // namespace
}  // namespace zishi
