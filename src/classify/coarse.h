// Projection of the features onto the reduced space, and the coarse search
// that narrows the classes to a short list by Euclidean distance.
#ifndef ZISHI_CLASSIFY_COARSE_H
#define ZISHI_CLASSIFY_COARSE_H

#include <cstdint>

#include "model/model.h"

namespace zishi {

// out[i] = row i of the projection matrix . features (eight-lane sums).
void ProjectFeatures(const Model* model, const float features[kFeatureCount], float out[kReducedDim]);

// Clusters, collection, 20-dimension distances, two prunings, 96-dimension
// completion: leaves the final list in work->candidates and work->final_count.
void CoarseSearch(const Model* model, RecogWork* work);

// Builds the model's member tables (model.h) from its codes, cluster index
// and class means; leaves them out (and returns true) when the lists are
// much longer than the classes, as only a malformed tree makes them.  False
// when the block cannot be allocated.
bool BuildClusterMembers(Model* model);

// True for the classes the collection leaves out with options bit 0 set
// (horizontal brackets) and clear (vertical presentation forms).
bool IsHorizontalBracketClass(const Model* model, uint16_t cls);
bool IsVerticalBracketClass(const Model* model, uint16_t cls);

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_COARSE_H
