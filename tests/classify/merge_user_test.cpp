// User character merge: pruning against the fifth model candidate, the cut to
// five, the whole-number adjustment, insertion with the order fix and floor.
#include "classify/merge_user.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/heap.h"
#include "zishi/zishi.h"

namespace zishi {
namespace {

constexpr int kSlots = 16;
constexpr uint16_t kStaleId = 0x1234;

struct MainEntry {
  uint16_t id;
  float aux;
  float dist;
};

// A model with hand-made user templates and a main list in the candidate
// array.  The glyph's reduced vector is all zeros, so a user template whose
// only non-zero value is v has the distance v * v.
class MergeUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeapFailAfter(0, false);
    model_ = Model{};
    model_.classes = kSlots;
    model_.reduced_dim = kReducedDim;
    work_ = RecogWork{};
    reduced_.assign(kReducedDim, 0.0f);
    work_.reduced = reduced_.data();
    candidates_.assign(kSlots, Candidate{kStaleId, -1.0f, -1.0f});
    work_.candidates = candidates_.data();
  }

  void TearDown() override { HeapFailAfter(0, false); }

  // User character i has the code `code` and lies at distance v * v.
  void AddUser(uint16_t code, int16_t v) {
    int i = model_.user_count++;
    model_.user_codes[i] = code;
    templates_.resize(static_cast<size_t>(model_.user_count) * kReducedDim, 0);
    templates_[static_cast<size_t>(i) * kReducedDim] = v;
    model_.user_templates = templates_.data();
  }

  void SetMain(const std::vector<MainEntry>& entries) {
    for (size_t p = 0; p < entries.size(); ++p) {
      candidates_[p] = Candidate{entries[p].id, entries[p].aux, entries[p].dist};
    }
    candidates_[entries.size()].id = kEndMarker;
  }

  // Ten model entries 0x100 + p, aux 1000 (p + 1), dist 10 + p.
  void SetTenEntries() {
    std::vector<MainEntry> entries;
    for (int p = 0; p < 10; ++p) {
      entries.push_back({static_cast<uint16_t>(0x100 + p), 1000.0f * (p + 1), 10.0f + p});
    }
    SetMain(entries);
  }

  int32_t Merge() { return MergeUserCandidates(&model_, &work_); }

  Model model_;
  RecogWork work_;
  std::vector<float> reduced_;
  std::vector<int16_t> templates_;
  std::vector<Candidate> candidates_;
};

void ExpectEntry(const Candidate& c, uint16_t id, float aux, float dist, const char* what) {
  EXPECT_EQ(c.id, id) << what;
  EXPECT_EQ(c.aux, aux) << what;
  EXPECT_EQ(std::memcmp(&c.dist, &dist, sizeof dist), 0) << what << ": " << c.dist << " vs " << dist;
}

TEST_F(MergeUserTest, NoUserFileDoesNothing) {
  SetTenEntries();
  std::vector<Candidate> before = candidates_;
  HeapFailAfter(1, true);  // not even an allocation is attempted
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(std::memcmp(before.data(), candidates_.data(), kSlots * sizeof(Candidate)), 0);
}

TEST_F(MergeUserTest, WorkListFailureLeavesListUnchanged) {
  SetMain({{0x100, 100, 10}, {0x101, 200, 11}, {0x102, 300, 12}});
  AddUser(0x9000, 1);
  std::vector<Candidate> before = candidates_;
  long blocks = HeapBlocksInUse();
  HeapFailAfter(1, false);
  EXPECT_EQ(Merge(), RC_NO_MEMORY);
  EXPECT_EQ(std::memcmp(before.data(), candidates_.data(), kSlots * sizeof(Candidate)), 0);
  EXPECT_EQ(HeapBlocksInUse(), blocks);
  // The next run allocates again and inserts.
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(candidates_[0].id, 0x9000);
}

TEST_F(MergeUserTest, InsertsAtPositionZeroWithScaledScore) {
  // r = 100 / 20 = 5; u = 81 gives 16.2, below the displaced entry's 20.
  SetMain({{0x100, 100, 20}, {0x101, 200, 30}, {0x102, 300, 40}, {0x103, 400, 50},
           {0x104, 500, 60}});
  AddUser(0x9000, 9);
  long blocks = HeapBlocksInUse();
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(HeapBlocksInUse(), blocks);
  ExpectEntry(candidates_[0], 0x9000, 81, 81.0f / (100.0f / 20.0f), "user");
  ExpectEntry(candidates_[1], 0x100, 100, 20, "former first");
  ExpectEntry(candidates_[5], 0x104, 500, 60, "former fifth");
  EXPECT_EQ(candidates_[6].id, kEndMarker);  // the list grew by one
  EXPECT_EQ(candidates_[7].id, kStaleId);
}

