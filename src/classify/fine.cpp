// Fine scoring (placeholder until implemented).
#include "classify/fine.h"
#include "classify/coarse.h"
namespace zishi {
void ClassifyFeatures(const Model* model, RecogWork* work, const float features[kFeatureCount]) {
  ProjectFeatures(model, features, work->reduced);
  CoarseSearch(model, work);
  ScoreCandidates(model, work);
}
void ScoreCandidates(const Model*, RecogWork*) {}
float DiagonalDistance(const Model*, const RecogWork*, const Candidate* entry, int32_t) { return entry->dist; }
float MqdfDistance(const Model*, RecogWork*, const Candidate* entry, int32_t) { return entry->dist; }
void ProjectOnAxes(const float[kReducedDim], const int16_t[kReducedDim], const int8_t[kAxisCount * kReducedDim], float out[kAxisCount]) { for (int j = 0; j < kAxisCount; ++j) out[j] = 0.0f; }
}  // namespace zishi
