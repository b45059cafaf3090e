// Projection and coarse search on hand-built models: the collection by whole
// clusters, the bracket exclusions, the two prunings and the final list.
#include "classify/coarse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "classify/candidates.h"
#include "classify/sums.h"
#include "hand_model.h"
#include "platform/heap.h"

namespace {

using classify_test::Bits;
using classify_test::HandModel;
using zishi::Candidate;
using zishi::kEndMarker;

// The ids of the final list, checking that the final count and the end marker
// agree and that every entry carries its distance in aux too.
std::vector<uint16_t> FinalIds(const HandModel& h) {
  std::vector<uint16_t> ids;
  const Candidate* list = h.work.candidates;
  for (int32_t i = 0; i < h.work.final_count; ++i) {
    EXPECT_NE(list[i].id, kEndMarker) << i;
    EXPECT_EQ(Bits(list[i].aux), Bits(list[i].dist)) << i;
    if (i > 0) {
      EXPECT_LE(list[i - 1].dist, list[i].dist) << i;
    }
    ids.push_back(list[i].id);
  }
  EXPECT_EQ(list[h.work.final_count].id, kEndMarker);
  return ids;
}

// Class c at squared distance d from the origin (x = 0) in dimension 0.
void PlaceAt(HandModel* h, int32_t c, int16_t root) { h->Mean(c)[0] = root; }

TEST(CoarseSearch, CoarseKeepIsCheckedAfterWholeClusters) {
  // 47 clusters of 17 (799 members), then one of 15: the collection ends
  // with 814 entries although the coarse keep is 800.
  HandModel h(1200, 5, 0);
  h.model.coarse_keep = 800;
  std::vector<std::vector<uint16_t>> lists(zishi::kClusterCount);
  uint16_t next = 0;
  for (int c = 0; c < 47; ++c) {
    for (int i = 0; i < 17; ++i) lists[c].push_back(next++);
  }
  for (int i = 0; i < 15; ++i) lists[47].push_back(next++);
  for (int c = 48; next < 1200; c = c == 298 ? 48 : c + 1) lists[c].push_back(next++);
  h.SetClusters(lists);
  for (int32_t c = 0; c < 1200; ++c) PlaceAt(&h, c, static_cast<int16_t>(1 + c % 500));
  h.Bind();
  zishi::CoarseSearch(&h.model, &h.work);
  std::vector<uint16_t> ids = FinalIds(h);
  ASSERT_EQ(ids.size(), 814u);
  std::set<uint16_t> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), 814u);
  EXPECT_EQ(*distinct.rbegin(), 813);
}

TEST(CoarseSearch, EmptyClustersAddNothing) {
  HandModel h(400, 5, 0);
  h.model.coarse_keep = 3;
  std::vector<std::vector<uint16_t>> lists(zishi::kClusterCount);
  lists[1] = {5, 6};
  lists[3] = {7};
  lists[4] = {8};  // the keep is reached after cluster 3
  h.SetClusters(lists);
  for (int32_t c = 5; c <= 8; ++c) PlaceAt(&h, c, static_cast<int16_t>(10 * c));
  h.Bind();
  zishi::CoarseSearch(&h.model, &h.work);
  EXPECT_EQ(FinalIds(h), (std::vector<uint16_t>{5, 6, 7}));
}

TEST(CoarseSearch, FarthestClusterIsNeverVisited) {
  HandModel h(1000, 5, 0);
  h.model.coarse_keep = 600;
  std::vector<std::vector<uint16_t>> lists(zishi::kClusterCount);
  for (uint16_t c = 0; c < 299; ++c) {
    lists[c] = {c};
    PlaceAt(&h, c, static_cast<int16_t>(100 + c));
  }
  // The farthest cluster holds the class nearest to the glyph.
  lists[299] = {299, 300};
  PlaceAt(&h, 299, 1);
  PlaceAt(&h, 300, 2);
  h.SetClusters(lists);
  h.Bind();
  zishi::CoarseSearch(&h.model, &h.work);
  std::vector<uint16_t> ids = FinalIds(h);
  EXPECT_EQ(ids.size(), 299u);
  for (uint16_t id : ids) EXPECT_LT(id, 299);
  EXPECT_EQ(ids.front(), 0);
}

