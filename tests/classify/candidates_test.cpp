// Filtering and partial sorting of candidate lists, including the order in
// which equal distances come out.
#include "classify/candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using zishi::Candidate;
using zishi::kEndMarker;

// A list of the given distances with ids 0, 1, 2, ..., aux = 100 + id, and
// the end marker after them.
std::vector<Candidate> ListOf(const std::vector<float>& dists) {
  std::vector<Candidate> list;
  for (size_t i = 0; i < dists.size(); ++i) {
    list.push_back(Candidate{static_cast<uint16_t>(i), 100.0f + i, dists[i]});
  }
  list.push_back(Candidate{kEndMarker, -1.0f, -1.0f});
  return list;
}

std::vector<uint16_t> Ids(const std::vector<Candidate>& list, int32_t n) {
  std::vector<uint16_t> ids;
  for (int32_t i = 0; i < n; ++i) ids.push_back(list[i].id);
  return ids;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct FilterCase {
  const char* name;
  std::vector<float> dists;
  float limit;
  std::vector<uint16_t> kept;  // ids in order
};

TEST(FilterCandidates, KeepsEntriesStrictlyBelowTheLimitInOrder) {
  const FilterCase cases[] = {
      {"empty list", {}, 10.0f, {}},
      {"limit equal to the smallest", {3.0f, 5.0f, 4.0f}, 3.0f, {}},
      {"entry at the limit dropped", {5.0f, 1.0f, 4.0f, 2.0f, 9.0f}, 4.0f, {1, 3}},
      {"all kept", {5.0f, 1.0f, 4.0f}, 6.0f, {0, 1, 2}},
      {"NaN distance dropped", {1.0f, kNaN, 2.0f}, 5.0f, {0, 2}},
      {"NaN limit drops all", {1.0f, 2.0f}, kNaN, {}},
      {"infinite limit keeps finite", {1.0f, INFINITY, 2.0f}, INFINITY, {0, 2}},
      {"negative zero below positive", {-0.0f, 0.0f, -1.0f}, 0.0f, {2}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Candidate> list = ListOf(c.dists);
    const size_t slots = list.size();
    int32_t n = zishi::FilterCandidates(list.data(), c.limit);
    ASSERT_EQ(n, static_cast<int32_t>(c.kept.size()));
    EXPECT_EQ(Ids(list, n), c.kept);
    EXPECT_EQ(list[n].id, kEndMarker);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(list[i].aux, 100.0f + c.kept[i]);  // whole records
    EXPECT_EQ(list.size(), slots);
  }
}

TEST(FilterCandidates, TouchesNothingBeyondTheEndEntry) {
  std::vector<Candidate> list = ListOf({1.0f, 2.0f});
  list.push_back(Candidate{7, 7.0f, 0.5f});  // after the end entry
  EXPECT_EQ(zishi::FilterCandidates(list.data(), 1.5f), 1);
  EXPECT_EQ(list[3].id, 7);
  EXPECT_EQ(list[3].dist, 0.5f);
}

struct SortCase {
  const char* name;
  std::vector<float> dists;
  int32_t k;
  std::vector<uint16_t> first;  // ids of the first min(k, count) slots
};

TEST(PartialSortCandidates, RanksTheBestEntries) {
  const SortCase cases[] = {
      {"count 0", {}, 5, {}},
      {"k = 0", {4.0f, 1.0f, 3.0f}, 0, {}},
      {"5 3 9 1 7, k = 2", {5.0f, 3.0f, 9.0f, 1.0f, 7.0f}, 2, {3, 1}},
      {"k above count sorts all", {5.0f, 3.0f, 9.0f, 1.0f, 7.0f}, 9, {3, 1, 0, 4, 2}},
      {"k = count", {2.0f, 1.0f}, 2, {1, 0}},
      {"equal A B C", {1.0f, 1.0f, 1.0f}, 3, {1, 0, 2}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Candidate> list = ListOf(c.dists);
    const int32_t count = static_cast<int32_t>(c.dists.size());
    zishi::PartialSortCandidates(list.data(), count, c.k);
    const int32_t n = std::min(c.k, count);
    EXPECT_EQ(Ids(list, n), c.first);
    EXPECT_EQ(list[n].id, kEndMarker);
  }
}

// Ranking 300 clusters to 299: all in order, the farthest loses its id.
TEST(PartialSortCandidates, OneLessThanCountLeavesAllInOrder) {
  std::mt19937 rng(3);
  std::vector<float> dists(300);
  for (float& d : dists) d = static_cast<float>(rng() % 100000);
  std::vector<Candidate> list = ListOf(dists);
  zishi::PartialSortCandidates(list.data(), 300, 299);
  for (int i = 1; i < 300; ++i) EXPECT_LE(list[i - 1].dist, list[i].dist) << i;
  EXPECT_EQ(list[299].id, kEndMarker);
  EXPECT_EQ(list[299].dist, *std::max_element(dists.begin(), dists.end()));
}

// Against std::sort on the distances: the first n are the n smallest in order
// and the whole range is a permutation of the input.
TEST(PartialSortCandidates, FirstEntriesAreTheSmallestInOrder) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t count = static_cast<int32_t>(rng() % 60);
    const int32_t k = static_cast<int32_t>(rng() % 70);
    std::vector<float> dists(count);
    for (float& d : dists) d = static_cast<float>(rng() % 12);  // many ties
    std::vector<Candidate> list = ListOf(dists);
    zishi::PartialSortCandidates(list.data(), count, k);
    std::vector<float> sorted = dists;
    std::sort(sorted.begin(), sorted.end());
    const int32_t n = std::min(k, count);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(list[i].dist, sorted[i]);
    std::vector<int> seen(count, 0);
    for (int32_t i = 0; i < count; ++i) {
      if (i == n) continue;  // lost its id to the end marker
      ASSERT_LT(list[i].id, count);
      ++seen[list[i].id];
    }
    for (int32_t i = 0; i < count; ++i) ASSERT_LE(seen[i], 1);
  }
}

// The quick-sort exactly as the ranking is defined, written out plainly.
void PlainSortRange(std::vector<Candidate>& l, int lo, int hi, int last) {
  while (hi - lo >= 1) {
    int mid = (lo + hi) / 2;
    if (mid != lo) std::swap(l[lo], l[mid]);
    float pivot = l[lo].dist;
    int p = lo;
    for (int i = lo + 1; i <= hi; ++i) {
      if (l[i].dist < pivot) {
        ++p;
        if (p != i) std::swap(l[p], l[i]);
      }
    }
    if (p != lo) std::swap(l[lo], l[p]);
    PlainSortRange(l, lo, p - 1, last);
    if (p >= last) return;
    lo = p + 1;
  }
}

// Long lists with distinct distances take a faster way to the same ranking;
// lists with equal distances (among the best or at the cut), NaNs, or signed
// zeros must come out exactly as the quick-sort leaves them.
TEST(PartialSortCandidates, SameRankingForEveryKindOfList) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 3000; ++trial) {
    const int32_t count = static_cast<int32_t>(rng() % 400);
    const int32_t k = static_cast<int32_t>(rng() % 3 == 0 ? count - 1 : rng() % 320);
    const int kind = trial % 5;
    std::vector<float> dists(count);
    for (float& d : dists) {
      switch (kind) {
        case 0:  // distinct almost surely
          d = std::ldexp(static_cast<float>(rng() % 1000000 + 1), static_cast<int>(rng() % 20));
          break;
        case 1:  // a few ties
          d = static_cast<float>(rng() % 2000);
          break;
        case 2:  // signed zeros and infinities among them
          d = rng() % 7 == 0 ? (rng() % 2 ? -0.0f : 0.0f)
                             : rng() % 11 == 0 ? INFINITY : static_cast<float>(rng() % 100000);
          break;
        case 3:  // a NaN now and then, negatives
          d = rng() % 50 == 0 ? kNaN : static_cast<float>(static_cast<int>(rng() % 200001) - 100000);
          break;
        default:  // narrow range: keys that share their top bits
          d = 1000.0f + static_cast<float>(rng() % 1000000) * 1e-6f;
          break;
      }
    }
    std::vector<Candidate> got = ListOf(dists);
    std::vector<Candidate> want = got;
    const int32_t kk = k < 0 ? 0 : k;
    zishi::PartialSortCandidates(got.data(), count, kk);
    const int32_t n = std::min(kk, count);
    PlainSortRange(want, 0, count - 1, n - 1);
    ASSERT_EQ(got[n].id, kEndMarker);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(got[i].id, want[i].id) << "trial " << trial << " slot " << i;
      ASSERT_EQ(std::memcmp(&got[i].dist, &want[i].dist, sizeof(float)), 0);
      ASSERT_EQ(got[i].aux, want[i].aux);
    }
  }
}

