// AVX-512 kernels, chosen at run time where the processor and the operating
// system support them: the extension search and the lane distances, whose
// blocks of 16 templates fill one register; every other entry is the AVX2
// kernel.  Each lane still adds its template's squares in order, so the
// results are those of the scalar reference.
#include "classify/best_six.h"
#include "classify/sums.h"
#include "platform/platform.h"

#if ZISHI_HAVE_AVX2_PATH

#include <immintrin.h>

#include <cstdint>

namespace zishi {
namespace {

// The in-order sums of two blocks of 16 templates, side by side so that
// their chains of additions overlap.
ZISHI_TARGET_AVX512 ZISHI_INLINE void TwoBlocks(const float* x, const float* t, __m512* s0,
                                                __m512* s1) {
  const float* u = t + kCoarseDims * kExtLanes;
  __m512 a = _mm512_setzero_ps();
  __m512 b = _mm512_setzero_ps();
  for (int32_t j = 0; j < kCoarseDims; ++j) {
    const __m512 xj = _mm512_set1_ps(x[j]);
    const __m512 da = _mm512_sub_ps(xj, _mm512_load_ps(t + j * kExtLanes));
    const __m512 db = _mm512_sub_ps(xj, _mm512_load_ps(u + j * kExtLanes));
    a = _mm512_add_ps(a, _mm512_mul_ps(da, da));
    b = _mm512_add_ps(b, _mm512_mul_ps(db, db));
  }
  *s0 = a;
  *s1 = b;
}

ZISHI_TARGET_AVX512 ZISHI_INLINE __m512 OneBlock(const float* x, const float* t) {
  __m512 a = _mm512_setzero_ps();
  for (int32_t j = 0; j < kCoarseDims; ++j) {
    const __m512 da = _mm512_sub_ps(_mm512_set1_ps(x[j]), _mm512_load_ps(t + j * kExtLanes));
    a = _mm512_add_ps(a, _mm512_mul_ps(da, da));
  }
  return a;
}

ZISHI_TARGET_AVX512 void LaneDistancesAvx512(const float* x, const float* lanes, int32_t blocks,
                                             float* d) {
  int32_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    __m512 s0, s1;
    TwoBlocks(x, lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes, &s0, &s1);
    _mm512_storeu_ps(d + b * kExtLanes, s0);
    _mm512_storeu_ps(d + (b + 1) * kExtLanes, s1);
  }
  if (b < blocks) {
    _mm512_storeu_ps(d + b * kExtLanes,
                     OneBlock(x, lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes));
  }
}

// (x[i] - t[i])^2 for the 16 lanes of a lane-table line.
ZISHI_TARGET_AVX512 ZISHI_INLINE __m512 LaneSquare(const float* x, const float* t, int32_t i) {
  const __m512 d = _mm512_sub_ps(_mm512_set1_ps(x[i]), _mm512_loadu_ps(t + i * kExtLanes));
  return _mm512_mul_ps(d, d);
}

// The cluster centre distances, 16 centres per register: each lane's
// eight-lane sum of its 20 squares (terms l and l + 8 in lane l, the lanes
// combined, 16 to 19 after them), as the AVX2 kernel takes eight.
ZISHI_TARGET_AVX512 void CentreLaneDistancesAvx512(const float* x, const float* lanes,
                                                   int32_t blocks, float* d) {
  const __m512 zero = _mm512_setzero_ps();
  for (int32_t b = 0; b < blocks; ++b) {
    const float* t = lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes;
    __m512 p[8];
    for (int32_t l = 0; l < 8; ++l) {
      p[l] = _mm512_add_ps(_mm512_add_ps(zero, LaneSquare(x, t, l)), LaneSquare(x, t, l + 8));
    }
    __m512 sum = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(p[0], p[4]), _mm512_add_ps(p[2], p[6])),
                               _mm512_add_ps(_mm512_add_ps(p[1], p[5]), _mm512_add_ps(p[3], p[7])));
    for (int32_t i = 16; i < kCoarseDims; ++i) sum = _mm512_add_ps(sum, LaneSquare(x, t, i));
    _mm512_storeu_ps(d + b * kExtLanes, sum);
  }
}

