// AVX2 kernels, chosen at run time on x86-64: the eight lanes of every
// eight-lane sum in one register, the halves added first, then finished in the
// order of the scalar reference.  No fused multiply-add anywhere.
#include "classify/best_six.h"
#include "classify/sums.h"
#include "platform/platform.h"

#if ZISHI_HAVE_AVX2_PATH

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace zishi {
namespace {

// Entries ahead whose class means the coarse distances prefetch.
constexpr int32_t kPrefetchAhead = 32;

// ((P0 + P4) + (P2 + P6)) + ((P1 + P5) + (P3 + P7)) from lanes 0-7.
ZISHI_TARGET_AVX2 ZISHI_INLINE float Combine(__m256 lanes) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(lanes), _mm256_extractf128_ps(lanes, 1));
  __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
  return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

ZISHI_TARGET_AVX2 ZISHI_INLINE __m256 LoadInt16x8(const int16_t* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v));
}

ZISHI_TARGET_AVX2 ZISHI_INLINE __m256 LoadInt8x8(const int8_t* p) {
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(v));
}

ZISHI_TARGET_AVX2 ZISHI_INLINE __m256 LoadUint8x8(const uint8_t* p) {
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v));
}

ZISHI_TARGET_AVX2 float DotAvx2(const float* a, const float* b, int32_t n) {
  const int32_t blocks = n - n % 8;
  __m256 acc = _mm256_setzero_ps();
  for (int32_t i = 0; i < blocks; i += 8) {
    acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  }
  float total = Combine(acc);
  for (int32_t i = blocks; i < n; ++i) total += a[i] * b[i];
  return total;
}

// Four rows at a time share the loads of v.
ZISHI_TARGET_AVX2 void DotRowsAvx2(const float* matrix, const float* v, int32_t rows, int32_t n,
                                   float* out) {
  const int32_t blocks = n - n % 8;
  int32_t r = 0;
  for (; r + 4 <= rows; r += 4) {
    const float* a0 = matrix + static_cast<intptr_t>(r) * n;
    const float* a1 = a0 + n;
    const float* a2 = a1 + n;
    const float* a3 = a2 + n;
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    __m256 s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    for (int32_t i = 0; i < blocks; i += 8) {
      __m256 vv = _mm256_loadu_ps(v + i);
      s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_loadu_ps(a0 + i), vv));
      s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_loadu_ps(a1 + i), vv));
      s2 = _mm256_add_ps(s2, _mm256_mul_ps(_mm256_loadu_ps(a2 + i), vv));
      s3 = _mm256_add_ps(s3, _mm256_mul_ps(_mm256_loadu_ps(a3 + i), vv));
    }
    float t0 = Combine(s0), t1 = Combine(s1), t2 = Combine(s2), t3 = Combine(s3);
    for (int32_t i = blocks; i < n; ++i) {
      t0 += a0[i] * v[i];
      t1 += a1[i] * v[i];
      t2 += a2[i] * v[i];
      t3 += a3[i] * v[i];
    }
    out[r] = t0;
    out[r + 1] = t1;
    out[r + 2] = t2;
    out[r + 3] = t3;
  }
  for (; r < rows; ++r) out[r] = DotAvx2(matrix + static_cast<intptr_t>(r) * n, v, n);
}

ZISHI_TARGET_AVX2 float SquaredDistanceAvx2(const float* x, const int16_t* m, int32_t n) {
  const int32_t blocks = n - n % 8;
  __m256 acc = _mm256_setzero_ps();
  for (int32_t i = 0; i < blocks; i += 8) {
    __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x + i), LoadInt16x8(m + i));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(d, d));
  }
  float total = Combine(acc);
  for (int32_t i = blocks; i < n; ++i) {
    float d = x[i] - static_cast<float>(m[i]);
    total += d * d;
  }
  return total;
}

// Squared differences of two rows in dimensions 4k .. 4k + 3: row lo in the
// low half, row hi in the high half.
ZISHI_TARGET_AVX2 ZISHI_INLINE __m256 SquaredChunkPair(__m256 x, const int16_t* lo, const int16_t* hi,
                                                 int k) {
  const __m128i l = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo + 4 * k)));
  const __m128i h = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(hi + 4 * k)));
  __m256 m = _mm256_cvtepi32_ps(_mm256_set_m128i(h, l));
  __m256 d = _mm256_sub_ps(x, m);
  return _mm256_mul_ps(d, d);
}

