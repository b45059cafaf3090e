// AVX-512 leaf search: a leaf's 16 lanes in one register, each lane adding
// its squares in order; the leaves in rounds over a list of those left.
#include "classify/leaf_search.h"
#include "platform/platform.h"

#if ZISHI_HAVE_AVX2_PATH

#include <immintrin.h>

#include <cstdint>

namespace zishi {
namespace {

// The in-order sums of one leaf's lanes from dimension from on (sum holding
// those before), tracked.
ZISHI_TARGET_AVX512 ZISHI_INLINE void CompleteLeaf(const float* x, const float* t, int32_t from,
                                                   __m512 sum, const uint16_t* ids,
                                                   Candidate nearest[kNearestKept]) {
  for (int32_t j = from; j < kCoarseDims; ++j) {
    const __m512 d = _mm512_sub_ps(_mm512_set1_ps(x[j]), _mm512_load_ps(t + j * kExtLanes));
    sum = _mm512_add_ps(sum, _mm512_mul_ps(d, d));
  }
  const uint32_t mask =
      _mm512_cmp_ps_mask(sum, _mm512_set1_ps(nearest[kNearestKept - 1].dist), _CMP_LT_OQ);
  if (mask == 0) return;
  alignas(64) float d[kExtLanes];
  _mm512_store_ps(d, sum);
  TrackLanes(d, ids, mask, nearest);
}

// One round over the n leaves of list: dimensions J .. J + S - 1 added to
// their partial sums (none before the first round), the leaves with a lane
// not above limit kept in list with their sums; returns their number.
template <int J, int S>
ZISHI_TARGET_AVX512 ZISHI_INLINE int32_t KeepRound(const float* x, const float* lanes,
                                                   float* partial, uint16_t* list, int32_t n,
                                                   float limit_value) {
  const intptr_t block_floats = static_cast<intptr_t>(kCoarseDims) * kExtLanes;
  const __m512 limit = _mm512_set1_ps(limit_value);
  __m512 xs[S];
  for (int i = 0; i < S; ++i) xs[i] = _mm512_set1_ps(x[J + i]);
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t k = list[i];
    const float* t = lanes + k * block_floats + J * kExtLanes;
    __m512 sum = J == 0 ? _mm512_setzero_ps() : _mm512_load_ps(partial + i * kExtLanes);
#pragma GCC unroll 8
    for (int s = 0; s < S; ++s) {
      const __m512 d = _mm512_sub_ps(xs[s], _mm512_load_ps(t + s * kExtLanes));
      sum = _mm512_add_ps(sum, _mm512_mul_ps(d, d));
    }
    _mm512_store_ps(partial + kept * kExtLanes, sum);
    list[kept] = k;
    kept += _mm512_cmp_ps_mask(sum, limit, _CMP_GT_OQ) != 0xFFFF ? 1 : 0;
  }
  return kept;
}

// The leaf whose centre lies nearest: 16 centres per register, the smallest
// sum of each lane and its leaf tracked across the blocks, then the smallest
// of the lanes (the lowest leaf among equal sums).
ZISHI_TARGET_AVX512 int32_t NearestCentreAvx512(const float* x, const ExtensionLeaves& leaves) {
  const __m512 inf = _mm512_set1_ps(__builtin_inff());
  const __m512i sixteen = _mm512_set1_epi32(kExtLanes);
  __m512i at = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i count = _mm512_set1_epi32(leaves.leaves);
  __m512 best = inf;
  __m512i best_at = _mm512_setzero_si512();
  for (int32_t b = 0; b < leaves.centre_blocks; ++b) {
    const float* t = leaves.centres + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes;
    __m512 sum = _mm512_setzero_ps();
    for (int32_t j = 0; j < kCoarseDims; ++j) {
      const __m512 d = _mm512_sub_ps(_mm512_set1_ps(x[j]), _mm512_load_ps(t + j * kExtLanes));
      sum = _mm512_add_ps(sum, _mm512_mul_ps(d, d));
    }
    const __mmask16 live = _mm512_cmplt_epi32_mask(at, count);
    const __mmask16 nearer = _mm512_mask_cmp_ps_mask(live, sum, best, _CMP_LT_OQ);
    best = _mm512_mask_mov_ps(best, nearer, sum);
    best_at = _mm512_mask_mov_epi32(best_at, nearer, at);
    at = _mm512_add_epi32(at, sixteen);
  }
  alignas(64) float value[kExtLanes];
  alignas(64) int32_t leaf[kExtLanes];
  _mm512_store_ps(value, best);
  _mm512_store_si512(leaf, best_at);
  return LowestOfLanes(value, leaf, kExtLanes);
}

// The steps of SearchInRounds (leaf_search.h) compiled for AVX-512.
struct Avx512Rounds {
  static ZISHI_TARGET_AVX512 int32_t NearestCentre(const float* x, const ExtensionLeaves& leaves) {
    return NearestCentreAvx512(x, leaves);
  }

  static ZISHI_TARGET_AVX512 int32_t Keep(int32_t j, const float* x, const ExtensionLeaves& leaves,
                                          float* partial, uint16_t* list, int32_t n, float limit) {
    if (j == 0) return KeepRound<0, 8>(x, leaves.lanes, partial, list, n, limit);
    if (j == 8) return KeepRound<8, 4>(x, leaves.lanes, partial, list, n, limit);
    return KeepRound<12, 4>(x, leaves.lanes, partial, list, n, limit);
  }

  static ZISHI_TARGET_AVX512 void Complete(int32_t from, const float* x,
                                           const ExtensionLeaves& leaves, const float* partial,
                                           const uint16_t* list, int32_t n,
                                           Candidate nearest[kNearestKept]) {
    const intptr_t block_floats = static_cast<intptr_t>(kCoarseDims) * kExtLanes;
    for (int32_t i = 0; i < n; ++i) {
      const uint16_t k = list[i];
      const __m512 sum = from == 0 ? _mm512_setzero_ps() : _mm512_load_ps(partial + i * kExtLanes);
      CompleteLeaf(x, leaves.lanes + k * block_floats, from, sum,
                   leaves.ids + static_cast<intptr_t>(k) * kExtLanes, nearest);
    }
  }
};

int32_t NearestByLeavesAvx512(const float* x, const ExtensionLeaves& leaves, float* partial,
                              uint16_t* list, Candidate nearest[kNearestKept]) {
  return SearchInRounds<Avx512Rounds>(x, leaves, partial, list, nearest);
}

const LeafKernels kAvx512LeafKernels = {NearestByLeavesAvx512};

}  // namespace

const LeafKernels* Avx512LeafKernels() { return &kAvx512LeafKernels; }

}  // namespace zishi

#else

namespace zishi {
const LeafKernels* Avx512LeafKernels() { return nullptr; }
}  // namespace zishi

#endif
