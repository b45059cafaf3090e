// Extension merge: the two-stage search, the limit from the main list, the
// penalty, and the merge into the result record with the mean rule.
#include "classify/merge_ext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "api/result.h"
#include "classify/best_six.h"
#include "classify/candidates.h"
#include "platform/heap.h"

namespace zishi {
namespace {

constexpr int kSlots = 16;

struct MainEntry {
  uint16_t id;
  float aux;
  float dist;
};

// A model with hand-made extension templates and a main list.  The glyph's
// reduced vector is all zeros, so a template with the value a in dimension 0
// and b in dimension 20 lies at a * a on the first 20 dimensions and at
// a * a + b * b on all 96.
class MergeExtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeapFailAfter(0, false);
    model_ = Model{};
    model_.classes = kSlots;
    model_.reduced_dim = kReducedDim;
    model_.extension = 1;
    work_ = RecogWork{};
    reduced_.assign(kReducedDim, 0.0f);
    work_.reduced = reduced_.data();
    candidates_.assign(kSlots, Candidate{0x1234, -1.0f, -1.0f});
    work_.candidates = candidates_.data();
    std::memset(&result_, 0xA5, sizeof result_);
    codes_.clear();
    templates_.clear();
  }

  void TearDown() override { HeapFailAfter(0, false); }

  void AddExtension(uint16_t code, int16_t a, int16_t b) {
    codes_.push_back(code);
    templates_.resize(codes_.size() * kReducedDim, 0);
    int16_t* row = &templates_[(codes_.size() - 1) * kReducedDim];
    row[0] = a;
    row[kCoarseDims] = b;
    model_.extension_classes = static_cast<int32_t>(codes_.size());
    model_.ext_codes = codes_.data();
    model_.ext_templates = templates_.data();
    lanes_.assign(ExtensionLaneFloats(model_.extension_classes), -1.0f);
    model_.ext_lanes = lanes_.data();
    FillExtensionLanes(&model_);
  }

  // The main list, and the result record as result assembly fills it from
  // the list (codes, scores truncated, end markers).
  void SetMain(const std::vector<MainEntry>& entries) {
    size_t n = entries.size();
    for (size_t p = 0; p < n; ++p) {
      candidates_[p] = Candidate{entries[p].id, entries[p].aux, entries[p].dist};
    }
    candidates_[n].id = kEndMarker;
    size_t reported = n < 9 ? n : 9;
    for (size_t p = 0; p < reported; ++p) {
      result_.codes[p] = entries[p].id;
      result_.distances[p] = static_cast<int16_t>(entries[p].dist);
    }
    result_.codes[reported] = 0xFFFF;
    result_.distances[reported] = 0x7FFF;
  }

  // Ten main entries 0x100 + p with aux 100 (p + 1) and dist 10 (p + 1).
  void SetTenEntries() {
    std::vector<MainEntry> entries;
    for (int p = 0; p < 10; ++p) {
      entries.push_back({static_cast<uint16_t>(0x100 + p), 100.0f * (p + 1), 10.0f * (p + 1)});
    }
    SetMain(entries);
  }

  // The merge, and the merged list written as result assembly writes it.
  int32_t Merge() {
    ReportedCandidates merged_list;
    bool merged = false;
    int32_t rc = MergeExtensionCandidates(&model_, &work_, &merged_list, &merged);
    if (merged) WriteReportedCandidates(merged_list, &result_);
    return rc;
  }

  void ExpectResult(const std::vector<uint16_t>& codes, const std::vector<int16_t>& dists) {
    ASSERT_EQ(codes.size(), dists.size());
    for (size_t k = 0; k < codes.size(); ++k) {
      EXPECT_EQ(result_.codes[k], codes[k]) << k;
      EXPECT_EQ(result_.distances[k], dists[k]) << k;
    }
    EXPECT_EQ(result_.codes[codes.size()], 0xFFFF);
    EXPECT_EQ(result_.distances[codes.size()], 0x7FFF);
  }

  Model model_;
  RecogWork work_;
  std::vector<float> reduced_;
  std::vector<Candidate> candidates_;
  std::vector<uint16_t> codes_;
  std::vector<int16_t> templates_;
  std::vector<float> lanes_;
  RecogResult result_;
};

TEST_F(MergeExtTest, NothingWithinLimitLeavesResult) {
  SetTenEntries();               // limit 1.1 x 500 = 550
  AddExtension(0x8000, 20, 20);  // 800
  AddExtension(0x8001, 10, 23);  // 629, although only 100 on the first 20
  AddExtension(0x8002, 0, 24);   // 576
  RecogResult before = result_;
  std::vector<Candidate> list_before = candidates_;
  long blocks = HeapBlocksInUse();
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(std::memcmp(&before, &result_, sizeof result_), 0);
  EXPECT_EQ(std::memcmp(list_before.data(), candidates_.data(), kSlots * sizeof(Candidate)), 0);
  EXPECT_EQ(HeapBlocksInUse(), blocks);
}