// The squared differences of eight rows in dimensions 0 to 19, transposed
// within the halves: t[i] holds dimension i of rows 0-3 (low half) and 4-7
// (high half), one lane each.
ZISHI_TARGET_AVX2 ZISHI_INLINE void TransposedSquares(const __m256* xs, const int16_t* const* m,
                                                __m256 t[kCoarseDims]) {
  static_assert(kCoarseDims == 20, "five chunks of four dimensions");
  for (int k = 0; k < 5; ++k) {
    __m256 r0 = SquaredChunkPair(xs[k], m[0], m[4], k);
    __m256 r1 = SquaredChunkPair(xs[k], m[1], m[5], k);
    __m256 r2 = SquaredChunkPair(xs[k], m[2], m[6], k);
    __m256 r3 = SquaredChunkPair(xs[k], m[3], m[7], k);
    __m256 u0 = _mm256_unpacklo_ps(r0, r1);
    __m256 u1 = _mm256_unpacklo_ps(r2, r3);
    __m256 u2 = _mm256_unpackhi_ps(r0, r1);
    __m256 u3 = _mm256_unpackhi_ps(r2, r3);
    t[4 * k] = _mm256_shuffle_ps(u0, u1, _MM_SHUFFLE(1, 0, 1, 0));
    t[4 * k + 1] = _mm256_shuffle_ps(u0, u1, _MM_SHUFFLE(3, 2, 3, 2));
    t[4 * k + 2] = _mm256_shuffle_ps(u2, u3, _MM_SHUFFLE(1, 0, 1, 0));
    t[4 * k + 3] = _mm256_shuffle_ps(u2, u3, _MM_SHUFFLE(3, 2, 3, 2));
  }
}

ZISHI_TARGET_AVX2 ZISHI_INLINE void LoadCoarseX(const float* x, __m256 xs[5]) {
  for (int k = 0; k < 5; ++k) {
    __m128 c = _mm_loadu_ps(x + 4 * k);
    xs[k] = _mm256_set_m128(c, c);
  }
}

// Lane order of the transposed registers: rows 0-3 low, 4-7 high.
ZISHI_TARGET_AVX2 ZISHI_INLINE void StoreDists(__m256 sum, Candidate* out) {
  float d[8];
  _mm256_storeu_ps(d, sum);
  for (int l = 0; l < 4; ++l) {
    out[l].dist = d[l];
    out[4 + l].dist = d[4 + l];
  }
}

// Eight rows at a time, one lane each, in the order of the eight-lane sum:
// lane l of row r is t[l] + t[l + 8], the lanes combine, 16 to 19 follow.
ZISHI_TARGET_AVX2 void CentreDistancesAvx2(const float* x, int16_t* const* rows, Candidate* out,
                                           int32_t count) {
  __m256 xs[5];
  LoadCoarseX(x, xs);
  int32_t r = 0;
  for (; r + 8 <= count; r += 8) {
    __m256 t[kCoarseDims];
    TransposedSquares(xs, rows + r, t);
    const __m256 zero = _mm256_setzero_ps();
    __m256 p[8];
    for (int l = 0; l < 8; ++l) p[l] = _mm256_add_ps(_mm256_add_ps(zero, t[l]), t[l + 8]);
    __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(p[0], p[4]), _mm256_add_ps(p[2], p[6])),
                      _mm256_add_ps(_mm256_add_ps(p[1], p[5]), _mm256_add_ps(p[3], p[7])));
    for (int i = 16; i < kCoarseDims; ++i) sum = _mm256_add_ps(sum, t[i]);
    StoreDists(sum, out + r);
  }
  if (r < count) kScalarSumKernels.centre_distances(x, rows + r, out + r, count - r);
}