TEST_F(MergeUserTest, ScoreBelowOneIsFloored) {
  SetMain({{0x100, 100, 20}, {0x101, 200, 30}});
  AddUser(0x9000, 0);  // exactly the glyph: u = 0
  EXPECT_EQ(Merge(), RC_OK);
  ExpectEntry(candidates_[0], 0x9000, 0, 1.0f, "floored");
}

TEST_F(MergeUserTest, FirstPlaceFactorThenFloor) {
  // d0 = -7 gains 5 (the adjustment is at most 5): -2.  r = 100 / -2, so u / r
  // is above -2 and the new score becomes -2 x 0.9090909, then the floor 1.0.
  SetMain({{0x100, 100, -7}, {0x101, 200, 30}});
  AddUser(0x9000, 5);
  EXPECT_EQ(Merge(), RC_OK);
  ExpectEntry(candidates_[0], 0x9000, 25, 1.0f, "user");
  ExpectEntry(candidates_[1], 0x100, 100, -2, "displaced");
  ExpectEntry(candidates_[2], 0x101, 200, 35, "second");
}

// The insertion step with a ratio from outside.  Within a whole merge a
// first-place user score above the displaced one needs a negative main score,
// and the floor then hides the factor; with r chosen freely it shows.  A score
// equal to the displaced one stays; one step above it takes 0.9090909 times
// the displaced score, floored at 1.
TEST(InsertUserCandidate, FirstPlaceFactorAtItsBoundary) {
  struct Case {
    const char* what;
    float u;
    float r;
    float next;  // the displaced first entry's score
    float score;
  };
  const float above = std::nextafter(20.0f, 100.0f);
  const Case cases[] = {
      {"equal to the displaced score", 20.0f, 1.0f, 20.0f, 20.0f},
      {"one step above", above, 1.0f, 20.0f, 20.0f * 0.9090909f},
      {"far above", 90.0f, 0.5f, 20.0f, 20.0f * 0.9090909f},
      {"below", 10.0f, 1.0f, 20.0f, 10.0f},
      {"factor then floor", 4.0f, 1.0f, 1.05f, 1.0f},
      {"factor above the floor", 4.0f, 1.0f, 2.0f, 2.0f * 0.9090909f},
  };
  for (const Case& c : cases) {
    std::vector<Candidate> list(6, Candidate{kStaleId, -1.0f, -1.0f});
    list[0] = Candidate{0x100, 100.0f, c.next};
    list[1] = Candidate{0x101, 200.0f, 30.0f};
    list[2].id = kEndMarker;
    InsertUserCandidate(list.data(), 0x9000, c.u, c.r);
    ExpectEntry(list[0], 0x9000, c.u, c.score, c.what);
    ExpectEntry(list[1], 0x100, 100.0f, c.next, c.what);
    ExpectEntry(list[2], 0x101, 200.0f, 30.0f, c.what);
    EXPECT_EQ(list[3].id, kEndMarker) << c.what;
  }
}

TEST_F(MergeUserTest, LaterPositionTakesMeanOfNeighbours) {
  // r = 100 / 10 = 10; u = 144 belongs after the first entry, and 14.4 is above
  // the displaced entry's 12: the score becomes (10 + 12) x 0.5.
  SetMain({{0x100, 100, 10}, {0x101, 200, 12}, {0x102, 300, 13}});
  AddUser(0x9000, 12);
  EXPECT_EQ(Merge(), RC_OK);
  ExpectEntry(candidates_[0], 0x100, 100, 10, "first");
  ExpectEntry(candidates_[1], 0x9000, 144, 11, "user");
  ExpectEntry(candidates_[2], 0x101, 200, 12, "displaced");
  ExpectEntry(candidates_[3], 0x102, 300, 13, "third");
  EXPECT_EQ(candidates_[4].id, kEndMarker);

  // u = 121 gives 12.1, still above 12.
  SetUp();
  SetMain({{0x100, 100, 10}, {0x101, 200, 12}, {0x102, 300, 13}});
  AddUser(0x9000, 11);
  EXPECT_EQ(Merge(), RC_OK);
  ExpectEntry(candidates_[1], 0x9000, 121, 11, "u 121");
}

