// AVX2 leaf search: a leaf's 16 lanes in two registers, each lane adding its
// squares in order; the leaves in rounds as the AVX-512 search takes them.
#include "classify/leaf_search.h"
#include "platform/platform.h"

#if ZISHI_HAVE_AVX2_PATH

#include <immintrin.h>

#include <cstdint>

namespace zishi {
namespace {

// One round over the n leaves of list: dimensions J .. J + S - 1 added to
// their partial sums (none before the first round), the leaves with a lane
// not above limit kept in list with their sums; returns their number.
template <int J, int S>
ZISHI_TARGET_AVX2 ZISHI_INLINE int32_t KeepRound(const float* x, const float* lanes,
                                                 float* partial, uint16_t* list, int32_t n,
                                                 float limit_value) {
  const intptr_t block_floats = static_cast<intptr_t>(kCoarseDims) * kExtLanes;
  const __m256 limit = _mm256_set1_ps(limit_value);
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t k = list[i];
    const float* t = lanes + k * block_floats + J * kExtLanes;
    __m256 a = J == 0 ? _mm256_setzero_ps() : _mm256_load_ps(partial + i * kExtLanes);
    __m256 b = J == 0 ? _mm256_setzero_ps() : _mm256_load_ps(partial + i * kExtLanes + 8);
#pragma GCC unroll 8
    for (int s = 0; s < S; ++s) {
      const __m256 xs = _mm256_broadcast_ss(x + J + s);
      const __m256 da = _mm256_sub_ps(xs, _mm256_load_ps(t + s * kExtLanes));
      const __m256 db = _mm256_sub_ps(xs, _mm256_load_ps(t + s * kExtLanes + 8));
      a = _mm256_add_ps(a, _mm256_mul_ps(da, da));
      b = _mm256_add_ps(b, _mm256_mul_ps(db, db));
    }
    _mm256_store_ps(partial + kept * kExtLanes, a);
    _mm256_store_ps(partial + kept * kExtLanes + 8, b);
    list[kept] = k;
    const __m256 above = _mm256_and_ps(_mm256_cmp_ps(a, limit, _CMP_GT_OQ),
                                       _mm256_cmp_ps(b, limit, _CMP_GT_OQ));
    kept += _mm256_movemask_ps(above) != 0xFF ? 1 : 0;
  }
  return kept;
}

// The in-order sums of one leaf's lanes from dimension from on (a and b
// holding those before), tracked.
ZISHI_TARGET_AVX2 ZISHI_INLINE void CompleteLeaf(const float* x, const float* t, int32_t from,
                                                 __m256 a, __m256 b, const uint16_t* ids,
                                                 Candidate nearest[kNearestKept]) {
  for (int32_t j = from; j < kCoarseDims; ++j) {
    const __m256 xs = _mm256_broadcast_ss(x + j);
    const __m256 da = _mm256_sub_ps(xs, _mm256_load_ps(t + j * kExtLanes));
    const __m256 db = _mm256_sub_ps(xs, _mm256_load_ps(t + j * kExtLanes + 8));
    a = _mm256_add_ps(a, _mm256_mul_ps(da, da));
    b = _mm256_add_ps(b, _mm256_mul_ps(db, db));
  }
  const __m256 seventh = _mm256_set1_ps(nearest[kNearestKept - 1].dist);
  const uint32_t mask =
      static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(a, seventh, _CMP_LT_OQ))) |
      (static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(b, seventh, _CMP_LT_OQ))) << 8);
  if (mask == 0) return;
  alignas(32) float d[kExtLanes];
  _mm256_store_ps(d, a);
  _mm256_store_ps(d + 8, b);
  TrackLanes(d, ids, mask, nearest);
}

