// Projection and coarse search (placeholder until implemented).
#include "classify/coarse.h"
namespace zishi {
void ProjectFeatures(const Model*, const float[kFeatureCount], float out[kReducedDim]) { for (int i = 0; i < kReducedDim; ++i) out[i] = 0.0f; }
void CoarseSearch(const Model*, RecogWork* work) { work->candidates[0].id = kEndMarker; work->final_count = 0; }
bool IsHorizontalBracketClass(const Model*, uint16_t) { return false; }
bool IsVerticalBracketClass(const Model*, uint16_t) { return false; }
}  // namespace zishi
