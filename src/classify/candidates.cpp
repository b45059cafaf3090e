// Candidate list operations: filtering against a distance limit and the
// partial ranking of the best entries.  Both decide the order of equally
// distant classes, so the ranking is the plain quick-sort's
// (candidates_plain.cpp); the radix ranking here reaches the same bits faster
// on long lists whose best distances are distinct.
#include "classify/candidates.h"

#include <cstddef>
#include <cstring>

#include "classify/sums.h"

namespace zishi {
namespace {

// Lists of at least this length may be ranked by RankDistinct; shorter ones
// cost the quick-sort little.
constexpr int32_t kRadixRankMin = 48;

// RankDistinct counts entries in 16-bit bucket and digit counters, so it
// takes lists of at most this many entries; longer ones go to the plain
// quick-sort.  (The longest list a model gives is its class count, a few
// thousand.)
constexpr int32_t kRadixRankMax = 0xFFFF;

// RankDistinct's working room: per entry a key, two sort entries, a copy of
// the record and a mark.  PartialSortCandidates keeps room for this many
// entries on the stack (about 10 KB); longer lists need the caller's scratch.
constexpr size_t kRankBytesPerEntry = 4 + 8 + 8 + sizeof(Candidate) + 1;
constexpr int32_t kRadixRankLimit = 320;
constexpr size_t kStackRoomBytes = kRadixRankLimit * kRankBytesPerEntry + 16;

struct RankRoom {
  uint32_t* keys;
  uint64_t* a;
  uint64_t* b;
  Candidate* chosen;
  uint8_t* taken;
};

// Lays out room for count entries in the bytes at p; false when they do not
// fit.  Only the first array needs more than 4-byte alignment, and gets 8.
bool LayOutRoom(void* p, size_t bytes, int32_t count, RankRoom* room) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t at = (start + 7) & ~static_cast<uintptr_t>(7);
  const size_t n = static_cast<size_t>(count);
  if (at - start + n * kRankBytesPerEntry > bytes) return false;
  unsigned char* base = reinterpret_cast<unsigned char*>(at);
  room->a = reinterpret_cast<uint64_t*>(base);
  room->b = room->a + n;
  room->keys = reinterpret_cast<uint32_t*>(room->b + n);
  room->chosen = reinterpret_cast<Candidate*>(room->keys + n);
  room->taken = reinterpret_cast<uint8_t*>(room->chosen + n);
  return true;
}

// The bits of d as an unsigned key of the same order (d not NaN); -0 takes
// the key of +0, so that equal distances always have equal keys.
inline uint32_t OrderKey(float d) {
  if (d == 0.0f) d = 0.0f;
  uint32_t b;
  std::memcpy(&b, &d, sizeof b);
  return (b & 0x80000000u) != 0 ? ~b : (b | 0x80000000u);
}

// Sorts the m entries of e (key in the upper half, index in the lower; keys
// at most span above the smallest) by two radix passes over the top 16
// significant bits of the key range, then an insertion sort that settles
// keys sharing those bits.  tmp has room for m entries.  Returns the sorted
// array, e or tmp.
uint64_t* SortEntries(uint64_t* e, uint64_t* tmp, int32_t m, uint32_t span) {
  int shift = 32;
  while ((span >> (shift - 32)) >= 0x10000u) ++shift;
  // Counts of the two digits; neighbours count into separate halves, so
  // that runs of one digit do not wait on one counter.
  uint16_t histogram[2][2][256];
  std::memset(histogram, 0, sizeof histogram);
  int32_t i = 0;
  for (; i + 2 <= m; i += 2) {
    const uint32_t d0 = static_cast<uint32_t>(e[i] >> shift);
    const uint32_t d1 = static_cast<uint32_t>(e[i + 1] >> shift);
    ++histogram[0][0][d0 & 0xFF];
    ++histogram[1][0][(d0 >> 8) & 0xFF];
    ++histogram[0][1][d1 & 0xFF];
    ++histogram[1][1][(d1 >> 8) & 0xFF];
  }
  if (i < m) {
    const uint32_t d0 = static_cast<uint32_t>(e[i] >> shift);
    ++histogram[0][0][d0 & 0xFF];
    ++histogram[1][0][(d0 >> 8) & 0xFF];
  }
  // The start of every digit's run, for both passes in one loop.
  uint16_t start0 = 0;
  uint16_t start1 = 0;
  for (int v = 0; v < 256; ++v) {
    const uint16_t c0 = static_cast<uint16_t>(histogram[0][0][v] + histogram[0][1][v]);
    const uint16_t c1 = static_cast<uint16_t>(histogram[1][0][v] + histogram[1][1][v]);
    histogram[0][0][v] = start0;
    histogram[1][0][v] = start1;
    start0 = static_cast<uint16_t>(start0 + c0);
    start1 = static_cast<uint16_t>(start1 + c1);
  }
  uint64_t* from = e;
  uint64_t* to = tmp;
  for (int pass = 0; pass < 2; ++pass) {
    uint16_t* h = histogram[pass][0];
    const int digit_shift = shift + 8 * pass;
    for (int32_t i = 0; i < m; ++i) to[h[(from[i] >> digit_shift) & 0xFF]++] = from[i];
    uint64_t* t = from;
    from = to;
    to = t;
  }
  for (int32_t i = 1; i < m; ++i) {
    const uint64_t v = from[i];
    int32_t j = i;
    while (j > 0 && from[j - 1] > v) {
      from[j] = from[j - 1];
      --j;
    }
    from[j] = v;
  }
  return from;
}

// The quick-sort decides the order of equal distances by its swaps, but
// when the n best distances are distinct from one another and from the rest,
// its first n slots can only hold them in ascending order; the slots beyond
// the cut hold the others in no defined order.  This ranks such a list
// without comparisons to mispredict or chains of swaps through memory and
// returns true.  When n is at most a quarter of the list, only the entries
// in the lowest key buckets that hold the n + 1 smallest are sorted; the
// others go behind them.  A list with a NaN, or with equal distances among its first
// n + 1, is left untouched and false returned.
bool RankDistinct(Candidate* list, int32_t count, int32_t n, const RankRoom& room) {
  uint32_t* keys = room.keys;
  uint32_t low = 0xFFFFFFFFu;
  uint32_t high = 0;
  bool nan = false;
  for (int32_t i = 0; i < count; ++i) {
    const float d = list[i].dist;
    nan |= d != d;
    keys[i] = OrderKey(d);
    low = keys[i] < low ? keys[i] : low;
    high = keys[i] > high ? keys[i] : high;
  }
  if (nan) return false;
  const int32_t wanted = n < count ? n + 1 : n;

  // The entries to sort, and the bound below which their keys lie.
  uint64_t* a = room.a;
  uint64_t* b = room.b;
  int32_t m = 0;
  uint32_t span = high - low;
  if (wanted * 4 <= count) {
    int shift = 0;
    while ((span >> shift) >= 0x100u) ++shift;
    uint16_t buckets[256];
    std::memset(buckets, 0, sizeof buckets);
    for (int32_t i = 0; i < count; ++i) ++buckets[(keys[i] - low) >> shift];
    uint32_t last = 0;
    for (int32_t total = buckets[0]; total < wanted; total += buckets[++last]) {
    }
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t r = keys[i] - low;
      a[m] = (static_cast<uint64_t>(r) << 32) | static_cast<uint32_t>(i);
      m += (r >> shift) <= last ? 1 : 0;
    }
    // Keys of bucket `last` reach at most the bucket's end.
    const uint64_t bound = (static_cast<uint64_t>(last) + 1) << shift;
    span = static_cast<uint32_t>(bound - 1 < span ? bound - 1 : span);
  } else {
    for (int32_t i = 0; i < count; ++i) {
      a[i] = (static_cast<uint64_t>(keys[i] - low) << 32) | static_cast<uint32_t>(i);
    }
    m = count;
  }
  const uint64_t* sorted = SortEntries(a, b, m, span);
  for (int32_t j = 1; j < wanted; ++j) {
    if ((sorted[j] >> 32) == (sorted[j - 1] >> 32)) return false;
  }

