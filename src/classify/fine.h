// Fine scoring of the coarse list by the per-class diagonal or MQDF models,
// ranking to ten, and the score offset.
#ifndef ZISHI_CLASSIFY_FINE_H
#define ZISHI_CLASSIFY_FINE_H

#include <cstdint>

#include "model/model.h"

namespace zishi {

// ProjectFeatures, CoarseSearch, then the loaded fine method's work; leaves the
// ranked list in work->candidates and the ReducedVector in work->reduced.
void ClassifyFeatures(const Model* model, RecogWork* work, const float features[kFeatureCount]);

// The loaded fine method's work on the final list that CoarseSearch left.
void ScoreCandidates(const Model* model, RecogWork* work);

// Asks for the per-class statistics the fine scoring reads (mean row,
// diagonal record or MQDF axes and weights) of the first count entries'
// classes to be brought into the cache; changes nothing else.  Nothing for
// fine method 0.
void FetchFineStatistics(const Model* model, const Candidate* list, int32_t count);

// Fine score of class c (below D) of the diagonal group.
float DiagonalDistance(const Model* model, const RecogWork* work, const Candidate* entry, int32_t c);

// Fine score of the entry's class, a being its MQDF group index; reads the
// entry's dist as its squared Euclidean distance.
float MqdfDistance(const Model* model, RecogWork* work, const Candidate* entry, int32_t a);

// out[j] = sum over i of (x_i - mean_i) * axis_j,i for the 20 axes.
void ProjectOnAxes(const float x[kReducedDim], const int16_t mean[kReducedDim],
                   const int8_t axes[kAxisCount * kReducedDim], float out[kAxisCount]);

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_FINE_H
