// The extension search through the leaves of the extension templates
// (model/ext_leaves.h): the seven nearest templates on the first kCoarseDims
// dimensions, each distance the in-order sum of the full search, leaving out
// every leaf whose templates are all farther than the sixth nearest found.
// One table of kernels per SIMD level; where the six nearest are distinct
// and apart from the rest, every level finds the six of the scalar reference
// in leaf_search.cpp, to the bit (which farther leaves each level reads may
// differ).
#ifndef ZISHI_CLASSIFY_LEAF_SEARCH_H
#define ZISHI_CLASSIFY_LEAF_SEARCH_H

#include <cstdint>

#include "classify/best_six.h"
#include "model/ext_leaves.h"
#include "model/model.h"
#include "platform/cpu.h"

namespace zishi {

constexpr int kNearestKept = kBestSix + 1;

// The dimensions after which a leaf's partial sums are compared with the
// sixth distance: every kLeafCheckStep of them, before the last.
constexpr int kLeafCheckStep = 4;

// The seven smallest distances seen with their templates, ascending (an
// equal distance after the ones before it), as TrackTopSix keeps six.
inline void TrackNearest(Candidate nearest[kNearestKept], uint16_t id, float d) {
  if (!(d < nearest[kNearestKept - 1].dist)) return;
  int p = kNearestKept - 1;
  while (p > 0 && d < nearest[p - 1].dist) {
    nearest[p] = nearest[p - 1];
    --p;
  }
  nearest[p].id = id;
  nearest[p].dist = d;
}

// The lanes of mask, lowest first, through TrackNearest (those holding a
// template): d the lanes' distances, ids their templates.
inline void TrackLanes(const float* d, const uint16_t* ids, uint32_t mask,
                       Candidate nearest[kNearestKept]) {
  while (mask != 0) {
    const int32_t l = __builtin_ctz(mask);
    if (ids[l] != kEndMarker) TrackNearest(nearest, ids[l], d[l]);
    mask &= mask - 1;
  }
}

// The leaf of the smallest of n lane values (the lowest leaf among equal
// values, 0 when all are NaN): the end of a search for the nearest centre
// that kept each lane's smallest value and its leaf.
inline int32_t LowestOfLanes(const float* value, const int32_t* leaf, int32_t n) {
  int32_t first = 0;
  float smallest = __builtin_inff();
  for (int32_t l = 0; l < n; ++l) {
    if (value[l] < smallest || (value[l] == smallest && leaf[l] < first)) {
      smallest = value[l];
      first = leaf[l];
    }
  }
  return first;
}

// Lists the leaves but first, in order; returns their number.
inline int32_t ListOtherLeaves(int32_t leaves, int32_t first, uint16_t* list) {
  int32_t n = 0;
  for (int32_t k = 0; k < leaves; ++k) {
    list[n] = static_cast<uint16_t>(k);
    n += k != first ? 1 : 0;
  }
  return n;
}

// The search in rounds that the SIMD levels share: the leaf of the nearest
// centre first, on its own (its distances give the limit), then the others
// in rounds: each round adds the next dimensions to the partial sums of the
// leaves still in the list, without a branch on the data, and keeps in the
// list (with their partial sums) the leaves with a lane not above the sixth
// distance; the last round completes the sums and tracks them.  A leaf
// dropped has all its templates farther than a sixth distance, so farther
// than the final one, as the reference requires.  The first round takes 8
// dimensions: after 4, too few leaves can be dropped to pay for the round.
// Level provides, compiled for its processor:
//   NearestCentre(x, leaves): NearestLeafCentre's leaf (any of equal sums);
//   Keep(j, x, leaves, partial, list, n, limit): the round from dimension j
//     (0, 8 or 12) up to the next round's, returning the leaves kept;
//   Complete(from, x, leaves, partial, list, n, nearest): the sums of the n
//     leaves of list from dimension from (partial holding those before, read
//     only when from > 0) completed and tracked.
template <class Level>
int32_t SearchInRounds(const float* x, const ExtensionLeaves& leaves, float* partial,
                       uint16_t* list, Candidate nearest[kNearestKept]) {
  static_assert(kLeafCheckStep == 4 && kCoarseDims == 20, "rounds of 8, 4 and 4, then the last 4");
  const int32_t first = Level::NearestCentre(x, leaves);
  list[0] = static_cast<uint16_t>(first);
  Level::Complete(0, x, leaves, partial, list, 1, nearest);
  int32_t lines = kCoarseDims;
  int32_t n = ListOtherLeaves(leaves.leaves, first, list);
  const float sixth = nearest[kBestSix - 1].dist;
  lines += n * 8;
  n = Level::Keep(0, x, leaves, partial, list, n, sixth);
  for (int32_t j = 8; j < 16; j += kLeafCheckStep) {
    lines += n * kLeafCheckStep;
    n = Level::Keep(j, x, leaves, partial, list, n, sixth);
  }
  lines += n * kLeafCheckStep;
  Level::Complete(16, x, leaves, partial, list, n, nearest);
  return lines;
}

struct LeafKernels {
  // The seven nearest (TrackNearest, from nearest as given) of a set of the
  // templates that holds every template not above the sixth
  // distance of the final nearest: each lane's sum of (x[j] - t[j])^2 added
  // in order over j < kCoarseDims; a leaf may be left out only when, after
  // a multiple of kLeafCheckStep dimensions, every lane's partial sum is
  // above the sixth distance of nearest at that time (NaN never is; the
  // reference checks after every kLeafCheckStep).  Which of the farther
  // templates the set holds, and the order of equal distances, may differ
  // between levels; the six nearest, when distinct and apart from the
  // seventh, do not.  partial: room for leaves.leaves * kExtLanes values at
  // a line boundary; list: for leaves.leaves entries.  Returns the lines of
  // the leaf lanes read.  Null at a level where the full search is faster.
  int32_t (*nearest_by_leaves)(const float* x, const ExtensionLeaves& leaves, float* partial,
                               uint16_t* list, Candidate nearest[kNearestKept]);
};

// The leaf whose centre lies nearest to x (the in-order sum over the
// first kCoarseDims dimensions; the lowest leaf among equal sums, leaf 0
// when all are NaN): where the search begins.
int32_t NearestLeafCentre(const float* x, const ExtensionLeaves& leaves);

// The kernels of exactly that level, or null where this build has none.
const LeafKernels* LeafKernelsForLevel(SimdLevel level);

// The kernels of DetectSimdLevel(), chosen at the first call.
const LeafKernels& ActiveLeafKernels();

// The tables of each file; null where the build has no such path.
extern const LeafKernels kScalarLeafKernels;
const LeafKernels* Sse2LeafKernels();
const LeafKernels* Avx2LeafKernels();
const LeafKernels* Avx512LeafKernels();

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_LEAF_SEARCH_H