// A model whose cluster would carry the collection into the cluster block
// (refused at load): the collection stops with its end marker at the slot
// before the block, and the ranked block is not written.
TEST(CoarseSearch, CollectionNeverReachesTheClusterBlock) {
  HandModel h(400, 5, 0);  // block from slot 100
  h.model.coarse_keep = 50;
  std::vector<std::vector<uint16_t>> lists(zishi::kClusterCount);
  for (uint16_t c = 0; c < 150; ++c) lists[0].push_back(c);
  h.SetClusters(lists);
  for (int32_t c = 0; c < 150; ++c) PlaceAt(&h, c, static_cast<int16_t>(1 + c));
  h.Bind();
  zishi::CoarseSearch(&h.model, &h.work);
  std::vector<uint16_t> ids = FinalIds(h);
  EXPECT_EQ(ids.size(), 99u);
  EXPECT_EQ(h.candidates[99].id, kEndMarker);
  // The cluster block is not written by the collection.
  for (int c = 0; c < 8; ++c) EXPECT_EQ(h.candidates[100 + c].id, c);
}

struct BracketCase {
  uint16_t code;
  bool horizontal;  // left out with options bit 0 set
  bool vertical;    // left out with options bit 0 clear
};

TEST(BracketClasses, CodeRanges) {
  const BracketCase cases[] = {
      {0x3007, false, false}, {0x3008, true, false},  {0x300C, true, false},
      {0x301C, true, false},  {0x301D, false, false}, {0xFE34, false, false},
      {0xFE35, false, true},  {0xFE41, false, true},  {0xFE44, false, true},
      {0xFE45, false, false}, {0xFF08, true, false},  {0xFF09, true, false},
      {0xFF0A, false, false}, {0xFF1C, true, false},  {0xFF1D, false, false},
      {0xFF1E, true, false},  {0xFF3B, true, false},  {0xFF3C, false, false},
      {0xFF3D, true, false},  {0xFF5B, true, false},  {0xFF5C, false, false},
      {0xFF5D, true, false},  {0x2026, true, true},   {0x2025, false, false},
      {0x4E00, false, false},
  };
  HandModel h(301, 5, 0);
  for (const BracketCase& c : cases) {
    h.codes[7] = c.code;
    EXPECT_EQ(zishi::IsHorizontalBracketClass(&h.model, 7), c.horizontal) << std::hex << c.code;
    EXPECT_EQ(zishi::IsVerticalBracketClass(&h.model, 7), c.vertical) << std::hex << c.code;
    EXPECT_EQ(zishi::IsHorizontalBracketCode(c.code), c.horizontal) << std::hex << c.code;
    EXPECT_EQ(zishi::IsVerticalBracketCode(c.code), c.vertical) << std::hex << c.code;
    // The glyphs of vertical text: the vertical forms without the ellipsis.
    EXPECT_EQ(zishi::IsVerticalPresentationForm(c.code), c.vertical && c.code != 0x2026)
        << std::hex << c.code;
  }
}

TEST(CoarseSearch, BracketClassesLeftOutByOption) {
  HandModel h(400, 5, 0);
  std::vector<std::vector<uint16_t>> lists(zishi::kClusterCount);
  lists[0] = {0, 1, 2, 3};
  h.SetClusters(lists);
  h.codes[0] = 0x300C;
  h.codes[1] = 0xFE41;
  h.codes[2] = 0x2026;
  h.codes[3] = 0x4E2D;
  for (int32_t c = 0; c < 4; ++c) PlaceAt(&h, c, static_cast<int16_t>(10 + c));
  h.Bind();
  h.work.options = 1;
  zishi::CoarseSearch(&h.model, &h.work);
  EXPECT_EQ(FinalIds(h), (std::vector<uint16_t>{1, 3}));
  h.work.options = 0;
  zishi::CoarseSearch(&h.model, &h.work);
  EXPECT_EQ(FinalIds(h), (std::vector<uint16_t>{0, 3}));
}

// The collected list in the order of its member list, with the given roots of
// its distances; x = 0 and only dimension 0 is set, so the 20-dimension and
// the full distance are both root^2.
void SetOneCluster(HandModel* h, const std::vector<int16_t>& roots) {
  std::vector<std::vector<uint16_t>> lists(zishi::kClusterCount);
  for (size_t i = 0; i < roots.size(); ++i) {
    lists[0].push_back(static_cast<uint16_t>(i));
    PlaceAt(h, static_cast<int32_t>(i), roots[i]);
  }
  h->SetClusters(lists);
  h->Bind();
}

