// Merge of the extension classes (kinds 5 and 10) into the result record.
#ifndef ZISHI_CLASSIFY_MERGE_EXT_H
#define ZISHI_CLASSIFY_MERGE_EXT_H

#include <cstdint>

#include "model/model.h"
#include "zishi/zishi.h"

namespace zishi {

// Rewrites the result's code and distance arrays with at most five penalised
// extension candidates merged among the main ones.  Returns RC_OK, or
// RC_NO_MEMORY (result unchanged) when the work list cannot be allocated.
int32_t MergeExtensionCandidates(const Model* model, const RecogWork* work, RecogResult* result);

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_MERGE_EXT_H