TEST_F(MergeUserTest, NotInsertedWithoutAFartherModelCandidate) {
  // aux is not in rank order: the limit is 1.2 x 45 = 54, u = 49 is within it,
  // but no entry among the first nine has aux above 49.
  SetMain({{0x100, 10, 10}, {0x101, 20, 11}, {0x102, 30, 12}, {0x103, 40, 13},
           {0x104, 45, 14}, {0x105, 10, 15}});
  AddUser(0x9000, 7);
  std::vector<Candidate> before = candidates_;
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(std::memcmp(before.data(), candidates_.data(), kSlots * sizeof(Candidate)), 0);
}

TEST_F(MergeUserTest, SearchCoversPositionsZeroToEight) {
  // Only position 9 has an aux above u: the candidate is not inserted.
  std::vector<MainEntry> entries;
  for (int p = 0; p < 10; ++p) entries.push_back({static_cast<uint16_t>(0x100 + p), 10, 10.0f + p});
  entries[4].aux = 100;  // limit 120
  entries[9].aux = 1000;
  SetMain(entries);
  AddUser(0x9000, 10);  // u = 100, not below entry 4's aux
  std::vector<Candidate> before = candidates_;
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(std::memcmp(before.data(), candidates_.data(), kSlots * sizeof(Candidate)), 0);

  // Entry 8 qualifies: inserted there.
  entries[8].aux = 1000;
  SetMain(entries);
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(candidates_[8].id, 0x9000);
  EXPECT_EQ(candidates_[9].id, 0x108);
  EXPECT_EQ(candidates_[10].id, 0x109);
}

TEST_F(MergeUserTest, EmptyMainListStaysEmpty) {
  SetMain({});
  AddUser(0x9000, 0);
  long blocks = HeapBlocksInUse();
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(candidates_[0].id, kEndMarker);
  EXPECT_EQ(candidates_[1].id, kStaleId);
  EXPECT_EQ(HeapBlocksInUse(), blocks);
}

TEST_F(MergeUserTest, UserAtTheLimitIsDropped) {
  ASSERT_EQ(1.2f * 30.0f, 36.0f);  // the limit of an entry 4 with aux 30
  SetMain({{0x100, 100, 10}, {0x101, 100, 11}, {0x102, 100, 12}, {0x103, 100, 13},
           {0x104, 30, 14}});
  AddUser(0x9000, 6);  // u = 36: at the limit
  std::vector<Candidate> before = candidates_;
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(std::memcmp(before.data(), candidates_.data(), kSlots * sizeof(Candidate)), 0);

  AddUser(0x9001, 5);  // u = 25: within it
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(candidates_[0].id, 0x9001);
  EXPECT_EQ(candidates_[1].id, 0x100);
}

TEST_F(MergeUserTest, ShortListTakesLimitFromItsLastEntry) {
  // Three entries: the limit is 1.2 x 30 = 36 from position 2; the stale slot
  // 4 (aux -1) would drop every user character.
  SetMain({{0x100, 100, 10}, {0x101, 100, 11}, {0x102, 30, 12}});
  AddUser(0x9000, 6);  // u = 36: dropped
  AddUser(0x9001, 5);  // u = 25: inserted
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(candidates_[0].id, 0x9001);
  EXPECT_EQ(candidates_[1].id, 0x100);
  EXPECT_EQ(candidates_[4].id, kEndMarker);
}

TEST_F(MergeUserTest, SevenWithinLimitFiveInserted) {
  std::vector<MainEntry> entries;
  for (int p = 0; p < 10; ++p) {
    entries.push_back({static_cast<uint16_t>(0x100 + p), 10000.0f * (p + 1), 10.0f + p});
  }
  SetMain(entries);  // limit 1.2 x 50000
  // Index order differs from distance order: 7, 3, 6, 1, 5, 2, 4.
  const int16_t values[] = {70, 30, 60, 10, 50, 20, 40};
  for (int i = 0; i < 7; ++i) AddUser(static_cast<uint16_t>(0x9000 + values[i]), values[i]);
  EXPECT_EQ(Merge(), RC_OK);
  // The five nearest, each once and nearest first, before the first model
  // entry (aux 10000 exceeds every u).
  const uint16_t expected[] = {0x900A, 0x9014, 0x901E, 0x9028, 0x9032};
  for (int p = 0; p < 5; ++p) {
    EXPECT_EQ(candidates_[p].id, expected[p]) << p;
    EXPECT_EQ(candidates_[p].aux, static_cast<float>((p + 1) * 10 * (p + 1) * 10)) << p;
  }
  // Model entries follow; each insertion moved position 9 to position 10,
  // which now holds model entry 5, and nothing beyond position 10 is written.
  for (int p = 5; p <= 10; ++p) EXPECT_EQ(candidates_[p].id, 0x100 + p - 5) << p;
  EXPECT_EQ(candidates_[11].id, kStaleId);
}