TEST(CoarseSearch, AscendingDistancesAreNeverPruned) {
  // No distance after the fifth enters the five smallest: B5 stays 1e25 and
  // only the partial sort cuts the list.
  HandModel h(400, 5, 0);
  SetOneCluster(&h, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  for (float& r : h.coarse_ratio) r = 1.0f;
  for (float& r : h.fine_ratio) r = 1.0f;
  h.model.first_fine_keep = 8;
  zishi::CoarseSearch(&h.model, &h.work);
  EXPECT_EQ(FinalIds(h), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(h.candidates[7].dist, 64.0f);
}

TEST(CoarseSearch, LimitFromTheFirstBestClass) {
  // 100 81 64 49 36, then A = 25 and B = 25: B5 ends at 81 and the best class
  // is A, the first to reach 25.  With A's ratio 1 the limit is B5 = 81, and
  // the entries at 81 and above are pruned; B's ratio would keep them all.
  HandModel h(400, 5, 0);
  SetOneCluster(&h, {10, 9, 8, 7, 6, 5, 5});
  h.coarse_ratio[5] = 1.0f;
  h.coarse_ratio[6] = 100.0f;
  zishi::CoarseSearch(&h.model, &h.work);
  std::vector<uint16_t> ids = FinalIds(h);
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(std::set<uint16_t>(ids.begin(), ids.begin() + 2), (std::set<uint16_t>{5, 6}));
  EXPECT_EQ(std::vector<uint16_t>(ids.begin() + 2, ids.end()), (std::vector<uint16_t>{4, 3, 2}));
}

TEST(CoarseSearch, SecondPruningOnFullDistances) {
  // Six equal 20-dimension distances (1), which the first partial sort leaves
  // in the order 2 3 1 4 0 5; dimension 50 makes the full distances of that
  // order 65 50 82 37 101 26.  The second tracking ends with best class 5 and
  // B5 = 101; class 5's ratio 3 gives 78, so the limit is 101 and class 0,
  // exactly at the limit, is pruned.
  HandModel h(400, 5, 0);
  SetOneCluster(&h, {1, 1, 1, 1, 1, 1});
  for (int32_t c = 0; c < 6; ++c) h.Mean(c)[50] = static_cast<int16_t>(10 - c);
  for (float& r : h.fine_ratio) r = 100.0f;
  h.fine_ratio[5] = 3.0f;
  h.Bind();
  zishi::CoarseSearch(&h.model, &h.work);
  EXPECT_EQ(FinalIds(h), (std::vector<uint16_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(h.candidates[0].dist, 26.0f);
}

TEST(CoarseSearch, KeepsOfFineMethodZero) {
  struct Case {
    int32_t fine_method;
    int32_t first_keep;   // the model's
    int32_t second_keep;  // the model's
    size_t expected;
  };
  const Case cases[] = {
      {0, 10, 20, 30},  // 500 and 30 whatever the model says
      {5, 300, 20, 20},
      {1, 10, 20, 10},
  };
  for (const Case& c : cases) {
    HandModel h(400, c.fine_method, c.fine_method == 1 ? 400 : 0);
    std::vector<int16_t> roots;
    for (int i = 0; i < 40; ++i) roots.push_back(static_cast<int16_t>(1 + i));
    SetOneCluster(&h, roots);
    h.model.first_fine_keep = c.first_keep;
    h.model.second_fine_keep = c.second_keep;
    zishi::CoarseSearch(&h.model, &h.work);
    EXPECT_EQ(FinalIds(h).size(), c.expected) << c.fine_method;
    EXPECT_EQ(h.model.first_fine_keep, c.first_keep);  // the model is not changed
  }
}

// Fine method 0 completes exactly the 500 nearest classes on the first 20
// dimensions: of the two classes that are nearest on all 96, the 500th on
// 20 dimensions comes first, the 501st is never completed.
TEST(CoarseSearch, FirstKeepOfFineMethodZeroIsFiveHundred) {
  HandModel h(1200, 0, 0);
  std::vector<int16_t> roots;
  for (int i = 0; i < 600; ++i) roots.push_back(static_cast<int16_t>(1 + i));
  SetOneCluster(&h, roots);
  // Every class far away on dimension 50 but classes 499 and 500.
  for (int32_t c = 0; c < 600; ++c) h.Mean(c)[50] = c == 499 || c == 500 ? 0 : 1000;
  h.model.first_fine_keep = 900;  // the model's keeps do not apply to method 0
  h.model.second_fine_keep = 900;
  zishi::CoarseSearch(&h.model, &h.work);
  std::vector<uint16_t> ids = FinalIds(h);
  ASSERT_EQ(ids.size(), 30u);
  EXPECT_EQ(ids[0], 499);
  EXPECT_EQ(h.candidates[0].dist, 500.0f * 500.0f);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 500), 0);
  EXPECT_EQ(ids[1], 0);
}

TEST(CoarseSearch, NothingCollected) {
  HandModel h(400, 5, 0);  // every cluster empty
  h.candidates[0].id = 3;
  zishi::CoarseSearch(&h.model, &h.work);
  EXPECT_EQ(h.work.final_count, 0);
  EXPECT_EQ(h.candidates[0].id, kEndMarker);
}

// Non-finite reduced vectors: no distance enters the best tracking, the first
// pruning keeps nothing, and the second best tracking has no entry to start
// from; the list ends empty.
TEST(CoarseSearch, NonFiniteGlyphLeavesAnEmptyList) {
  const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()};
  for (float v : values) {
    HandModel h(400, 5, 0);
    SetOneCluster(&h, {1, 2, 3});
    h.reduced[0] = v;
    zishi::CoarseSearch(&h.model, &h.work);
    EXPECT_EQ(h.work.final_count, 0) << v;
    EXPECT_EQ(h.candidates[0].id, kEndMarker);
  }
}

// ProjectFeatures gives dimension i as the plain dot product of row i of the
// matrix with the features; out[5] is returned for a closer look.
float ExpectRowsOfTheMatrix(HandModel* h, const float* features) {
  float out[zishi::kReducedDim];
  zishi::ProjectFeatures(&h->model, features, out);
  for (int i = 0; i < zishi::kReducedDim; ++i) {
    float want = zishi::kScalarSumKernels.dot(&h->projection[i * zishi::kFeatureCount], features,
                                              zishi::kFeatureCount);
    EXPECT_EQ(Bits(out[i]), Bits(want)) << i;
  }
  return out[5];
}

TEST(ProjectFeatures, RowIOfTheMatrixGivesDimensionI) {
  HandModel h(301, 5, 0);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> w(-1.0f, 1.0f);
  for (float& p : h.projection) p = w(rng);
  float features[zishi::kFeatureCount];
  for (float& f : features) f = static_cast<float>(rng() % 200);
  ExpectRowsOfTheMatrix(&h, features);
}

// With the tables built at load the projection goes by columns and leaves out
// the zero features while every weight is finite; an infinite weight meeting
// a zero feature makes its row NaN, by columns as by rows.
TEST(ProjectFeatures, ByColumnsAsByRows) {
  for (bool finite : {true, false}) {
    SCOPED_TRACE(finite);
    HandModel h(400, 5, 0);
    std::mt19937 rng(finite ? 21 : 22);
    std::uniform_real_distribution<float> w(-1.0f, 1.0f);
    for (float& p : h.projection) p = w(rng);
    float features[zishi::kFeatureCount];
    for (float& f : features) {
      const uint32_t pick = rng() % 6;
      f = pick == 0 ? 0.0f : pick == 1 ? -0.0f : static_cast<float>(rng() % 200);
    }
    features[17] = 0.0f;
    if (!finite) h.projection[5 * zishi::kFeatureCount + 17] = std::numeric_limits<float>::infinity();
    h.Bind();
    ASSERT_TRUE(zishi::BuildClusterMembers(&h.model));
    ASSERT_NE(h.model.projection_columns, nullptr);
    EXPECT_EQ(h.model.projection_finite, finite ? 1 : 0);
    EXPECT_EQ(std::isnan(ExpectRowsOfTheMatrix(&h, features)), !finite);
    zishi::HeapRelease(h.model.member_block);
    h.model.member_block = nullptr;
  }
}

}  // namespace