// With scratch, lists far longer than the room on the stack take the faster
// way too, to the same ranking; scratch too small changes nothing either.
// Each route on its own, the plain one in the library included, gives that
// ranking as well.
TEST(PartialSortCandidates, WithScratchSameRanking) {
  using zishi::SortRoute;
  std::mt19937 rng(23);
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t count = static_cast<int32_t>(trial % 4 == 3 ? rng() % 70 : rng() % 1600);
    const int32_t k = trial % 3 == 0 ? 300 : static_cast<int32_t>(rng() % 1700);
    std::vector<float> dists(count);
    for (float& d : dists) {
      d = trial % 4 == 1 ? static_cast<float>(rng() % 5000)  // ties
                         : static_cast<float>(rng() % 100000000) * 0.5f;
    }
    if (trial % 9 == 0 && count > 0) dists[rng() % count] = kNaN;
    std::vector<Candidate> want = ListOf(dists);
    const int32_t n = std::min(k, count);
    PlainSortRange(want, 0, count - 1, n - 1);
    const size_t bytes = trial % 5 == 0 ? 100 : 40 * static_cast<size_t>(count) + 64;
    std::vector<unsigned char> scratch(bytes + 3);
    // -1: the entry point that chooses; then each route.
    for (int way : {-1, static_cast<int>(SortRoute::kPlain), static_cast<int>(SortRoute::kRadix),
                    static_cast<int>(SortRoute::kShort)}) {
      std::vector<Candidate> got = ListOf(dists);
      if (way < 0) {
        zishi::PartialSortCandidatesWithScratch(got.data(), count, k, scratch.data() + 3, bytes);
      } else {
        zishi::PartialSortCandidatesBy(static_cast<SortRoute>(way), got.data(), count, k,
                                       scratch.data() + 3, bytes);
      }
      ASSERT_EQ(got[n].id, kEndMarker);
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(got[i].id, want[i].id) << "way " << way << ", trial " << trial << " slot " << i;
        ASSERT_EQ(std::memcmp(&got[i].dist, &want[i].dist, sizeof(float)), 0);
      }
    }
  }
}