// Adds dimensions 4k .. 4k + 3 of eight rows, in order, to sum.
ZISHI_TARGET_AVX2 ZISHI_INLINE __m256 AddChunkInOrder(__m256 sum, __m256 x, const int16_t* const* m,
                                                      int k) {
  __m256 r0 = SquaredChunkPair(x, m[0], m[4], k);
  __m256 r1 = SquaredChunkPair(x, m[1], m[5], k);
  __m256 r2 = SquaredChunkPair(x, m[2], m[6], k);
  __m256 r3 = SquaredChunkPair(x, m[3], m[7], k);
  __m256 u0 = _mm256_unpacklo_ps(r0, r1);
  __m256 u1 = _mm256_unpacklo_ps(r2, r3);
  __m256 u2 = _mm256_unpackhi_ps(r0, r1);
  __m256 u3 = _mm256_unpackhi_ps(r2, r3);
  sum = _mm256_add_ps(sum, _mm256_shuffle_ps(u0, u1, _MM_SHUFFLE(1, 0, 1, 0)));
  sum = _mm256_add_ps(sum, _mm256_shuffle_ps(u0, u1, _MM_SHUFFLE(3, 2, 3, 2)));
  sum = _mm256_add_ps(sum, _mm256_shuffle_ps(u2, u3, _MM_SHUFFLE(1, 0, 1, 0)));
  return _mm256_add_ps(sum, _mm256_shuffle_ps(u2, u3, _MM_SHUFFLE(3, 2, 3, 2)));
}

// Eight entries a lane each, the dimensions added in order.  Four such groups
// run side by side, so that their four chains of twenty additions overlap.
ZISHI_TARGET_AVX2 void CoarseDistancesAvx2(const float* x, const int16_t* means, int32_t stride,
                                           Candidate* list, int32_t count) {
  constexpr int kGroups = 4;
  __m256 xs[5];
  LoadCoarseX(x, xs);
  int32_t e = 0;
  while (e + 8 <= count) {
    const int groups = e + 8 * kGroups <= count ? kGroups : 1;
    const int16_t* m[kGroups][8];
    for (int g = 0; g < groups; ++g) {
      for (int l = 0; l < 8; ++l) {
        m[g][l] = means + static_cast<intptr_t>(list[e + 8 * g + l].id) * stride;
      }
    }
    // The rows of later entries, ahead of their use: the class means are read
    // in no useful order.
    for (int32_t a = e + kPrefetchAhead; a < e + kPrefetchAhead + 8 * groups && a < count; ++a) {
      _mm_prefetch(reinterpret_cast<const char*>(means + static_cast<intptr_t>(list[a].id) * stride),
                   _MM_HINT_T0);
    }
    __m256 sum[kGroups];
    for (int g = 0; g < groups; ++g) sum[g] = _mm256_setzero_ps();
    for (int k = 0; k < 5; ++k) {
      for (int g = 0; g < groups; ++g) sum[g] = AddChunkInOrder(sum[g], xs[k], m[g], k);
    }
    for (int g = 0; g < groups; ++g) StoreDists(sum[g], list + e + 8 * g);
    e += 8 * groups;
  }
  if (e < count) kScalarSumKernels.coarse_distances(x, means, stride, list + e, count - e);
}

// q = (r + r) - ((r * r) * v), r = 1 / v, eight at a time.
ZISHI_TARGET_AVX2 ZISHI_INLINE __m256 RefinedReciprocal(__m256 v) {
  __m256 r = _mm256_div_ps(_mm256_set1_ps(1.0f), v);
  return _mm256_sub_ps(_mm256_add_ps(r, r), _mm256_mul_ps(_mm256_mul_ps(r, r), v));
}

ZISHI_TARGET_AVX2 float DiagonalSumAvx2(const float* x, const int16_t* m, const uint8_t* v,
                                        int32_t n) {
  const int32_t blocks = n - n % 8;
  __m256 acc = _mm256_setzero_ps();
  for (int32_t i = 0; i < blocks; i += 8) {
    __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x + i), LoadInt16x8(m + i));
    __m256 q = RefinedReciprocal(LoadUint8x8(v + i));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_mul_ps(d, d), q));
  }
  float total = Combine(acc);
  for (int32_t i = blocks; i < n; ++i) {
    float d = x[i] - static_cast<float>(m[i]);
    total += (d * d) / static_cast<float>(v[i]);
  }
  return total;
}