  // The others go behind the sorted entries, in no particular order: moved
  // from the back without a branch on whether each one was sorted (a sorted
  // one is copied onto a slot that is written again later).
  Candidate* chosen = room.chosen;
  uint8_t* taken = room.taken;
  std::memset(taken, 0, static_cast<size_t>(count));
  for (int32_t j = 0; j < m; ++j) {
    const uint32_t i = static_cast<uint32_t>(sorted[j]);
    chosen[j] = list[i];
    taken[i] = 1;
  }
  int32_t w = count;
  for (int32_t i = count - 1; i >= 0 && w > m; --i) {
    list[w - 1] = list[i];
    w -= 1 - taken[i];
  }
  std::memcpy(list, chosen, sizeof(Candidate) * static_cast<size_t>(m));
  return true;
}

}  // namespace

int32_t FilterCandidates(Candidate* list, float limit) {
  int32_t kept = 0;
  for (int32_t r = 0; list[r].id != kEndMarker; ++r) {
    // False for a NaN dist and for a NaN limit.
    if (list[r].dist < limit) {
      list[kept] = list[r];
      ++kept;
    }
  }
  list[kept].id = kEndMarker;
  return kept;
}

namespace {

// Whether a list goes to the radix ranking.  Measured by the partial-sort
// benchmark: it pays for lists of which more than a quarter is kept (the
// cluster ranking, the first coarse keep) and for lists of a thousand
// entries or more (the extension classes); the plain quick-sort is faster on
// the rest and on short lists.
bool RadixPays(int32_t count, int32_t n) {
  return count >= kRadixRankMin && count <= kRadixRankMax && (n * 4 > count || count >= 1000);
}

// The longest list RankShort takes (when at least a quarter of it is kept,
// as the quick-sort stops early for fewer, and where the rank kernel is a
// wide one): the lists the coarse search's prunings rank are mostly of ten
// to twenty entries, all of them kept.
constexpr int32_t kShortRankMost = 64;
static_assert(kShortRankMost <= kRankMost, "rank_ascending ranks a short list at once");

// A short list of distinct distances, none of them NaN, can only come out of
// the quick-sort whole in ascending order: the entries are placed by the
// number of smaller distances each has (the rank kernel, no comparisons to
// mispredict), and true returned.  With a NaN or two equal distances
// (-0 and +0 count as equal) the list is left untouched and false returned.
bool RankShort(Candidate* list, int32_t count) {
  alignas(64) float v[kShortRankMost + 16];
  alignas(64) uint16_t order[kShortRankMost + 16];
  bool nan = false;
  for (int32_t i = 0; i < count; ++i) {
    v[i] = list[i].dist;
    nan |= v[i] != v[i];
  }
  if (nan || ActiveSumKernels().rank_ascending(v, count, order) != count) return false;
  Candidate copy[kShortRankMost];
  std::memcpy(copy, list, sizeof(Candidate) * static_cast<size_t>(count));
  for (int32_t p = 0; p < count; ++p) list[p] = copy[order[p]];
  return true;
}

// The radix ranking when it pays, has room and finds the best distances
// distinct, or the short ranking of a short list of distinct distances;
// otherwise the plain quick-sort.
void SortWithRoom(Candidate* list, int32_t count, int32_t k, void* bytes, size_t size) {
  const int32_t n = k <= count ? k : count;
  RankRoom room;
  bool ranked = false;
  if (n > 0 && count <= kShortRankMost && n * 4 >= count &&
      ActiveSumKernels().ranks_short_lists != 0) {
    ranked = count >= 2 && RankShort(list, count);
  } else if (n > 0 && RadixPays(count, n)) {
    ranked = LayOutRoom(bytes, size, count, &room) && RankDistinct(list, count, n, room);
  }
  if (!ranked) PartialSortPlain(list, 0, count - 1, n - 1);
  list[n > 0 ? n : 0].id = kEndMarker;
}

}  // namespace

