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
// It does the work of the stages below run in this order (with the member
// tables, the collection keeps its distances in plain arrays and writes list
// entries only for those below the first pruning's limit):
//   n = CollectCoarse(model, x, options, list);            // 20-dim distances
//   TrackCoarseBest(list, n, &best);
//   n = PruneCoarse(model, list, n, CoarsePruningLimit(model->coarse_ratio[best.best], best),
//                   CoarseKeepsOf(model).first);
//   CompleteCoarse(model, x, list, n);                     // 96-dim distances
//   TrackCoarseBest(list, n, &best);
//   n = PruneCoarse(model, list, n, CoarsePruningLimit(model->fine_ratio[best.best], best),
//                   CoarseKeepsOf(model).second);
// (stopping where a stage leaves nothing), and a caller running these calls
// on the same model gets the same lists to the bit.
void CoarseSearch(const Model* model, RecogWork* work);

// The keep counts of the search: the collection stops after the whole
// cluster that brings it to collect entries; the prunings keep at most first
// and second entries.
struct CoarseKeeps {
  int32_t collect;
  int32_t first;
  int32_t second;
};
CoarseKeeps CoarseKeepsOf(const Model* model);

// The five smallest distances of a list in ascending order (repeats
// counted), in b[0..4]; b[5] the value last pushed out of them (1e25 while
// none was); best the class of the first entry that reached b[0] (the
// first entry's class when none did).
struct CoarseBest {
  float b[6];
  uint16_t best;
};

// Over the first count entries of list in order; count > 0.
void TrackCoarseBest(const Candidate* list, int32_t count, CoarseBest* best);

// The pruning limit: ratio x b[0] when that is above b[5], otherwise b[5].
float CoarsePruningLimit(float ratio, const CoarseBest& best);

// The collection: ranks the 300 clusters by the distance of their centres
// to x in dimensions 0..19 and writes, from list[0], the members of the
// nearest ones in that order, whole clusters at a time, until there are
// CoarseKeepsOf(model).collect of them; with options bit 0 set the
// horizontal bracket classes are left out, with it clear the vertical ones.
// Each entry's dist is its class mean's squared distance to x in dimensions
// 0..19 (aux is not set).  Returns their number (0 for a model of at most
// 300 classes); the end marker follows them.  list has model->classes slots
// (as RecogWork::candidates): the cluster ranking uses the last 300.
int32_t CollectCoarse(const Model* model, const float x[kReducedDim], uint8_t options,
                      Candidate* list);

// One pruning: keeps, in order, the entries of the first count whose dist
// is below limit, brings the smallest keep of them to the front in
// ascending order (PartialSortCandidates), writes the end marker after
// them and returns their number.  The slots of list after the kept ones,
// up to model->classes, serve as scratch.
int32_t PruneCoarse(const Model* model, Candidate* list, int32_t count, float limit, int32_t keep);

// The completion: adds to each of the first count entries' dist its class
// mean's squared distance to x in dimensions 20..95 (eight-lane sum) and
// copies the total to aux.
void CompleteCoarse(const Model* model, const float x[kReducedDim], Candidate* list, int32_t count);

// Builds the model's member tables (model.h) from its codes, cluster index
// and class means; leaves them out (and returns true) when the lists are
// much longer than the classes, as only a malformed tree makes them.  False
// when the block cannot be allocated.
bool BuildClusterMembers(Model* model);

// True for the classes the collection leaves out with options bit 0 set
// (horizontal brackets) and clear (vertical presentation forms), by their
// UTF-16 code or by class; the ellipsis U+2026 is both.
bool IsHorizontalBracketCode(uint16_t code);
bool IsVerticalBracketCode(uint16_t code);
bool IsHorizontalBracketClass(const Model* model, uint16_t cls);
bool IsVerticalBracketClass(const Model* model, uint16_t cls);
// The vertical presentation forms of the brackets (U+FE35..U+FE44), the
// glyphs of vertical text: a caller recognising one sets options bit 0.
bool IsVerticalPresentationForm(uint16_t code);

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_COARSE_H
