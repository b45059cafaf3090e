// Candidate list operations (placeholder until implemented).
#include "classify/candidates.h"
namespace zishi {
int32_t FilterCandidates(Candidate* list, float) { list[0].id = kEndMarker; return 0; }
void PartialSortCandidates(Candidate* list, int32_t, int32_t) { list[0].id = kEndMarker; }
void PartialSortRange(Candidate*, int32_t, int32_t, int32_t) {}
}  // namespace zishi