void PartialSortCandidates(Candidate* list, int32_t count, int32_t k) {
  alignas(8) unsigned char room[kStackRoomBytes];
  SortWithRoom(list, count, k, room, sizeof room);
}

void PartialSortCandidatesWithScratch(Candidate* list, int32_t count, int32_t k, void* scratch,
                                      size_t scratch_bytes) {
  if (scratch_bytes < kStackRoomBytes) {
    PartialSortCandidates(list, count, k);
  } else {
    SortWithRoom(list, count, k, scratch, scratch_bytes);
  }
}

void PartialSortCandidatesBy(SortRoute route, Candidate* list, int32_t count, int32_t k,
                             void* scratch, size_t scratch_bytes) {
  const int32_t n = k <= count ? k : count;
  RankRoom room;
  bool ranked = false;
  if (n > 0 && route == SortRoute::kShort) {
    ranked = count >= 2 && count <= kShortRankMost && RankShort(list, count);
  } else if (n > 0 && route == SortRoute::kRadix) {
    ranked = count <= kRadixRankMax && LayOutRoom(scratch, scratch_bytes, count, &room) &&
             RankDistinct(list, count, n, room);
  }
  if (!ranked) PartialSortPlain(list, 0, count - 1, n - 1);
  list[n > 0 ? n : 0].id = kEndMarker;
}

}  // namespace zishi