TEST_F(MergeExtTest, WorkListFailureLeavesResult) {
  SetTenEntries();
  AddExtension(0x8000, 1, 0);
  RecogResult before = result_;
  long blocks = HeapBlocksInUse();
  HeapFailAfter(1, false);
  EXPECT_EQ(Merge(), RC_NO_MEMORY);
  EXPECT_EQ(std::memcmp(&before, &result_, sizeof result_), 0);
  EXPECT_EQ(HeapBlocksInUse(), blocks);
}

TEST_F(MergeExtTest, OnlyExtensionCandidateEndsTheResult) {
  // 1.4 x 50 = 70 is below the first entry's aux 100: position 0.  r = 100 / 10,
  // so the reported distance is 70 / 10 = 7 (not above the score 10 that
  // follows).  The work list then ends, and so does the result.
  SetTenEntries();
  AddExtension(0x8000, 7, 1);
  EXPECT_EQ(Merge(), RC_OK);
  ExpectResult({0x8000}, {7});
  // Positions after the markers keep what result assembly wrote.
  EXPECT_EQ(result_.codes[2], 0x102);
  EXPECT_EQ(result_.codes[9], 0xFFFF);
}

TEST_F(MergeExtTest, EqualPenalisedDistanceGoesAfterMainEntry) {
  ASSERT_EQ(10.0f * 1.4f, 14.0f);
  // The main entry's aux equals the extension's 10 x 1.4.
  SetMain({{0x100, 14, 2}, {0x101, 100, 20}, {0x102, 200, 30}});
  AddExtension(0x8000, 3, 1);  // 10
  EXPECT_EQ(Merge(), RC_OK);
  // r = 14 / 2 = 7: 14 / 7 = 2, not above the next score 20.  The work list
  // then ends, and the result with it.
  ExpectResult({0x100, 0x8000}, {2, 2});
}

TEST_F(MergeExtTest, FartherThanEveryMainEntryIsNotReported) {
  // aux not in rank order, so the limit 1.1 x 500 passes an extension class
  // whose penalised distance is above every aux.
  std::vector<MainEntry> entries;
  for (int p = 0; p < 10; ++p) entries.push_back({static_cast<uint16_t>(0x100 + p), 100, 10.0f + p});
  entries[4].aux = 500;
  entries[9].aux = 10000;  // never reached: nine positions only
  SetMain(entries);
  AddExtension(0x8000, 20, 0);  // 400: 560 penalised, above 500
  EXPECT_EQ(Merge(), RC_OK);
  ExpectResult({0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108},
               {10, 11, 12, 13, 14, 15, 16, 17, 18});
}

TEST_F(MergeExtTest, EmptyMainListLeavesResultEmpty) {
  SetMain({});
  AddExtension(0x8000, 0, 0);
  RecogResult before = result_;
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(std::memcmp(&before, &result_, sizeof result_), 0);
}

TEST_F(MergeExtTest, MeanRuleExample) {
  // Position 0: main entry, score 5.  The extension (180, penalised 252) goes
  // before the main entry with aux 300; 252 / 20 gives 12, above that entry's
  // score 9.5, so it is reported as (5 + 9.5 = 14.5 -> 14) / 2 = 7.  With two
  // main entries the limit is 1.1 x 300 from the last one (slot 4 is stale).
  SetMain({{0x100, 100, 5}, {0x101, 300, 9.5f}});
  AddExtension(0x8000, 12, 6);  // 144 + 36
  EXPECT_EQ(Merge(), RC_OK);
  ExpectResult({0x100, 0x8000}, {5, 7});
}

TEST_F(MergeExtTest, ConvertedDistanceSaturates) {
  // The first main entry (aux 10, score 10, r = 1) comes first; the extension
  // (250, penalised 350) follows it, before the second main entry (aux 1000).
  // 350 saturates to 254, and the mean rule applies only when the second
  // entry's score is below that: (10 + score) / 2.
  struct Case {
    float next_score;
    int16_t reported;
  };
  const Case cases[] = {
      {300.0f, 254},
      {254.0f, 254},
      {253.5f, 131},  // (10 + 253.5 = 263.5 -> 263) / 2
      {1e30f, 254},
      {20.0f, 15},
  };
  for (const Case& c : cases) {
    SetUp();
    SetMain({{0x100, 10, 10}, {0x101, 1000, c.next_score}});
    AddExtension(0x8000, 15, 5);  // 225 + 25
    EXPECT_EQ(Merge(), RC_OK);
    ExpectResult({0x100, 0x8000}, {10, c.reported});
  }
}

