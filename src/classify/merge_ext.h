// Merge of the extension classes (kinds 5 and 10) into the result record.
#ifndef ZISHI_CLASSIFY_MERGE_EXT_H
#define ZISHI_CLASSIFY_MERGE_EXT_H

#include <cstdint>

#include "classify/sums.h"
#include "model/model.h"
#include "zishi/zishi.h"

namespace zishi {

// Rewrites the result's code and distance arrays with at most five penalised
// extension candidates merged among the main ones.  Returns RC_OK, or
// RC_NO_MEMORY (result unchanged) when the work list cannot be allocated.
int32_t MergeExtensionCandidates(const Model* model, const RecogWork* work, RecogResult* result);

// True when the templates with d below limit (count of them in d), partially
// sorted to six, give exactly top (the six smallest as TrackTopSix leaves
// them): the six smallest distances are distinct, below the limit, and every
// other template is farther than all six.  Otherwise the partial sort alone
// decides the order of equal distances.
bool IsFirstCutPlain(const SumKernels& sums, const Candidate top[6], const float* d,
                     int32_t count, float limit);

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_MERGE_EXT_H