TEST_F(MergeUserTest, UserScoresOnTheMainScale) {
  // r = 1000 / 10 = 100.  u = 100 -> 1.0; u = 400 -> 4.0, which is below the
  // displaced entry's 10 and stays.
  SetTenEntries();
  AddUser(0x9001, 20);
  AddUser(0x9000, 10);
  EXPECT_EQ(Merge(), RC_OK);
  ExpectEntry(candidates_[0], 0x9000, 100, 1.0f, "first user");
  ExpectEntry(candidates_[1], 0x9001, 400, 4.0f, "second user");
  ExpectEntry(candidates_[2], 0x100, 1000, 10, "first model entry");
}

// The whole-number adjustment by the top score d0: the gain a.
struct AdjustCase {
  float d0;
  float gain;
};

const AdjustCase kAdjustCases[] = {
    {3.6f, 1.0f}, {5.0f, 0.0f}, {7.5f, 0.0f}, {4.99f, 0.0f}, {0.0f, 5.0f},
    {0.5f, 4.0f}, {-3.0f, 5.0f},  // 5 - d0 = 8, kept at 5
};

TEST_F(MergeUserTest, AdjustmentReachesPositionsZeroToNine) {
  // Eleven entries, all with aux 8: u = 9 is within the limit 9.6 but is not
  // inserted, so the adjusted list shows as it is.
  for (const AdjustCase& c : kAdjustCases) {
    SetUp();
    std::vector<MainEntry> entries;
    for (int p = 0; p < 11; ++p) {
      entries.push_back({static_cast<uint16_t>(0x100 + p), 8, c.d0 + static_cast<float>(p)});
    }
    SetMain(entries);
    AddUser(0x9000, 3);
    EXPECT_EQ(Merge(), RC_OK);
    for (int p = 0; p < 10; ++p) {
      ExpectEntry(candidates_[p], static_cast<uint16_t>(0x100 + p), 8,
                  c.d0 + static_cast<float>(p) + c.gain, "adjusted");
    }
    ExpectEntry(candidates_[10], 0x10A, 8, c.d0 + 10.0f, "eleventh, not adjusted");
    EXPECT_EQ(candidates_[11].id, kEndMarker);
  }
}

TEST_F(MergeUserTest, RatioTakenAfterAdjustment) {
  for (const AdjustCase& c : kAdjustCases) {
    SetUp();
    std::vector<MainEntry> entries;
    for (int p = 0; p < 10; ++p) {
      entries.push_back({static_cast<uint16_t>(0x100 + p), 1000, c.d0 + static_cast<float>(p)});
    }
    entries[0].aux = 10;  // u = 9 is inserted at position 0
    SetMain(entries);
    AddUser(0x9000, 3);
    EXPECT_EQ(Merge(), RC_OK);
    float d0 = c.d0 + c.gain;
    float score = 9.0f / (10.0f / d0);
    if (score < 1.0f) score = 1.0f;
    ExpectEntry(candidates_[0], 0x9000, 9, score, "user");
    ExpectEntry(candidates_[1], 0x100, 10, d0, "displaced");
    EXPECT_EQ(candidates_[11].id, kStaleId);
  }
}

TEST_F(MergeUserTest, NoAdjustmentWithoutUserWithinLimit) {
  SetMain({{0x100, 10, 3.6f}, {0x101, 10, 4.0f}});
  AddUser(0x9000, 100);
  std::vector<Candidate> before = candidates_;
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(std::memcmp(before.data(), candidates_.data(), kSlots * sizeof(Candidate)), 0);
}

TEST_F(MergeUserTest, NaNTopScoreGainsNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SetMain({{0x100, 100, nan}, {0x101, 200, 12}});
  AddUser(0x9000, 5);
  EXPECT_EQ(Merge(), RC_OK);
  EXPECT_EQ(candidates_[0].id, 0x9000);
  EXPECT_EQ(candidates_[2].dist, 12.0f);
}

}  // namespace
}  // namespace zishi