TEST_F(MergeExtTest, HugeAndNaNConversions) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The extension (100, penalised 140) stands first.
  struct Case {
    float aux0;
    float dist0;
    int16_t reported;
  };
  const Case cases[] = {
      {1000.0f, 1e6f, 254},  // r = 0.001: 140000 saturates, not above 1e6
      {1000.0f, inf, 254},   // r = 0: 140 / 0 is infinite
      {inf, 400.0f, 0},      // r = inf: 140 / inf is 0
  };
  for (const Case& c : cases) {
    SetUp();
    SetMain({{0x100, c.aux0, c.dist0}, {0x101, 2000, 400}});
    AddExtension(0x8000, 10, 0);
    EXPECT_EQ(Merge(), RC_OK);
    ExpectResult({0x8000}, {c.reported});
  }
  // A NaN first score: the main entry reports 254, and so does the extension
  // converted by the NaN ratio; the comparison with the NaN score is false.
  SetUp();
  SetMain({{0x100, 10, nan}, {0x101, 2000, 400}});
  AddExtension(0x8000, 10, 0);
  EXPECT_EQ(Merge(), RC_OK);
  ExpectResult({0x100, 0x8000}, {254, 254});
}

TEST_F(MergeExtTest, NaNAuxLetsExtensionIn) {
  // A main entry whose aux cannot be compared yields its place.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SetMain({{0x100, 10, 10}, {0x101, nan, 20}, {0x102, 1000, 30}});
  AddExtension(0x8000, 15, 5);  // 250 -> 350; r = 1
  EXPECT_EQ(Merge(), RC_OK);
  ExpectResult({0x100, 0x8000}, {10, 15});  // 254 is above 20: (10 + 20) / 2
}

TEST_F(MergeExtTest, NinePositionsAtMost) {
  SetTenEntries();  // aux 100 .. 1000, dist 10 .. 100; limit 550
  // Five extension classes placed between the main entries; the fifth
  // would follow the fifth main entry, at position 9.
  AddExtension(0x8000, 5, 0);   // 25 -> 35
  AddExtension(0x8001, 9, 0);   // 81 -> 113.4
  AddExtension(0x8002, 12, 0);  // 144 -> 201.6
  AddExtension(0x8003, 15, 0);  // 225 -> 315
  AddExtension(0x8004, 20, 0);  // 400 -> 560
  EXPECT_EQ(Merge(), RC_OK);
  // r = 10: converted 3, 11, 20, 31, each below the score that follows.
  ExpectResult({0x8000, 0x100, 0x8001, 0x101, 0x8002, 0x102, 0x8003, 0x103, 0x104},
               {3, 10, 11, 20, 20, 30, 31, 40, 50});
}

TEST_F(MergeExtTest, FirstStageKeepsSixByTwentyDimensions) {
  // Seven classes; the nearest on all 96 dimensions (0x8006) is the farthest on
  // the first 20 and is cut before the distance is completed.
  SetTenEntries();
  for (int i = 0; i < 6; ++i) AddExtension(static_cast<uint16_t>(0x8000 + i), static_cast<int16_t>(2 + i), 8);
  AddExtension(0x8006, 8, 0);  // 64 on 20 and on 96 dimensions
  EXPECT_EQ(Merge(), RC_OK);
  // The survivors, completed and penalised: 95.2, 102.2, 112, 124.6, 140
  // (r = 10).  The first stands before the first main entry (aux 100), the
  // others between the first and the second (aux 200).
  // The sixth survivor (113) falls to the second cut.
  ExpectResult({0x8000, 0x100, 0x8001, 0x8002, 0x8003, 0x8004}, {9, 10, 10, 11, 12, 14});
}

TEST_F(MergeExtTest, SecondCutKeepsFive) {
  SetTenEntries();
  for (int i = 0; i < 6; ++i) AddExtension(static_cast<uint16_t>(0x8000 + i), static_cast<int16_t>(1 + i), 0);
  EXPECT_EQ(Merge(), RC_OK);
  // Six within the limit, five merged: all before the first main entry
  // (36 x 1.4 = 50.4 < 100), and the work list ends after the fifth.
  ExpectResult({0x8000, 0x8001, 0x8002, 0x8003, 0x8004}, {0, 0, 1, 2, 3});
}