// Four axes at a time share the differences x - m.
ZISHI_TARGET_AVX2 void AxisProjectionsAvx2(const float* x, const int16_t* m, const int8_t* axes,
                                           int32_t n, int32_t count, float* out) {
  const int32_t blocks = n - n % 8;
  int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const int8_t* a0 = axes + static_cast<intptr_t>(j) * n;
    const int8_t* a1 = a0 + n;
    const int8_t* a2 = a1 + n;
    const int8_t* a3 = a2 + n;
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    __m256 s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    for (int32_t i = 0; i < blocks; i += 8) {
      __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x + i), LoadInt16x8(m + i));
      s0 = _mm256_add_ps(s0, _mm256_mul_ps(d, LoadInt8x8(a0 + i)));
      s1 = _mm256_add_ps(s1, _mm256_mul_ps(d, LoadInt8x8(a1 + i)));
      s2 = _mm256_add_ps(s2, _mm256_mul_ps(d, LoadInt8x8(a2 + i)));
      s3 = _mm256_add_ps(s3, _mm256_mul_ps(d, LoadInt8x8(a3 + i)));
    }
    float t0 = Combine(s0), t1 = Combine(s1), t2 = Combine(s2), t3 = Combine(s3);
    for (int32_t i = blocks; i < n; ++i) {
      float d = x[i] - static_cast<float>(m[i]);
      t0 += d * static_cast<float>(a0[i]);
      t1 += d * static_cast<float>(a1[i]);
      t2 += d * static_cast<float>(a2[i]);
      t3 += d * static_cast<float>(a3[i]);
    }
    out[j] = t0;
    out[j + 1] = t1;
    out[j + 2] = t2;
    out[j + 3] = t3;
  }
  if (j < count) {
    kScalarSumKernels.axis_projections(x, m, axes + static_cast<intptr_t>(j) * n, n, count - j,
                                       out + j);
  }
}

// The smallest value of v in every lane of a 4-wide register.
ZISHI_TARGET_AVX2 ZISHI_INLINE __m128 AllMin(__m256 v) {
  __m128 h = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  h = _mm_min_ps(h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_min_ps(h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 3, 0, 1)));
}

ZISHI_TARGET_AVX2 void BlockMinimaAvx2(const float* d, int32_t n, float* mins) {
  for (int32_t b = 0; b < n / 8; ++b) mins[b] = _mm_cvtss_f32(AllMin(_mm256_loadu_ps(d + 8 * b)));
}

ZISHI_TARGET_AVX2 int32_t TakeSmallestAvx2(float* d, float* mins, int32_t n) {
  const int32_t blocks = n / 8;
  __m256 m = _mm256_loadu_ps(mins);
  for (int32_t b = 8; b < blocks; b += 8) m = _mm256_min_ps(m, _mm256_loadu_ps(mins + b));
  const __m128 h = AllMin(m);
  m = _mm256_set_m128(h, h);
  // Blocks whose minimum is the smallest value, and lanes of the first such
  // block that hold it: one of each unless the value occurs twice.
  // Positions from the compare masks, without data-dependent loops.
  __m256i equal = _mm256_setzero_si256();
  int32_t best = -1;
  for (int32_t b = 0; b < blocks; b += 8) {
    const __m256 eq = _mm256_cmp_ps(_mm256_loadu_ps(mins + b), m, _CMP_EQ_OQ);
    equal = _mm256_sub_epi32(equal, _mm256_castps_si256(eq));
    const int mask = _mm256_movemask_ps(eq);
    if (best < 0 && mask != 0) best = b + __builtin_ctz(static_cast<unsigned>(mask));
  }
  float* block = d + 8 * best;
  const __m256 values = _mm256_loadu_ps(block);
  const __m256 eq = _mm256_cmp_ps(values, m, _CMP_EQ_OQ);
  equal = _mm256_sub_epi32(equal, _mm256_castps_si256(eq));
  __m128i e = _mm_add_epi32(_mm256_castsi256_si128(equal), _mm256_extracti128_si256(equal, 1));
  e = _mm_add_epi32(e, _mm_shuffle_epi32(e, _MM_SHUFFLE(1, 0, 3, 2)));
  e = _mm_add_epi32(e, _mm_shuffle_epi32(e, _MM_SHUFFLE(2, 3, 0, 1)));
  // The block's own lane is counted twice: once as its minimum.
  if (_mm_cvtsi128_si32(e) != 2) return -1;
  const int lane = __builtin_ctz(static_cast<unsigned>(_mm256_movemask_ps(eq)));
  // The block and the eight minima around its own are rewritten whole, so
  // that the next call reads them back straight from the store buffer.
  const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  const __m256 updated = _mm256_blendv_ps(values, inf, eq);
  _mm256_storeu_ps(block, updated);
  float* chunk = mins + (best & ~7);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 at = _mm256_castsi256_ps(_mm256_cmpeq_epi32(lanes, _mm256_set1_epi32(best & 7)));
  const __m128 lowest = AllMin(updated);
  _mm256_storeu_ps(chunk, _mm256_blendv_ps(_mm256_loadu_ps(chunk), _mm256_set_m128(lowest, lowest), at));
  return 8 * best + lane;
}

