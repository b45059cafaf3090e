// Candidate list operations: filtering against a distance limit and the
// partial quick-sort that ranks the best entries.  Both decide the order of
// equally distant classes, so their steps are fixed: the middle entry as
// pivot, the swaps as written, strict comparisons, NaN on the upper side.
#include "classify/candidates.h"

#include <cstring>

namespace zishi {
namespace {

static_assert(sizeof(Candidate) == 12, "a record moves as 8 + 4 bytes");

// Swaps two records as whole 12-byte blocks, always in the same two pieces,
// so that a record stored by one swap is read back by the next one straight
// from the store buffer.
inline void Swap(Candidate* list, int32_t a, int32_t b) {
  unsigned char* pa = reinterpret_cast<unsigned char*>(list + a);
  unsigned char* pb = reinterpret_cast<unsigned char*>(list + b);
  uint64_t a0, b0;
  uint32_t a1, b1;
  std::memcpy(&a0, pa, 8);
  std::memcpy(&a1, pa + 8, 4);
  std::memcpy(&b0, pb, 8);
  std::memcpy(&b1, pb + 8, 4);
  std::memcpy(pa, &b0, 8);
  std::memcpy(pa + 8, &b1, 4);
  std::memcpy(pb, &a0, 8);
  std::memcpy(pb + 8, &a1, 4);
}

// Lists of this length range are ranked by RankDistinct first (its buffers
// live on the stack: about 11 KB); shorter ones cost the quick-sort little.
constexpr int32_t kRadixRankMin = 48;
constexpr int32_t kRadixRankLimit = 320;

// The bits of d as an unsigned key of the same order (d not NaN; -0 comes
// just before +0).
inline uint32_t OrderKey(float d) {
  uint32_t b;
  std::memcpy(&b, &d, sizeof b);
  return (b & 0x80000000u) != 0 ? ~b : (b | 0x80000000u);
}

// The quick-sort below decides the order of equal distances by its swaps, but
// when the n best distances are distinct from one another and from the rest,
// its first n slots can only hold them in ascending order; the slots beyond
// the cut hold the others in no defined order.  This ranks such a list
// without comparisons to mispredict or chains of swaps through memory and
// returns true: two radix passes over the top 16 significant bits of the
// keys, then an insertion sort that settles keys sharing those bits.  A list
// with a NaN, or with equal distances among its first n + 1, is left
// untouched and false returned.
bool RankDistinct(Candidate* list, int32_t count, int32_t n) {
  uint32_t keys[kRadixRankLimit];
  uint32_t low = 0xFFFFFFFFu;
  uint32_t high = 0;
  for (int32_t i = 0; i < count; ++i) {
    const float d = list[i].dist;
    if (d != d) return false;
    keys[i] = OrderKey(d);
    low = keys[i] < low ? keys[i] : low;
    high = keys[i] > high ? keys[i] : high;
  }
  // The top 16 significant bits of key - low (at most 16 to drop).
  int shift = 0;
  while (((high - low) >> shift) >= 0x10000u) ++shift;

  // Entries: key - low in the upper half, the index in the lower.
  uint64_t a[kRadixRankLimit];
  uint64_t b[kRadixRankLimit];
  uint16_t histogram[2][256];
  std::memset(histogram, 0, sizeof histogram);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t r = keys[i] - low;
    a[i] = (static_cast<uint64_t>(r) << 32) | static_cast<uint32_t>(i);
    const uint32_t digits = r >> shift;
    ++histogram[0][digits & 0xFF];
    ++histogram[1][(digits >> 8) & 0xFF];
  }
  uint64_t* from = a;
  uint64_t* to = b;
  for (int pass = 0; pass < 2; ++pass) {
    uint16_t* h = histogram[pass];
    const int digit_shift = 32 + shift + 8 * pass;
    uint16_t start = 0;
    for (int v = 0; v < 256; ++v) {
      const uint16_t c = h[v];
      h[v] = start;
      start = static_cast<uint16_t>(start + c);
    }
    for (int32_t i = 0; i < count; ++i) to[h[(from[i] >> digit_shift) & 0xFF]++] = from[i];
    uint64_t* t = from;
    from = to;
    to = t;
  }
  for (int32_t i = 1; i < count; ++i) {
    const uint64_t v = from[i];
    int32_t j = i;
    while (j > 0 && from[j - 1] > v) {
      from[j] = from[j - 1];
      --j;
    }
    from[j] = v;
  }

  const int32_t checked = n < count ? n + 1 : n;
  for (int32_t j = 1; j < checked; ++j) {
    const float prev = list[static_cast<uint32_t>(from[j - 1])].dist;
    const float next = list[static_cast<uint32_t>(from[j])].dist;
    if (!(prev < next)) return false;  // equal, -0 beside +0 included
  }
  Candidate copy[kRadixRankLimit];
  std::memcpy(copy, list, sizeof(Candidate) * static_cast<size_t>(count));
  for (int32_t j = 0; j < count; ++j) list[j] = copy[static_cast<uint32_t>(from[j])];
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

void PartialSortCandidates(Candidate* list, int32_t count, int32_t k) {
  int32_t n = k <= count ? k : count;
  if (n <= 0 || count < kRadixRankMin || count > kRadixRankLimit ||
      !RankDistinct(list, count, n)) {
    PartialSortRange(list, 0, count - 1, n - 1);
  }
  list[n].id = kEndMarker;
}

void PartialSortRange(Candidate* list, int32_t lo, int32_t hi, int32_t last) {
  while (hi - lo >= 1) {
    int32_t mid = (lo + hi) / 2;
    if (mid != lo) Swap(list, lo, mid);
    const float pivot = list[lo].dist;
    int32_t p = lo;
    for (int32_t i = lo + 1; i <= hi; ++i) {
      // An entry strictly below the pivot goes to p + 1 (swapped with what is
      // there, a no-op when p + 1 = i); equal and NaN dists stay on the upper
      // side.  Written without a branch on the comparison: the others are
      // swapped with themselves.
      const bool below = list[i].dist < pivot;
      const int32_t target = below ? p + 1 : i;
      Swap(list, target, i);
      p += below ? 1 : 0;
    }
    if (p != lo) Swap(list, lo, p);
    // The lower part always, so that it ends sorted up to its last slot.
    PartialSortRange(list, lo, p - 1, last);
    if (p >= last) return;
    lo = p + 1;
  }
}

}  // namespace zishi