namespace {

// The member tables built at load give the search the same list, to the bit,
// as the walk over the cluster index: random models with equal means (so
// that the cluster walk starts again over the ranked block) and bracket
// classes, both settings of the option, glyphs near a class and far from all.
TEST(CoarseSearch, MemberTablesGiveTheWalkedList) {
  for (uint32_t seed : {11u, 12u}) {
    HandModel h(1500, 5, 0);
    classify_test::FillRandomModel(&h, seed, 400, 150, 20, seed == 12u);
    const uint16_t brackets[] = {0x300C, 0xFE41, 0x2026, 0xFF08, 0xFE35, 0x3008};
    for (int32_t c = 0; c < 60; ++c) h.codes[c * 7] = brackets[c % 6];
    h.Bind();
    std::mt19937 rng(seed);
    for (int g = 0; g < 60; ++g) {
      classify_test::SetReducedNear(&h, static_cast<int32_t>(rng() % 1500),
                                    g % 3 == 0 ? 3000.0f : 150.0f, &rng);
      for (uint8_t options : {0, 1}) {
        h.work.options = options;
        h.model.member_block = nullptr;
        zishi::CoarseSearch(&h.model, &h.work);
        std::vector<Candidate> walked(h.work.candidates, h.work.candidates + h.work.final_count + 1);
        ASSERT_TRUE(zishi::BuildClusterMembers(&h.model));
        ASSERT_NE(h.model.member_block, nullptr);
        zishi::CoarseSearch(&h.model, &h.work);
        ASSERT_EQ(h.work.final_count + 1, static_cast<int32_t>(walked.size()));
        for (size_t i = 0; i < walked.size(); ++i) {
          ASSERT_EQ(h.work.candidates[i].id, walked[i].id) << "glyph " << g << " entry " << i;
          if (walked[i].id == kEndMarker) continue;
          ASSERT_EQ(Bits(h.work.candidates[i].dist), Bits(walked[i].dist)) << "glyph " << g;
        }
        zishi::HeapRelease(h.model.member_block);
        h.model.member_block = nullptr;
      }
    }
  }
}

// A tree whose lists repeat the classes many times over (every cluster
// starting at the same list) gets no member tables: the search walks the
// clusters.  Within twice the classes and clusters they are built.
TEST(CoarseSearch, OverlongListsGetNoMemberTables) {
  for (uint16_t length : {4, 5}) {
    HandModel h(400, 5, 0);
    std::vector<std::vector<uint16_t>> lists(zishi::kClusterCount);
    for (uint16_t c = 0; c < length; ++c) lists[0].push_back(c);
    h.SetClusters(lists);
    for (auto& offset : h.cluster_offsets) offset = h.cluster_offsets[0];
    h.Bind();
    ASSERT_TRUE(zishi::BuildClusterMembers(&h.model));
    // 300 x 4 = 1200 members are within 2 x (400 + 300), 1500 are not.
    EXPECT_EQ(h.model.member_block != nullptr, length == 4);
    zishi::HeapRelease(h.model.member_block);
  }
}

}  // namespace