static_assert(sizeof(Candidate) == 12 && offsetof(Candidate, dist) == 8,
              "dist is float 2 of each three");

// Eight records at a time: the dists are floats 2, 5, 8, ..., 23 of them.
ZISHI_TARGET_AVX2 int32_t FirstBelowAvx2(const Candidate* list, int32_t from, int32_t count,
                                         float limit) {
  const __m256 l = _mm256_set1_ps(limit);
  const __m256i from0 = _mm256_setr_epi32(2, 5, 0, 0, 0, 0, 0, 0);
  const __m256i from1 = _mm256_setr_epi32(0, 0, 0, 3, 6, 0, 0, 0);
  const __m256i from2 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 4, 7);
  int32_t i = from;
  for (; i + 8 <= count; i += 8) {
    const float* f = reinterpret_cast<const float*>(list + i);
    const __m256 a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(f), from0);
    const __m256 b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(f + 8), from1);
    const __m256 c = _mm256_permutevar8x32_ps(_mm256_loadu_ps(f + 16), from2);
    const __m256 d = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x1C), c, 0xE0);
    if (_mm256_movemask_ps(_mm256_cmp_ps(d, l, _CMP_LT_OQ)) != 0) break;
  }
  for (; i < count; ++i) {
    if (list[i].dist < limit) return i;
  }
  return count;
}

// Adds the squared differences of dimensions from .. to - 1 of a block of 16
// templates to s0 (lanes 0-7) and s1 (8-15), in order.
ZISHI_TARGET_AVX2 ZISHI_INLINE void AddSquares(const float* x, const float* t, int32_t from,
                                               int32_t to, __m256* s0, __m256* s1) {
  for (int32_t j = from; j < to; ++j) {
    const __m256 xj = _mm256_broadcast_ss(x + j);
    const __m256 d0 = _mm256_sub_ps(xj, _mm256_load_ps(t + j * kExtLanes));
    const __m256 d1 = _mm256_sub_ps(xj, _mm256_load_ps(t + j * kExtLanes + 8));
    *s0 = _mm256_add_ps(*s0, _mm256_mul_ps(d0, d0));
    *s1 = _mm256_add_ps(*s1, _mm256_mul_ps(d1, d1));
  }
}

// The lanes of a block of 16 whose value compares true with limit.
template <int kPredicate>
ZISHI_TARGET_AVX2 ZISHI_INLINE uint32_t LaneMask(__m256 s0, __m256 s1, float limit) {
  const __m256 l = _mm256_set1_ps(limit);
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(s0, l, kPredicate))) |
         static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(s1, l, kPredicate))) << 8;
}