// Stores a block's distances and tracks the lanes below best[5], in order.
ZISHI_TARGET_AVX512 ZISHI_INLINE void TrackBlock(__m512 s, int32_t b, int32_t count, float* d,
                                                 float best[6], Candidate top[6]) {
  float* out = d + b * kExtLanes;
  _mm512_store_ps(out, s);
  const uint32_t below =
      static_cast<uint32_t>(_mm512_cmp_ps_mask(s, _mm512_set1_ps(best[5]), _CMP_LT_OQ)) &
      LiveLanes(count - b * kExtLanes);
  if (below != 0) TrackMasked(best, top, out, b * kExtLanes, below);
}

ZISHI_TARGET_AVX512 void ExtensionSearchAvx512(const float* x, const float* lanes, int32_t count,
                                               float* d, float best[6], Candidate top[6]) {
  const int32_t blocks = (count + kExtLanes - 1) / kExtLanes;
  int32_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    __m512 s0, s1;
    TwoBlocks(x, lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes, &s0, &s1);
    TrackBlock(s0, b, count, d, best, top);
    TrackBlock(s1, b + 1, count, d, best, top);
  }
  if (b < blocks) {
    TrackBlock(OneBlock(x, lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes), b, count,
               d, best, top);
  }
}

// Sixteen lanes at a time, the ones below the limit compressed to the front
// (in a register) and stored over the room after the ones before.
ZISHI_TARGET_AVX512 int32_t SelectBelowAvx512(const float* d, int32_t n, float limit,
                                              float* values, int32_t* ids) {
  const __m512 l = _mm512_set1_ps(limit);
  __m512i at = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i sixteen = _mm512_set1_epi32(16);
  int32_t m = 0;
  for (int32_t i = 0; i < n; i += 16) {
    const __m512 v = _mm512_loadu_ps(d + i);
    const __mmask16 below = _mm512_cmp_ps_mask(v, l, _CMP_LT_OQ);
    _mm512_storeu_ps(values + m, _mm512_maskz_compress_ps(below, v));
    _mm512_storeu_si512(ids + m, _mm512_maskz_compress_epi32(below, at));
    m += __builtin_popcount(static_cast<uint32_t>(below));
    at = _mm512_add_epi32(at, sixteen);
  }
  return m;
}

// Sixteen values at a time against every value in turn.
ZISHI_TARGET_AVX512 int32_t RankAscendingAvx512(const float* v, int32_t m, uint16_t* order) {
  alignas(64) int32_t below[kRankMost];
  const __m512i one = _mm512_set1_epi32(1);
  for (int32_t i = 0; i < m; i += 16) {
    const __m512 vi = _mm512_loadu_ps(v + i);
    __m512i n0 = _mm512_setzero_si512();
    __m512i n1 = _mm512_setzero_si512();
    int32_t j = 0;
    for (; j + 2 <= m; j += 2) {
      n0 = _mm512_mask_add_epi32(n0, _mm512_cmp_ps_mask(_mm512_set1_ps(v[j]), vi, _CMP_LT_OQ),
                                 n0, one);
      n1 = _mm512_mask_add_epi32(n1, _mm512_cmp_ps_mask(_mm512_set1_ps(v[j + 1]), vi, _CMP_LT_OQ),
                                 n1, one);
    }
    if (j < m) {
      n0 = _mm512_mask_add_epi32(n0, _mm512_cmp_ps_mask(_mm512_set1_ps(v[j]), vi, _CMP_LT_OQ),
                                 n0, one);
    }
    _mm512_store_si512(below + i, _mm512_add_epi32(n0, n1));
  }
  return PlaceRanks(below, m, order);
}

