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

// Worker of PartialSortCandidates on slots lo..hi; positions up to last end in
// their sorted place.
void PartialSortRange(Candidate* list, int32_t lo, int32_t hi, int32_t last);

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_CANDIDATES_H
