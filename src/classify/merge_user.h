// Merge of the user-trained characters into the main candidate list.
#ifndef ZISHI_CLASSIFY_MERGE_USER_H
#define ZISHI_CLASSIFY_MERGE_USER_H

#include <cstdint>

#include "model/model.h"

namespace zishi {

// Inserts at most five user characters near the glyph into the main list.
// Returns RC_OK, or RC_NO_MEMORY (list unchanged) when the work list cannot be
// allocated.
int32_t MergeUserCandidates(const Model* model, RecogWork* work);

// One insertion step of the merge: the user character (code, template
// distance u) goes before the first of positions 0..8 whose aux is above u,
// the entries from there to position 9 move one place down, and its score is
// u / r, lowered to 0.9090909 times the displaced entry's score at position 0
// or to the mean of its neighbours elsewhere when it would rank behind the
// entry it displaced, and raised to at least 1.  r is the main list's
// distance-to-score ratio.
void InsertUserCandidate(Candidate* list, uint16_t code, float u, float r);

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_MERGE_USER_H
