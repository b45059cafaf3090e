// The partial quick-sort of candidate lists written out plainly: the
// definition of the ranking that every faster route in candidates.cpp must
// reproduce bit for bit, and the route short lists take.  The middle entry is
// the pivot; entries strictly below it move to the front by swaps in order;
// equal and NaN distances stay on the upper side.
#include "classify/candidates.h"

namespace zishi {

void PartialSortPlain(Candidate* list, int32_t lo, int32_t hi, int32_t last) {
  while (hi - lo >= 1) {
    const int32_t mid = (lo + hi) / 2;
    if (mid != lo) {
      const Candidate t = list[lo];
      list[lo] = list[mid];
      list[mid] = t;
    }
    const float pivot = list[lo].dist;
    int32_t p = lo;
    for (int32_t i = lo + 1; i <= hi; ++i) {
      if (list[i].dist < pivot) {
        ++p;
        if (p != i) {
          const Candidate t = list[p];
          list[p] = list[i];
          list[i] = t;
        }
      }
    }
    if (p != lo) {
      const Candidate t = list[lo];
      list[lo] = list[p];
      list[p] = t;
    }
    // The lower part always, so that it ends sorted up to its last slot.
    PartialSortPlain(list, lo, p - 1, last);
    if (p >= last) return;
    lo = p + 1;
  }
}

}  // namespace zishi