// The leaf whose centre lies nearest, eight centres per register, as
// NearestLeafCentre: the smallest sum of each lane and its leaf tracked
// across the blocks, then the smallest of the lanes (the lowest leaf among
// equal sums).
ZISHI_TARGET_AVX2 int32_t NearestCentreAvx2(const float* x, const ExtensionLeaves& leaves) {
  const __m256i eight = _mm256_set1_epi32(8);
  const __m256i count = _mm256_set1_epi32(leaves.leaves);
  __m256i at = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256 best = _mm256_set1_ps(__builtin_inff());
  __m256i best_at = _mm256_setzero_si256();
  for (int32_t b = 0; b < leaves.centre_blocks; ++b) {
    const float* t = leaves.centres + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes;
    for (int half = 0; half < 2; ++half) {
      __m256 sum = _mm256_setzero_ps();
      for (int32_t j = 0; j < kCoarseDims; ++j) {
        const __m256 d = _mm256_sub_ps(_mm256_broadcast_ss(x + j),
                                       _mm256_load_ps(t + j * kExtLanes + 8 * half));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(d, d));
      }
      const __m256 live = _mm256_castsi256_ps(_mm256_cmpgt_epi32(count, at));
      const __m256 nearer = _mm256_and_ps(live, _mm256_cmp_ps(sum, best, _CMP_LT_OQ));
      best = _mm256_blendv_ps(best, sum, nearer);
      best_at = _mm256_castps_si256(
          _mm256_blendv_ps(_mm256_castsi256_ps(best_at), _mm256_castsi256_ps(at), nearer));
      at = _mm256_add_epi32(at, eight);
    }
  }
  alignas(32) float value[8];
  alignas(32) int32_t leaf[8];
  _mm256_store_ps(value, best);
  _mm256_store_si256(reinterpret_cast<__m256i*>(leaf), best_at);
  return LowestOfLanes(value, leaf, 8);
}

// The steps of SearchInRounds (leaf_search.h) compiled for AVX2.
struct Avx2Rounds {
  static ZISHI_TARGET_AVX2 int32_t NearestCentre(const float* x, const ExtensionLeaves& leaves) {
    return NearestCentreAvx2(x, leaves);
  }

  static ZISHI_TARGET_AVX2 int32_t Keep(int32_t j, const float* x, const ExtensionLeaves& leaves,
                                        float* partial, uint16_t* list, int32_t n, float limit) {
    if (j == 0) return KeepRound<0, 8>(x, leaves.lanes, partial, list, n, limit);
    if (j == 8) return KeepRound<8, 4>(x, leaves.lanes, partial, list, n, limit);
    return KeepRound<12, 4>(x, leaves.lanes, partial, list, n, limit);
  }

  static ZISHI_TARGET_AVX2 void Complete(int32_t from, const float* x,
                                         const ExtensionLeaves& leaves, const float* partial,
                                         const uint16_t* list, int32_t n,
                                         Candidate nearest[kNearestKept]) {
    const intptr_t block_floats = static_cast<intptr_t>(kCoarseDims) * kExtLanes;
    for (int32_t i = 0; i < n; ++i) {
      const uint16_t k = list[i];
      const bool fresh = from == 0;
      const __m256 a = fresh ? _mm256_setzero_ps() : _mm256_load_ps(partial + i * kExtLanes);
      const __m256 b = fresh ? _mm256_setzero_ps() : _mm256_load_ps(partial + i * kExtLanes + 8);
      CompleteLeaf(x, leaves.lanes + k * block_floats, from, a, b,
                   leaves.ids + static_cast<intptr_t>(k) * kExtLanes, nearest);
    }
  }
};

int32_t NearestByLeavesAvx2(const float* x, const ExtensionLeaves& leaves, float* partial,
                            uint16_t* list, Candidate nearest[kNearestKept]) {
  return SearchInRounds<Avx2Rounds>(x, leaves, partial, list, nearest);
}

const LeafKernels kAvx2LeafKernels = {NearestByLeavesAvx2};

}  // namespace

const LeafKernels* Avx2LeafKernels() { return &kAvx2LeafKernels; }

}  // namespace zishi

#else

namespace zishi {
const LeafKernels* Avx2LeafKernels() { return nullptr; }
}  // namespace zishi

#endif