// The radix ranking counts in 16 bits: a list longer than 65,535 entries
// takes another route to the same ranking, whether all of it is ranked or
// only the best, and whether its distances spread or crowd together.
TEST(PartialSortCandidates, ListsPastTheRadixBoundRankTheSame) {
  struct Case {
    int32_t count;
    int32_t k;
    float step;  // between neighbouring distances
  };
  const Case cases[] = {{65535, 65534, 1.0f}, {65536, 65535, 1.0f}, {70000, 69999, 1.0f},
                        {70000, 300, 1.0f},   {70000, 300, 1e-3f}};
  for (const Case& c : cases) {
    std::vector<float> dists(c.count);
    std::mt19937 rng(static_cast<uint32_t>(c.count));
    // A few far values, so that crowded distances share their top bits.
    for (int32_t i = 0; i < c.count; ++i) dists[i] = 1000.0f + c.step * static_cast<float>(i);
    dists[0] = 1e9f;
    std::shuffle(dists.begin(), dists.end(), rng);
    std::vector<Candidate> got = ListOf(dists);
    std::vector<Candidate> want = got;
    std::vector<unsigned char> scratch(40 * static_cast<size_t>(c.count) + 64);
    zishi::PartialSortCandidatesWithScratch(got.data(), c.count, c.k, scratch.data(),
                                            scratch.size());
    PlainSortRange(want, 0, c.count - 1, c.k - 1);
    for (int32_t i = 0; i < c.k; ++i) {
      ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(Candidate)), 0)
          << c.count << " entries, k " << c.k << ", slot " << i;
    }
    EXPECT_EQ(got[c.k].id, kEndMarker);
  }
}

// Nothing is below a NaN pivot, so a NaN chosen as pivot keeps its place
// ahead of numbers: NaN 3 NaN 1 2 with k = 3 gives NaN (id 2), NaN (id 0), 1.
TEST(PartialSortCandidates, NaNPivotKeepsItsPlace) {
  std::vector<Candidate> list = ListOf({kNaN, 3.0f, kNaN, 1.0f, 2.0f});
  zishi::PartialSortCandidates(list.data(), 5, 3);
  EXPECT_EQ(Ids(list, 3), (std::vector<uint16_t>{2, 0, 3}));
  // A NaN never moves below a number that is the pivot.
  list = ListOf({kNaN, 2.0f, 1.0f});
  zishi::PartialSortCandidates(list.data(), 3, 3);
  EXPECT_EQ(Ids(list, 3), (std::vector<uint16_t>{2, 1, 0}));
}

// The exact order of ties, worked through the steps by hand for A0 B0 C1 D0
// E1 and k = 5: the middle entry C is swapped to the front (C B A D E) as
// pivot 1; B, A, D are below it and stay; C is swapped with D (D B A C E).
// In 0..2 the middle B becomes pivot (B D A), nothing is below it, and D, A
// stay in place: B D A C E.
TEST(PartialSortCandidates, TieOrderFollowsTheSwaps) {
  std::vector<Candidate> list = ListOf({0.0f, 0.0f, 1.0f, 0.0f, 1.0f});
  zishi::PartialSortCandidates(list.data(), 5, 5);
  EXPECT_EQ(Ids(list, 5), (std::vector<uint16_t>{1, 3, 0, 2, 4}));
}

}  // namespace
