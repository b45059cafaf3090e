// Candidate lists: entries ended by one whose id is 0xFFFF, filtered against a
// limit and partially sorted in place.
#ifndef ZISHI_CLASSIFY_CANDIDATES_H
#define ZISHI_CLASSIFY_CANDIDATES_H

#include <cstddef>
#include <cstdint>

#include "model/model.h"

namespace zishi {

// Keeps, in order, the entries whose dist is strictly below limit (NaN never
// is), writes the end marker after them and returns their number.
int32_t FilterCandidates(Candidate* list, float limit);

// Brings the min(k, count) smallest dists of the first count entries to the
// front in ascending order and writes the end marker after them.
void PartialSortCandidates(Candidate* list, int32_t count, int32_t k);

// PartialSortCandidates, the same result, with scratch_bytes of memory at
// scratch (any alignment, not overlapping the first count + 1 slots) that it
// may overwrite: long lists of distinct distances are ranked faster with
// room for about 33 bytes per entry.
void PartialSortCandidatesWithScratch(Candidate* list, int32_t count, int32_t k, void* scratch,
                                      size_t scratch_bytes);

// The ranking's definition on slots lo..hi, written plainly: positions up to
// last end in their sorted place, equal distances in the order the swaps of
// the quick-sort give them.  The radix route gives the same bits.
void PartialSortPlain(Candidate* list, int32_t lo, int32_t hi, int32_t last);

// The two ways to the same ranking, for the benchmark and tests that compare
// them; PartialSortCandidates chooses by the list's length and keep.
enum class SortRoute {
  kPlain,  // PartialSortPlain
  kRadix,  // radix ranking of distinct best distances, else kPlain
  kShort,  // lists of at most 64 distinct distances placed by rank, else kPlain
};

// PartialSortCandidates by one route, with scratch as for
// PartialSortCandidatesWithScratch; kRadix takes kPlain when the room does
// not hold the list or the best distances are not distinct, kShort when the
// list is longer or its distances are not distinct.
void PartialSortCandidatesBy(SortRoute route, Candidate* list, int32_t count, int32_t k,
                             void* scratch, size_t scratch_bytes);

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_CANDIDATES_H