// The first stage's limit, 2 x B5, where B5 never left its start value
// 1e25 (a single extension class): the largest first-stage distance below
// 2e25 is kept, the smallest one not below it is not.  The distances are
// x * x for a glyph value x in dimension 0 and a zero template.
TEST_F(MergeExtTest, FirstLimitIsTwiceTheStartValue) {
  const float limit = 2.0f * 1e25f;
  float x = std::sqrt(limit);
  while (x * x >= limit) x = std::nextafter(x, 0.0f);
  float below = x;
  while (x * x < limit) x = std::nextafter(x, limit);
  float at = x;
  ASSERT_LT(below * below, limit);
  ASSERT_GE(at * at, limit);
  for (float value : {below, at}) {
    SetUp();
    // Main scores 10 apart and aux far above the extension distance: a
    // survivor comes first, with the score 1.4 x d / r, r = 1e26 / 10, and
    // ends the record.
    std::vector<MainEntry> entries;
    for (int p = 0; p < 5; ++p) {
      entries.push_back({static_cast<uint16_t>(0x100 + p), 1e26f * (p + 1), 10.0f * (p + 1)});
    }
    SetMain(entries);
    AddExtension(0x8000, 0, 0);
    reduced_[0] = value;
    EXPECT_EQ(Merge(), RC_OK);
    if (value == below) {
      ExpectResult({0x8000}, {2});  // the merge ends with the extension list
    } else {
      ExpectResult({0x100, 0x101, 0x102, 0x103, 0x104}, {10, 20, 30, 40, 50});
    }
  }
}

// The second stage's limit, 1.1 x the fifth main aux (550 here): a class at
// 549 is merged, one at 550 is not.  Both are far from the rest of the list on
// the first 20 dimensions, which keeps B5 at its start value.
TEST_F(MergeExtTest, SecondLimitIsElevenTenthsOfTheFifthAux) {
  struct Case {
    int16_t a, b, c;  // template values in dimensions 0, 20 and 21
    bool merged;
  };
  const Case cases[] = {
      {18, 15, 0, true},   // 324 + 225 = 549
      {21, 10, 3, false},  // 441 + 100 + 9 = 550
  };
  for (const Case& c : cases) {
    SetUp();
    SetTenEntries();  // aux 100 .. 1000, dist 10 .. 100
    AddExtension(0x8000, c.a, c.b);
    templates_[kCoarseDims + 1] = c.c;
    EXPECT_EQ(Merge(), RC_OK);
    if (c.merged) {
      // 549 x 1.4 = 768.6 goes after the seventh main entry (aux 700);
      // r = 10 converts it to 76, and the record ends after it.
      ExpectResult({0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x8000},
                   {10, 20, 30, 40, 50, 60, 70, 76});
    } else {
      ExpectResult({0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108},
                   {10, 20, 30, 40, 50, 60, 70, 80, 90});
    }
  }
}

// Where the first cut is said to be plain, the partial sort of the
// templates within the limit gives the six smallest as tracked, in order; it
// is said so whenever the distances are distinct.  Distances from a narrow
// range (many ties) and a wide one, over lists up to three lane blocks long.
TEST(FirstCut, PlainOnlyWhereThePartialSortAgrees) {
  std::mt19937 rng(5);
  const SumKernels& sums = kScalarSumKernels;
  int plain = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const int32_t count = static_cast<int32_t>(rng() % 48);
    const bool narrow = trial % 2 == 0;
    std::vector<float> d(static_cast<size_t>(count) + 16, 0.0f);
    std::vector<float> seen;
    bool distinct = true;
    for (int32_t i = 0; i < count; ++i) {
      d[i] = static_cast<float>(narrow ? rng() % 40 : rng() % 100000);
      for (float v : seen) distinct = distinct && v != d[i];
      seen.push_back(d[i]);
    }
    float best[6] = {1e25f, 1e25f, 1e25f, 1e25f, 1e25f, 1e25f};
    Candidate top[6];
    for (Candidate& t : top) t = Candidate{kEndMarker, 0.0f, INFINITY};
    for (int32_t i = 0; i < count; ++i) {
      TrackBestSix(best, d[i]);
      TrackTopSix(top, i, d[i]);
    }
    const float limit = 2.0f * best[5];
    std::vector<Candidate> list(static_cast<size_t>(count) + 1);
    const int32_t m1 = sums.gather_below(d.data(), count, limit, list.data());
    list[m1].id = kEndMarker;
    PartialSortCandidates(list.data(), m1, 6);
    const bool is_plain = IsFirstCutPlain(sums, top, d.data(), count, limit);
    if (distinct && count >= 6) {
      EXPECT_TRUE(is_plain) << "trial " << trial;
    }
    if (!is_plain) continue;
    ++plain;
    for (int k = 0; k < 6; ++k) {
      ASSERT_EQ(list[k].id, top[k].id) << "trial " << trial;
      ASSERT_EQ(list[k].dist, top[k].dist) << "trial " << trial;
    }
    ASSERT_EQ(list[6].id, kEndMarker);
  }
  EXPECT_GT(plain, 500);
}

}  // namespace
}  // namespace zishi