// A block of 16 templates per step, two registers of eight lanes, each lane
// adding its template's dimensions in order; the trackings only see the
// lanes below best[5], rare after the first blocks.
ZISHI_TARGET_AVX2 void ExtensionSearchAvx2(const float* x, const float* lanes, int32_t count,
                                           float* d, float best[6], Candidate top[6]) {
  const int32_t blocks = (count + kExtLanes - 1) / kExtLanes;
  for (int32_t b = 0; b < blocks; ++b) {
    const float* t = lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes;
    __m256 s0 = _mm256_setzero_ps();
    __m256 s1 = _mm256_setzero_ps();
    AddSquares(x, t, 0, kCoarseDims, &s0, &s1);
    float* out = d + b * kExtLanes;
    _mm256_store_ps(out, s0);
    _mm256_store_ps(out + 8, s1);
    const uint32_t below = LaneMask<_CMP_LT_OQ>(s0, s1, best[5]) & LiveLanes(count - b * kExtLanes);
    if (below != 0) TrackMasked(best, top, out, b * kExtLanes, below);
  }
}

// (x[i] - t[i])^2 for the eight lanes of a lane-table line (t at lane 0 or 8).
ZISHI_TARGET_AVX2 ZISHI_INLINE __m256 LaneSquare(const float* x, const float* t, int32_t i) {
  const __m256 d = _mm256_sub_ps(_mm256_broadcast_ss(x + i), _mm256_loadu_ps(t + i * kExtLanes));
  return _mm256_mul_ps(d, d);
}

// The eight-lane sum of each lane's 20 squares, one centre per lane: lane l
// of the sum adds the terms l and l + 8, the lanes combine, 16 to 19 follow.
ZISHI_TARGET_AVX2 ZISHI_INLINE __m256 CentreHalf(const float* x, const float* t) {
  const __m256 zero = _mm256_setzero_ps();
  __m256 p[8];
  for (int32_t l = 0; l < 8; ++l) {
    p[l] = _mm256_add_ps(_mm256_add_ps(zero, LaneSquare(x, t, l)), LaneSquare(x, t, l + 8));
  }
  __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(p[0], p[4]), _mm256_add_ps(p[2], p[6])),
                             _mm256_add_ps(_mm256_add_ps(p[1], p[5]), _mm256_add_ps(p[3], p[7])));
  for (int32_t i = 16; i < kCoarseDims; ++i) sum = _mm256_add_ps(sum, LaneSquare(x, t, i));
  return sum;
}

ZISHI_TARGET_AVX2 void CentreLaneDistancesAvx2(const float* x, const float* lanes, int32_t blocks,
                                               float* d) {
  for (int32_t b = 0; b < blocks; ++b) {
    const float* t = lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes;
    _mm256_storeu_ps(d + b * kExtLanes, CentreHalf(x, t));
    _mm256_storeu_ps(d + b * kExtLanes + 8, CentreHalf(x, t + 8));
  }
}

// Two blocks at a time where there are two, so that four chains of
// additions overlap.
ZISHI_TARGET_AVX2 void LaneDistancesAvx2(const float* x, const float* lanes, int32_t blocks,
                                         float* d) {
  int32_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    const float* t = lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes;
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    __m256 s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    for (int32_t j = 0; j < kCoarseDims; ++j) {
      AddSquares(x, t, j, j + 1, &s0, &s1);
      AddSquares(x, t + kCoarseDims * kExtLanes, j, j + 1, &s2, &s3);
    }
    float* out = d + b * kExtLanes;
    _mm256_storeu_ps(out, s0);
    _mm256_storeu_ps(out + 8, s1);
    _mm256_storeu_ps(out + 16, s2);
    _mm256_storeu_ps(out + 24, s3);
  }
  if (b < blocks) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    AddSquares(x, lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes, 0, kCoarseDims, &s0,
               &s1);
    _mm256_storeu_ps(d + b * kExtLanes, s0);
    _mm256_storeu_ps(d + b * kExtLanes + 8, s1);
  }
}

ZISHI_TARGET_AVX2 int32_t CountAtMostAvx2(const float* d, int32_t count, float limit) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; i += 16) {
    const uint32_t m =
        LaneMask<_CMP_LE_OQ>(_mm256_loadu_ps(d + i), _mm256_loadu_ps(d + i + 8), limit) &
        LiveLanes(count - i);
    n += __builtin_popcount(m);
  }
  return n;
}