namespace {

// The search's stages, one by one, against plain references (the trainer
// runs them to learn its ratios, so each must hold its word on its own):
// random models with distinct cluster centres, with and without the member
// tables, both settings of the option.
TEST(CoarseStages, EachStageAgainstAPlainReference) {
  HandModel h(1500, 5, 0);
  classify_test::FillRandomModel(&h, 21, 300, 60, 20, false, false);
  const uint16_t brackets[] = {0x300C, 0xFE41, 0x2026, 0xFF08};
  for (int32_t c = 0; c < 40; ++c) h.codes[c * 11] = brackets[c % 4];
  h.Bind();
  std::mt19937 rng(21);
  std::vector<Candidate> list(1500);
  for (bool tables : {false, true}) {
    if (tables) {
      ASSERT_TRUE(zishi::BuildClusterMembers(&h.model));
    }
    for (int g = 0; g < 30; ++g) {
      classify_test::SetReducedNear(&h, static_cast<int32_t>(rng() % 1500), 200.0f, &rng);
      const float* x = h.reduced.data();
      const uint8_t options = static_cast<uint8_t>(g % 2);
      // Collection: whole clusters by ascending centre distance (eight-lane
      // sums), the left-out brackets dropped, each member's 20 squares added
      // in order; it stops after the cluster that reaches the keep.
      std::vector<std::pair<float, int>> centres;
      for (int c = 0; c < zishi::kClusterCount; ++c) {
        const int16_t* row = &h.cluster_data[static_cast<size_t>(c) * zishi::kCoarseDims];
        float d = zishi::kScalarSumKernels.squared_distance(x, row, zishi::kCoarseDims);
        centres.push_back({d, c});
      }
      std::sort(centres.begin(), centres.end());
      std::vector<std::pair<uint16_t, float>> want;
      for (int r = 0; r + 1 < zishi::kClusterCount && static_cast<int>(want.size()) < 300; ++r) {
        for (int p = h.cluster_offsets[centres[r].second]; h.cluster_members[p] != kEndMarker; ++p) {
          const uint16_t cls = h.cluster_members[p];
          const bool out = options == 1 ? zishi::IsHorizontalBracketClass(&h.model, cls)
                                        : zishi::IsVerticalBracketClass(&h.model, cls);
          if (out) continue;
          float d = 0.0f;
          for (int i = 0; i < zishi::kCoarseDims; ++i) {
            const float e = x[i] - static_cast<float>(h.Mean(cls)[i]);
            d += e * e;
          }
          want.push_back({cls, d});
        }
      }
      int32_t n = zishi::CollectCoarse(&h.model, x, options, list.data());
      ASSERT_EQ(n, static_cast<int32_t>(want.size())) << "glyph " << g;
      ASSERT_EQ(list[n].id, kEndMarker);
      for (int32_t e = 0; e < n; ++e) {
        ASSERT_EQ(list[e].id, want[e].first) << "glyph " << g << " entry " << e;
        ASSERT_EQ(Bits(list[e].dist), Bits(want[e].second)) << "glyph " << g << " entry " << e;
      }

      // Tracking: the five smallest with repeats, the value last pushed out
      // of them, the first entry to reach the smallest.
      zishi::CoarseBest best;
      zishi::TrackCoarseBest(list.data(), n, &best);
      std::vector<float> five(5, 1e25f);
      float pushed = 1e25f;
      float smallest = list[0].dist;
      uint16_t first_min = list[0].id;
      for (int32_t e = 0; e < n; ++e) {
        const float d = list[e].dist;
        if (d < smallest) smallest = d, first_min = list[e].id;
        if (!(d < five[4])) continue;
        pushed = five[4];
        five.insert(std::upper_bound(five.begin(), five.end(), d), d);
        five.pop_back();
      }
      for (int k = 0; k < 5; ++k) EXPECT_EQ(Bits(best.b[k]), Bits(five[k])) << k;
      EXPECT_EQ(Bits(best.b[5]), Bits(pushed));
      EXPECT_EQ(best.best, first_min);

      // Pruning: the entries strictly below the limit, the smallest first.
      const float limit = zishi::CoarsePruningLimit(1.3f, best);
      EXPECT_EQ(Bits(limit), Bits(std::max(1.3f * best.b[0], best.b[5])));
      std::vector<float> below;
      for (int32_t e = 0; e < n; ++e) {
        if (list[e].dist < limit) below.push_back(list[e].dist);
      }
      std::sort(below.begin(), below.end());
      std::vector<Candidate> before(list.begin(), list.begin() + n);
      n = zishi::PruneCoarse(&h.model, list.data(), n, limit, 40);
      ASSERT_EQ(n, std::min<int32_t>(40, static_cast<int32_t>(below.size())));
      ASSERT_EQ(list[n].id, kEndMarker);
      for (int32_t e = 0; e < n; ++e) ASSERT_EQ(Bits(list[e].dist), Bits(below[e])) << e;

      // Completion: the eight-lane sum of dimensions 20..95 added.
      before.assign(list.begin(), list.begin() + n);
      zishi::CompleteCoarse(&h.model, x, list.data(), n);
      for (int32_t e = 0; e < n; ++e) {
        const float rest = zishi::kScalarSumKernels.squared_distance(
            x + zishi::kCoarseDims, h.Mean(before[e].id) + zishi::kCoarseDims,
            zishi::kReducedDim - zishi::kCoarseDims);
        ASSERT_EQ(Bits(list[e].dist), Bits(before[e].dist + rest)) << e;
        ASSERT_EQ(Bits(list[e].aux), Bits(list[e].dist)) << e;
      }
    }
  }
  zishi::HeapRelease(h.model.member_block);
  h.model.member_block = nullptr;
}

// The clusters' order as repeated smallest-of scans give it (the scalar
// kernels), with the ranked block of the partial sort from the first
// repeated distance on; then the members of that order, whole clusters,
// until the keep: the collection's ids, written plainly.
std::vector<uint16_t> ScannedCollection(HandModel* h, const float* x, uint8_t options,
                                        int32_t keep) {
  const zishi::SumKernels& ref = zishi::kScalarSumKernels;
  std::vector<float> d(320, std::numeric_limits<float>::infinity());
  std::vector<Candidate> ranked(zishi::kClusterCount + 1);
  for (int c = 0; c < zishi::kClusterCount; ++c) {
    d[c] = ref.squared_distance(x, &h->cluster_data[static_cast<size_t>(c) * zishi::kCoarseDims],
                                zishi::kCoarseDims);
    ranked[c] = Candidate{static_cast<uint16_t>(c), 0.0f, d[c]};
  }
  std::vector<float> mins(40);
  ref.block_minima(d.data(), 320, mins.data());
  std::vector<int> order;
  bool distinct = true;
  while (order.size() + 1 < static_cast<size_t>(zishi::kClusterCount)) {
    const int32_t c = ref.take_smallest(d.data(), mins.data(), 320);
    if (c < 0) {
      distinct = false;
      break;
    }
    order.push_back(c);
  }
  if (!distinct) {
    zishi::PartialSortCandidates(ranked.data(), zishi::kClusterCount, zishi::kClusterCount - 1);
    order.clear();
    for (int s = 0; ranked[s].id != kEndMarker; ++s) order.push_back(ranked[s].id);
  }
  const size_t last_slot = static_cast<size_t>(h->model.classes - zishi::kClusterCount - 1);
  std::vector<uint16_t> ids;
  for (int c : order) {
    for (int p = h->cluster_offsets[c]; h->cluster_members[p] != kEndMarker; ++p) {
      const uint16_t cls = h->cluster_members[p];
      const bool out = options == 1 ? zishi::IsHorizontalBracketClass(&h->model, cls)
                                    : zishi::IsVerticalBracketClass(&h->model, cls);
      if (!out && ids.size() < last_slot) ids.push_back(cls);
    }
    if (ids.size() >= static_cast<size_t>(keep) || ids.size() >= last_slot) break;
  }
  return ids;
}

// The collection's order against the scans: distinct and repeated centres
// (a repeat among the first clusters taken included), keeps that need few
// clusters, about a third of them and nearly all, with and without the
// member tables.
TEST(CoarseStages, CollectionOrderIsTheScansOrder) {
  for (bool repeated : {false, true}) {
    HandModel h(1500, 5, 0);
    classify_test::FillRandomModel(&h, repeated ? 31 : 32, 300, 60, 20, repeated, false);
    const uint16_t brackets[] = {0x300C, 0xFE41, 0x2026, 0xFF08};
    for (int32_t c = 0; c < 40; ++c) h.codes[c * 13] = brackets[c % 4];
    // With repeats, clusters 0 and 1 share their centre, and some glyphs lie
    // nearest to it: the first cluster taken has a twin.
    if (repeated) {
      for (int i = 0; i < zishi::kCoarseDims; ++i) {
        h.cluster_data[zishi::kCoarseDims + i] = h.cluster_data[i];
      }
    }
    h.Bind();
    std::mt19937 rng(repeated ? 31 : 32);
    std::vector<Candidate> list(1500);
    for (bool tables : {false, true}) {
      if (tables) {
        ASSERT_TRUE(zishi::BuildClusterMembers(&h.model));
      }
      for (int32_t keep : {30, 500, 1190}) {
        h.model.coarse_keep = keep;
        for (int g = 0; g < 12; ++g) {
          classify_test::SetReducedNear(&h, static_cast<int32_t>(rng() % 1500),
                                        g % 2 == 0 ? 100.0f : 2000.0f, &rng);
          if (repeated && g % 4 == 3) {
            for (int i = 0; i < zishi::kCoarseDims; ++i) {
              h.reduced[i] = static_cast<float>(h.cluster_data[i]) + 0.25f;
            }
          }
          const uint8_t options = static_cast<uint8_t>(g % 3 == 0);
          const std::vector<uint16_t> want = ScannedCollection(&h, h.reduced.data(), options, keep);
          const int32_t n = zishi::CollectCoarse(&h.model, h.reduced.data(), options, list.data());
          ASSERT_EQ(n, static_cast<int32_t>(want.size())) << "keep " << keep << " glyph " << g;
          for (int32_t e = 0; e < n; ++e) {
            ASSERT_EQ(list[e].id, want[e]) << "keep " << keep << " glyph " << g << " entry " << e;
          }
        }
      }
    }
    zishi::HeapRelease(h.model.member_block);
    h.model.member_block = nullptr;
  }
}

// The final list of the stages run one by one, as coarse.h writes them.
std::vector<Candidate> StagedSearch(const zishi::Model* model, const float* x, uint8_t options) {
  std::vector<Candidate> list(model->classes);
  const zishi::CoarseKeeps keeps = zishi::CoarseKeepsOf(model);
  int32_t n = zishi::CollectCoarse(model, x, options, list.data());
  if (n > 0) {
    zishi::CoarseBest best;
    zishi::TrackCoarseBest(list.data(), n, &best);
    n = zishi::PruneCoarse(model, list.data(), n,
                           zishi::CoarsePruningLimit(model->coarse_ratio[best.best], best),
                           keeps.first);
  }
  if (n > 0) {
    zishi::CompleteCoarse(model, x, list.data(), n);
    zishi::CoarseBest best;
    zishi::TrackCoarseBest(list.data(), n, &best);
    n = zishi::PruneCoarse(model, list.data(), n,
                           zishi::CoarsePruningLimit(model->fine_ratio[best.best], best),
                           keeps.second);
  }
  list.resize(static_cast<size_t>(n) + 1);
  list[n].id = kEndMarker;
  return list;
}

// CoarseSearch gives the stages' final list to the bit, whichever way it
// collects: with the member tables a collection that fits its own room
// (tracked and pruned before any list entry is written) and one that does
// not, and the walk without the tables; equal means and repeated centres,
// tight and generous ratios, both settings of the option.
TEST(CoarseStages, SearchGivesTheStagesList) {
  struct Case {
    int32_t classes;
    int32_t keep;
    bool repeated;
    float ratio;  // 0: the random model's
  };
  const Case cases[] = {
      {1500, 30, false, 0.0f},   {1500, 500, false, 0.0f}, {1500, 500, true, 0.0f},
      {1500, 1190, true, 30.0f}, {1500, 400, false, 30.0f}, {2700, 2300, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "classes " << c.classes << " keep " << c.keep);
    HandModel h(c.classes, 5, 0);
    classify_test::FillRandomModel(&h, static_cast<uint32_t>(c.keep), c.keep, 200, 20, c.repeated);
    if (c.ratio > 0.0f) {
      for (float& r : h.coarse_ratio) r = c.ratio;
    }
    const uint16_t brackets[] = {0x300C, 0xFE41, 0x2026, 0xFF08};
    for (int32_t k = 0; k < 40; ++k) h.codes[k * 13] = brackets[k % 4];
    h.Bind();
    std::mt19937 rng(static_cast<uint32_t>(c.classes + c.keep));
    for (bool tables : {false, true}) {
      if (tables) {
        ASSERT_TRUE(zishi::BuildClusterMembers(&h.model));
      }
      for (int g = 0; g < 16; ++g) {
        classify_test::SetReducedNear(&h, static_cast<int32_t>(rng() % c.classes),
                                      g % 2 == 0 ? 100.0f : 2000.0f, &rng);
        if (c.repeated && g % 4 == 3) {
          for (int i = 0; i < zishi::kCoarseDims; ++i) {
            h.reduced[i] = static_cast<float>(h.cluster_data[i]);
          }
        }
        h.work.options = static_cast<uint8_t>(g % 3 == 0);
        const std::vector<Candidate> want = StagedSearch(&h.model, h.reduced.data(), h.work.options);
        zishi::CoarseSearch(&h.model, &h.work);
        ASSERT_EQ(h.work.final_count + 1, static_cast<int32_t>(want.size())) << "glyph " << g;
        for (int32_t e = 0; e < h.work.final_count; ++e) {
          ASSERT_EQ(h.candidates[e].id, want[e].id) << "glyph " << g << " entry " << e;
          ASSERT_EQ(Bits(h.candidates[e].dist), Bits(want[e].dist)) << "glyph " << g;
          ASSERT_EQ(Bits(h.candidates[e].aux), Bits(want[e].aux)) << "glyph " << g;
        }
        ASSERT_EQ(h.candidates[h.work.final_count].id, kEndMarker);
      }
    }
    zishi::HeapRelease(h.model.member_block);
    h.model.member_block = nullptr;
  }
}

// The keep counts: the model's own, or 500 and 30 without fine statistics.
TEST(CoarseStages, KeepCounts) {
  HandModel h(400, 5, 0);
  h.model.coarse_keep = 800;
  h.model.first_fine_keep = 300;
  h.model.second_fine_keep = 20;
  zishi::CoarseKeeps k = zishi::CoarseKeepsOf(&h.model);
  EXPECT_EQ(k.collect, 800);
  EXPECT_EQ(k.first, 300);
  EXPECT_EQ(k.second, 20);
  h.model.fine_method = 0;
  k = zishi::CoarseKeepsOf(&h.model);
  EXPECT_EQ(k.collect, 800);
  EXPECT_EQ(k.first, 500);
  EXPECT_EQ(k.second, 30);
}

}  // namespace