#if ZISHI_X86_64
// The 8-lane sums of eight axes, each finished as Combine (sums_avx2.cpp)
// finishes one: ((P0 + P4) + (P2 + P6)) + ((P1 + P5) + (P3 + P7)), every
// addition with the same operands in the same places, the eight results
// side by side in axis order.
ZISHI_TARGET_AVX512_VL ZISHI_INLINE __m256 CombineEight(const __m256* a) {
  // Halves added: u_j = P0 + P4, P1 + P5, P2 + P6, P3 + P7 of axis j, two
  // axes to a register (j, j + 1 in the low and high halves).
  __m256 u[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    u[k] = _mm256_add_ps(_mm256_permute2f128_ps(a[2 * k], a[2 * k + 1], 0x20),
                         _mm256_permute2f128_ps(a[2 * k], a[2 * k + 1], 0x31));
  }
  // (P0 + P4) + (P2 + P6) and (P1 + P5) + (P3 + P7): lanes of axes j, j + 2
  // (low half) and j + 1, j + 3 (high half).
  __m256 p[2];
#pragma GCC unroll 2
  for (int k = 0; k < 2; ++k) {
    const __m256 lo = _mm256_shuffle_ps(u[2 * k], u[2 * k + 1], _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 hi = _mm256_shuffle_ps(u[2 * k], u[2 * k + 1], _MM_SHUFFLE(3, 2, 3, 2));
    p[k] = _mm256_add_ps(lo, hi);
  }
  const __m256 even = _mm256_shuffle_ps(p[0], p[1], _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 odd = _mm256_shuffle_ps(p[0], p[1], _MM_SHUFFLE(3, 1, 3, 1));
  // Axes 0, 2, 4, 6 | 1, 3, 5, 7 into order.
  return _mm256_permutevar8x32_ps(_mm256_add_ps(even, odd), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// All the axes of an MQDF class in one pass over the values: the difference
// x - m of each block of eight is formed once and meets every axis, whose
// twenty sums stay in registers (the 32 of AVX-512); then eight axes'
// sums are finished at a time.  Other shapes than a model's take the AVX2
// kernel.
ZISHI_TARGET_AVX512_VL void AxisProjectionsAvx512(const float* x, const int16_t* m, const int8_t* axes,
                                                  int32_t n, int32_t count, float* out) {
  constexpr int32_t kAxes = kAxisCount;
  static_assert(kAxes == 20 && kReducedDim % 8 == 0, "two groups of eight axes and one of four");
  if (count != kAxes || n != kReducedDim) {
    Avx2SumKernels()->axis_projections(x, m, axes, n, count, out);
    return;
  }
  __m256 s[24];
#pragma GCC unroll 24
  for (int32_t j = 0; j < 24; ++j) s[j] = _mm256_setzero_ps();
  for (int32_t i = 0; i < kReducedDim; i += 8) {
    const __m128i mi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i));
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x + i), _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(mi)));
    const int8_t* a = axes + i;
#pragma GCC unroll 20
    for (int32_t j = 0; j < kAxes; ++j) {
      const __m128i e = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + j * kReducedDim));
      s[j] = _mm256_add_ps(s[j], _mm256_mul_ps(d, _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(e))));
    }
  }
  _mm256_storeu_ps(out, CombineEight(s));
  _mm256_storeu_ps(out + 8, CombineEight(s + 8));
  alignas(32) float last[8];
  _mm256_store_ps(last, CombineEight(s + 16));
  for (int32_t j = 0; j < 4; ++j) out[16 + j] = last[j];
}
#endif

SumKernels MakeAvx512Table() {
  SumKernels table = *Avx2SumKernels();
  table.lane_distances = LaneDistancesAvx512;
  table.centre_lane_distances = CentreLaneDistancesAvx512;
  table.extension_search = ExtensionSearchAvx512;
  table.rank_ascending = RankAscendingAvx512;
  table.select_below = SelectBelowAvx512;
#if ZISHI_X86_64
  // Twenty sums in registers need the 32 registers of the 256-bit forms
  // (VL); a 32-bit build has eight.
  if (ProcessorHasVectorLengths()) table.axis_projections = AxisProjectionsAvx512;
#endif
  return table;
}

}  // namespace

const SumKernels* Avx512SumKernels() {
  static const SumKernels table = MakeAvx512Table();
  return &table;
}

}  // namespace zishi

#else

namespace zishi {
const SumKernels* Avx512SumKernels() { return nullptr; }
}  // namespace zishi

#endif
