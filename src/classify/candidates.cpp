// Candidate list operations: filtering against a distance limit and the
// partial quick-sort that ranks the best entries.  Both decide the order of
// equally distant classes, so their steps are fixed: the middle entry as
// pivot, the swaps as written, strict comparisons, NaN on the upper side.
#include "classify/candidates.h"

namespace zishi {
namespace {

inline void Swap(Candidate* list, int32_t a, int32_t b) {
  Candidate t = list[a];
  list[a] = list[b];
  list[b] = t;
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
  PartialSortRange(list, 0, count - 1, n - 1);
  list[n].id = kEndMarker;
}

void PartialSortRange(Candidate* list, int32_t lo, int32_t hi, int32_t last) {
  while (hi - lo >= 1) {
    int32_t mid = (lo + hi) / 2;
    if (mid != lo) Swap(list, lo, mid);
    const float pivot = list[lo].dist;
    int32_t p = lo;
    for (int32_t i = lo + 1; i <= hi; ++i) {
      // Equal and NaN dists stay on the upper side.
      if (list[i].dist < pivot) {
        ++p;
        if (p != i) Swap(list, p, i);
      }
    }
    if (p != lo) Swap(list, lo, p);
    // The lower part always, so that it ends sorted up to its last slot.
    PartialSortRange(list, lo, p - 1, last);
    if (p >= last) return;
    lo = p + 1;
  }
}

}  // namespace zishi