ZISHI_TARGET_AVX2 int32_t GatherBelowAvx2(const float* d, int32_t count, float limit,
                                          Candidate* out) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; i += 16) {
    const uint32_t m =
        LaneMask<_CMP_LT_OQ>(_mm256_loadu_ps(d + i), _mm256_loadu_ps(d + i + 8), limit) &
        LiveLanes(count - i);
    n = AppendMasked(d + i, i, m, out, n);
  }
  return n;
}

// For each mask of eight lanes: the set lanes' numbers, lowest first, one
// byte each, and how many there are.
struct CompressTable {
  uint64_t lanes[256];
  uint8_t count[256];
  constexpr CompressTable() : lanes(), count() {
    for (int mask = 0; mask < 256; ++mask) {
      uint64_t v = 0;
      int n = 0;
      for (int l = 0; l < 8; ++l) {
        if ((mask >> l) & 1) v |= static_cast<uint64_t>(l) << (8 * n++);
      }
      lanes[mask] = v;
      count[mask] = static_cast<uint8_t>(n);
    }
  }
};
constexpr CompressTable kCompress;

// Eight lanes at a time: the lanes below the limit moved to the front by one
// permutation (of the values and of their positions) and stored over the
// room after the ones before.
ZISHI_TARGET_AVX2 int32_t SelectBelowAvx2(const float* d, int32_t n, float limit, float* values,
                                          int32_t* ids) {
  const __m256 l = _mm256_set1_ps(limit);
  __m256i at = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i eight = _mm256_set1_epi32(8);
  int32_t m = 0;
  for (int32_t i = 0; i < n; i += 8) {
    const __m256 v = _mm256_loadu_ps(d + i);
    const int mask = _mm256_movemask_ps(_mm256_cmp_ps(v, l, _CMP_LT_OQ));
    const __m256i perm = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kCompress.lanes[mask])));
    _mm256_storeu_ps(values + m, _mm256_permutevar8x32_ps(v, perm));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ids + m), _mm256_permutevar8x32_epi32(at, perm));
    m += kCompress.count[mask];
    at = _mm256_add_epi32(at, eight);
  }
  return m;
}

// Eight values at a time against every value in turn.
ZISHI_TARGET_AVX2 int32_t RankAscendingAvx2(const float* v, int32_t m, uint16_t* order) {
  alignas(32) int32_t below[kRankMost];
  for (int32_t i = 0; i < m; i += 8) {
    const __m256 vi = _mm256_loadu_ps(v + i);
    __m256i n0 = _mm256_setzero_si256();
    __m256i n1 = _mm256_setzero_si256();
    int32_t j = 0;
    for (; j + 2 <= m; j += 2) {
      n0 = _mm256_sub_epi32(
          n0, _mm256_castps_si256(_mm256_cmp_ps(_mm256_broadcast_ss(v + j), vi, _CMP_LT_OQ)));
      n1 = _mm256_sub_epi32(
          n1, _mm256_castps_si256(_mm256_cmp_ps(_mm256_broadcast_ss(v + j + 1), vi, _CMP_LT_OQ)));
    }
    if (j < m) {
      n0 = _mm256_sub_epi32(
          n0, _mm256_castps_si256(_mm256_cmp_ps(_mm256_broadcast_ss(v + j), vi, _CMP_LT_OQ)));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(below + i), _mm256_add_epi32(n0, n1));
  }
  return PlaceRanks(below, m, order);
}

ZISHI_TARGET_AVX2 void PrefetchAvx2(const void* p, int32_t bytes) {
  // Every line that holds one of the bytes, the last one included where the
  // range does not start on a line boundary.
  if (bytes <= 0) return;
  const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(kLineBytes - 1);
  const uintptr_t last = reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(bytes - 1);
  const uintptr_t lines = (last - first) / kLineBytes + 1;
  for (uintptr_t n = 0; n < lines; ++n) {
    _mm_prefetch(reinterpret_cast<const char*>(first + n * kLineBytes), _MM_HINT_T0);
  }
}

