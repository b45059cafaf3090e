// The scalar reference of the leaf search, and the choice of its kernels.
#include "classify/leaf_search.h"

namespace zishi {
namespace {

// One leaf: the lanes' partial sums, dimension by dimension, as the SIMD
// kernels add them.
int32_t SearchLeafRef(const float* x, const float* block, const uint16_t* ids,
                   Candidate nearest[kNearestKept]) {
  // The sixth distance is read once: this leaf's own templates are tracked only after the last
  // dimension, so it cannot change in between.
  const float limit = nearest[kBestSix - 1].dist;
  float sum[kExtLanes] = {};
  for (int32_t j = 0; j < kCoarseDims; ++j) {
    for (int32_t l = 0; l < kExtLanes; ++l) {
      const float diff = x[j] - block[j * kExtLanes + l];
      sum[l] += diff * diff;
    }
    // With 20 dimensions the checks fall after 4, 8, 12 and 16; after 20 the sums are complete and
    // go to the tracking instead.
    if ((j + 1) % kLeafCheckStep == 0 && j + 1 < kCoarseDims) {
      bool all_above = true;
      // Squares never lower a sum, so a lane above the limit stays above it. One lane at or below
      // the limit, or NaN, keeps the whole leaf.
      for (int32_t l = 0; l < kExtLanes; ++l) all_above = all_above && sum[l] > limit;
      if (all_above) return j + 1;
    }
  }
  for (int32_t l = 0; l < kExtLanes; ++l) {
    if (ids[l] != kEndMarker) TrackNearest(nearest, ids[l], sum[l]);
  }
  return kCoarseDims;
}

// The leaf of the nearest centre first, then every other leaf in order.
int32_t NearestByLeavesRef(const float* x, const ExtensionLeaves& leaves, float*, uint16_t*,
                           Candidate nearest[kNearestKept]) {
  const int32_t first = NearestLeafCentre(x, leaves);
  int32_t lines = 0;
  // Step -1 stands for the nearest leaf, whose distances tighten the limit for the rest: with
  // first = 2 of 4 leaves the order is 2, 0, 1, 3. At least one leaf must exist, as step -1 reads
  // one regardless.
  for (int32_t step = -1; step < leaves.leaves; ++step) {
    if (step == first) continue;
    const int32_t k = step < 0 ? first : step;
    lines += SearchLeafRef(x, leaves.lanes + static_cast<intptr_t>(k) * kCoarseDims * kExtLanes,
                           leaves.ids + static_cast<intptr_t>(k) * kExtLanes, nearest);
  }
  return lines;
}

}  // namespace

int32_t NearestLeafCentre(const float* x, const ExtensionLeaves& leaves) {
  int32_t first = 0;
  float smallest = __builtin_inff();
  for (int32_t k = 0; k < leaves.leaves; ++k) {
    // Centres are interleaved like the templates: leaf k is one lane of its block, and its next
    // dimension lies kExtLanes floats further on.
    const float* t = leaves.centres + static_cast<intptr_t>(k / kExtLanes) * kCoarseDims * kExtLanes +
                     k % kExtLanes;
    float sum = 0.0f;
    for (int32_t j = 0; j < kCoarseDims; ++j) {
      const float d = x[j] - t[j * kExtLanes];
      sum += d * d;
    }
    if (sum < smallest) {
      smallest = sum;
      first = k;
    }
  }
  return first;
}

const LeafKernels kScalarLeafKernels = {NearestByLeavesRef};

const LeafKernels* LeafKernelsForLevel(SimdLevel level) {
  switch (level) {
    case SIMD_SCALAR:
      return &kScalarLeafKernels;
    case SIMD_SSE2:
      return Sse2LeafKernels();
    case SIMD_AVX2:
      return Avx2LeafKernels();
    case SIMD_AVX512:
      return Avx512LeafKernels();
  }
  return nullptr;
}

const LeafKernels& ActiveLeafKernels() {
  static const LeafKernels* const chosen = [] {
    // A level without a table falls through to the next lower one.
    for (int level = DetectSimdLevel(); level > SIMD_SCALAR; --level) {
      const LeafKernels* kernels = LeafKernelsForLevel(static_cast<SimdLevel>(level));
      if (kernels != nullptr) return kernels;
    }
    return &kScalarLeafKernels;
  }();
  return *chosen;
}

}  // namespace zishi
