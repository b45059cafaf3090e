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

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_MERGE_USER_H