// Bit k of mask[l] set when the term of v[8k + l] is summed: every term, or
// with sparse set those of the v[i] that are not 0 (NaN is summed).
ZISHI_TARGET_AVX2 void ColumnMasksAvx2(const float* v, int32_t sparse, uint32_t mask[8]) {
  if (sparse == 0) {
    for (int32_t l = 0; l < 8; ++l) mask[l] = 0xFFFFFFFFu;
    return;
  }
  alignas(32) uint8_t bytes[kFeatureCount / 8];
  const __m256 zero = _mm256_setzero_ps();
  for (int32_t k = 0; k < kFeatureCount / 8; ++k) {
    bytes[k] = static_cast<uint8_t>(
        _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(v + 8 * k), zero, _CMP_NEQ_UQ)));
  }
  // Bit l of every byte to its top, then the tops of the 32 bytes.
  const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
  for (int32_t l = 0; l < 8; ++l) {
    mask[l] = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_sll_epi16(b, _mm_cvtsi32_si128(7 - l))));
  }
}

// Rows of a lane's sums in registers: all 96 where there are sixteen
// registers, 48 at a time in a 32-bit build (eight).
#if defined(__x86_64__) || defined(_M_X64)
constexpr int32_t kColumnChunk = 96;
#else
constexpr int32_t kColumnChunk = 48;
#endif

// Lane by lane: lane l adds the columns of its summed terms in order.
ZISHI_TARGET_AVX2 void ProjectColumnsAvx2(const float* columns, const float* v, int32_t sparse,
                                          float* out) {
  static_assert(kReducedDim % kColumnChunk == 0 && kFeatureCount == 256,
                "whole chunks, 32 terms a lane");
  constexpr int32_t kRegs = kColumnChunk / 8;
  uint32_t mask[8];
  ColumnMasksAvx2(v, sparse, mask);
  alignas(32) float lanes[8][kReducedDim];
  for (int32_t r0 = 0; r0 < kReducedDim; r0 += kColumnChunk) {
    for (int32_t l = 0; l < 8; ++l) {
      __m256 a[kRegs];
#pragma GCC unroll 12
      for (int32_t k = 0; k < kRegs; ++k) a[k] = _mm256_setzero_ps();
      for (uint32_t m = mask[l]; m != 0; m &= m - 1) {
        const int32_t k = __builtin_ctz(m);
        const __m256 f = _mm256_broadcast_ss(v + 8 * k + l);
        const float* c = columns + static_cast<intptr_t>(32 * l + k) * kReducedDim + r0;
#pragma GCC unroll 12
        for (int32_t q = 0; q < kRegs; ++q) {
          a[q] = _mm256_add_ps(a[q], _mm256_mul_ps(_mm256_load_ps(c + 8 * q), f));
        }
      }
#pragma GCC unroll 12
      for (int32_t k = 0; k < kRegs; ++k) _mm256_store_ps(lanes[l] + r0 + 8 * k, a[k]);
    }
  }
  for (int32_t r = 0; r < kReducedDim; r += 8) {
    __m256 p[8];
#pragma GCC unroll 8
    for (int32_t l = 0; l < 8; ++l) p[l] = _mm256_load_ps(lanes[l] + r);
    _mm256_storeu_ps(out + r, _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(p[0], p[4]),
                                                          _mm256_add_ps(p[2], p[6])),
                                            _mm256_add_ps(_mm256_add_ps(p[1], p[5]),
                                                          _mm256_add_ps(p[3], p[7]))));
  }
}

const SumKernels kAvx2SumKernels = {
    DotAvx2,
    DotRowsAvx2,
    ProjectColumnsAvx2,
    SquaredDistanceAvx2,
    CentreDistancesAvx2,
    CoarseDistancesAvx2,
    CentreLaneDistancesAvx2,
    LaneDistancesAvx2,
    DiagonalSumAvx2,
    AxisProjectionsAvx2,
    BlockMinimaAvx2,
    TakeSmallestAvx2,
    FirstBelowAvx2,
    ExtensionSearchAvx2,
    CountAtMostAvx2,
    GatherBelowAvx2,
    SelectBelowAvx2,
    RankAscendingAvx2,
    PrefetchAvx2,
    1,
};

}  // namespace

const SumKernels* Avx2SumKernels() { return &kAvx2SumKernels; }

}  // namespace zishi

#else

namespace zishi {
const SumKernels* Avx2SumKernels() { return nullptr; }
}  // namespace zishi

#endif
