// SSE2 kernels: lanes 0-3 and 4-7 of every eight-lane sum in two registers,
// combined and finished in the order of the scalar reference.
#include "classify/best_six.h"
#include "classify/sums.h"
#include "platform/platform.h"

#if ZISHI_HAVE_SSE2

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace zishi {
namespace {

// ((P0 + P4) + (P2 + P6)) + ((P1 + P5) + (P3 + P7)) from lanes 0-3 in lo and
// 4-7 in hi.
ZISHI_INLINE float Combine(__m128 lo, __m128 hi) {
  __m128 s = _mm_add_ps(lo, hi);               // P0+P4, P1+P5, P2+P6, P3+P7
  __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));  // (P0+P4)+(P2+P6), (P1+P5)+(P3+P7)
  return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// Eight signed 16-bit values as two vectors of floats.
ZISHI_INLINE void LoadInt16x8(const int16_t* p, __m128* lo, __m128* hi) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  *lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
  *hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
}

// Four signed 16-bit values as floats.
ZISHI_INLINE __m128 LoadInt16x4(const int16_t* p) {
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}

// Eight signed bytes as two vectors of floats.
ZISHI_INLINE void LoadInt8x8(const int8_t* p, __m128* lo, __m128* hi) {
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  __m128i w = _mm_unpacklo_epi8(v, v);
  *lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 24));
  *hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(w, w), 24));
}

// Eight unsigned bytes as two vectors of floats.
ZISHI_INLINE void LoadUint8x8(const uint8_t* p, __m128* lo, __m128* hi) {
  const __m128i zero = _mm_setzero_si128();
  __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  *lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero));
  *hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w, zero));
}

float DotSse2(const float* a, const float* b, int32_t n) {
  const int32_t blocks = n - n % 8;
  __m128 lo = _mm_setzero_ps();
  __m128 hi = _mm_setzero_ps();
  for (int32_t i = 0; i < blocks; i += 8) {
    lo = _mm_add_ps(lo, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    hi = _mm_add_ps(hi, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
  }
  float total = Combine(lo, hi);
  for (int32_t i = blocks; i < n; ++i) total += a[i] * b[i];
  return total;
}

// Two rows at a time share the loads of v (eight registers on i686).
void DotRowsSse2(const float* matrix, const float* v, int32_t rows, int32_t n, float* out) {
  const int32_t blocks = n - n % 8;
  int32_t r = 0;
  for (; r + 2 <= rows; r += 2) {
    const float* a = matrix + static_cast<intptr_t>(r) * n;
    const float* b = a + n;
    __m128 alo = _mm_setzero_ps(), ahi = _mm_setzero_ps();
    __m128 blo = _mm_setzero_ps(), bhi = _mm_setzero_ps();
    for (int32_t i = 0; i < blocks; i += 8) {
      __m128 vlo = _mm_loadu_ps(v + i);
      __m128 vhi = _mm_loadu_ps(v + i + 4);
      alo = _mm_add_ps(alo, _mm_mul_ps(_mm_loadu_ps(a + i), vlo));
      ahi = _mm_add_ps(ahi, _mm_mul_ps(_mm_loadu_ps(a + i + 4), vhi));
      blo = _mm_add_ps(blo, _mm_mul_ps(_mm_loadu_ps(b + i), vlo));
      bhi = _mm_add_ps(bhi, _mm_mul_ps(_mm_loadu_ps(b + i + 4), vhi));
    }
    float ta = Combine(alo, ahi);
    float tb = Combine(blo, bhi);
    for (int32_t i = blocks; i < n; ++i) {
      ta += a[i] * v[i];
      tb += b[i] * v[i];
    }
    out[r] = ta;
    out[r + 1] = tb;
  }
  for (; r < rows; ++r) out[r] = DotSse2(matrix + static_cast<intptr_t>(r) * n, v, n);
}

float SquaredDistanceSse2(const float* x, const int16_t* m, int32_t n) {
  const int32_t blocks = n - n % 8;
  __m128 lo = _mm_setzero_ps();
  __m128 hi = _mm_setzero_ps();
  for (int32_t i = 0; i < blocks; i += 8) {
    __m128 mlo, mhi;
    LoadInt16x8(m + i, &mlo, &mhi);
    __m128 dlo = _mm_sub_ps(_mm_loadu_ps(x + i), mlo);
    __m128 dhi = _mm_sub_ps(_mm_loadu_ps(x + i + 4), mhi);
    lo = _mm_add_ps(lo, _mm_mul_ps(dlo, dlo));
    hi = _mm_add_ps(hi, _mm_mul_ps(dhi, dhi));
  }
  float total = Combine(lo, hi);
  for (int32_t i = blocks; i < n; ++i) {
    float d = x[i] - static_cast<float>(m[i]);
    total += d * d;
  }
  return total;
}

// One row's squared differences in dimensions 4k .. 4k + 3.
ZISHI_INLINE __m128 SquaredChunk(const __m128* x, const int16_t* m, int k) {
  __m128 d = _mm_sub_ps(x[k], LoadInt16x4(m + 4 * k));
  return _mm_mul_ps(d, d);
}

// The squared differences of four rows in dimensions 0 to 19, transposed:
// t[i] holds dimension i of rows 0 to 3, one lane each.
ZISHI_INLINE void TransposedSquares(const __m128* xs, const int16_t* const* m, __m128 t[kCoarseDims]) {
  static_assert(kCoarseDims == 20, "five chunks of four dimensions");
  for (int k = 0; k < 5; ++k) {
    __m128 r0 = SquaredChunk(xs, m[0], k);
    __m128 r1 = SquaredChunk(xs, m[1], k);
    __m128 r2 = SquaredChunk(xs, m[2], k);
    __m128 r3 = SquaredChunk(xs, m[3], k);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    t[4 * k] = r0;
    t[4 * k + 1] = r1;
    t[4 * k + 2] = r2;
    t[4 * k + 3] = r3;
  }
}

ZISHI_INLINE void LoadCoarseX(const float* x, __m128 xs[5]) {
  for (int k = 0; k < 5; ++k) xs[k] = _mm_loadu_ps(x + 4 * k);
}

// Four rows at a time, one lane each, in the order of the eight-lane sum:
// lane l of row r is t[l] + t[l + 8], the lanes combine, 16 to 19 follow.
void CentreDistancesSse2(const float* x, int16_t* const* rows, Candidate* out, int32_t count) {
  __m128 xs[5];
  LoadCoarseX(x, xs);
  int32_t r = 0;
  for (; r + 4 <= count; r += 4) {
    __m128 t[kCoarseDims];
    TransposedSquares(xs, rows + r, t);
    const __m128 zero = _mm_setzero_ps();
    __m128 p[8];
    for (int l = 0; l < 8; ++l) p[l] = _mm_add_ps(_mm_add_ps(zero, t[l]), t[l + 8]);
    __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(p[0], p[4]), _mm_add_ps(p[2], p[6])),
                            _mm_add_ps(_mm_add_ps(p[1], p[5]), _mm_add_ps(p[3], p[7])));
    for (int i = 16; i < kCoarseDims; ++i) sum = _mm_add_ps(sum, t[i]);
    float d[4];
    _mm_storeu_ps(d, sum);
    for (int l = 0; l < 4; ++l) out[r + l].dist = d[l];
  }
  if (r < count) kScalarSumKernels.centre_distances(x, rows + r, out + r, count - r);
}

// Four entries at a time, one lane each, the dimensions added in order.
void CoarseDistancesSse2(const float* x, const int16_t* means, int32_t stride, Candidate* list,
                         int32_t count) {
  __m128 xs[5];
  LoadCoarseX(x, xs);
  int32_t e = 0;
  for (; e + 4 <= count; e += 4) {
    const int16_t* m[4];
    for (int l = 0; l < 4; ++l) m[l] = means + static_cast<intptr_t>(list[e + l].id) * stride;
    __m128 t[kCoarseDims];
    TransposedSquares(xs, m, t);
    __m128 sum = _mm_setzero_ps();
    for (int i = 0; i < kCoarseDims; ++i) sum = _mm_add_ps(sum, t[i]);
    float d[4];
    _mm_storeu_ps(d, sum);
    for (int l = 0; l < 4; ++l) list[e + l].dist = d[l];
  }
  if (e < count) kScalarSumKernels.coarse_distances(x, means, stride, list + e, count - e);
}

// q = (r + r) - ((r * r) * v), r = 1 / v, four at a time.
ZISHI_INLINE __m128 RefinedReciprocal(__m128 v) {
  __m128 r = _mm_div_ps(_mm_set1_ps(1.0f), v);
  return _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(_mm_mul_ps(r, r), v));
}

float DiagonalSumSse2(const float* x, const int16_t* m, const uint8_t* v, int32_t n) {
  const int32_t blocks = n - n % 8;
  __m128 lo = _mm_setzero_ps();
  __m128 hi = _mm_setzero_ps();
  for (int32_t i = 0; i < blocks; i += 8) {
    __m128 mlo, mhi, vlo, vhi;
    LoadInt16x8(m + i, &mlo, &mhi);
    LoadUint8x8(v + i, &vlo, &vhi);
    __m128 dlo = _mm_sub_ps(_mm_loadu_ps(x + i), mlo);
    __m128 dhi = _mm_sub_ps(_mm_loadu_ps(x + i + 4), mhi);
    lo = _mm_add_ps(lo, _mm_mul_ps(_mm_mul_ps(dlo, dlo), RefinedReciprocal(vlo)));
    hi = _mm_add_ps(hi, _mm_mul_ps(_mm_mul_ps(dhi, dhi), RefinedReciprocal(vhi)));
  }
  float total = Combine(lo, hi);
  for (int32_t i = blocks; i < n; ++i) {
    float d = x[i] - static_cast<float>(m[i]);
    total += (d * d) / static_cast<float>(v[i]);
  }
  return total;
}

// Two axes at a time share the differences x - m.
void AxisProjectionsSse2(const float* x, const int16_t* m, const int8_t* axes, int32_t n,
                         int32_t count, float* out) {
  const int32_t blocks = n - n % 8;
  int32_t j = 0;
  for (; j + 2 <= count; j += 2) {
    const int8_t* a = axes + static_cast<intptr_t>(j) * n;
    const int8_t* b = a + n;
    __m128 alo = _mm_setzero_ps(), ahi = _mm_setzero_ps();
    __m128 blo = _mm_setzero_ps(), bhi = _mm_setzero_ps();
    for (int32_t i = 0; i < blocks; i += 8) {
      __m128 mlo, mhi, elo, ehi;
      LoadInt16x8(m + i, &mlo, &mhi);
      __m128 dlo = _mm_sub_ps(_mm_loadu_ps(x + i), mlo);
      __m128 dhi = _mm_sub_ps(_mm_loadu_ps(x + i + 4), mhi);
      LoadInt8x8(a + i, &elo, &ehi);
      alo = _mm_add_ps(alo, _mm_mul_ps(dlo, elo));
      ahi = _mm_add_ps(ahi, _mm_mul_ps(dhi, ehi));
      LoadInt8x8(b + i, &elo, &ehi);
      blo = _mm_add_ps(blo, _mm_mul_ps(dlo, elo));
      bhi = _mm_add_ps(bhi, _mm_mul_ps(dhi, ehi));
    }
    float ta = Combine(alo, ahi);
    float tb = Combine(blo, bhi);
    for (int32_t i = blocks; i < n; ++i) {
      float d = x[i] - static_cast<float>(m[i]);
      ta += d * static_cast<float>(a[i]);
      tb += d * static_cast<float>(b[i]);
    }
    out[j] = ta;
    out[j + 1] = tb;
  }
  if (j < count) {
    kScalarSumKernels.axis_projections(x, m, axes + static_cast<intptr_t>(j) * n, n, count - j,
                                       out + j);
  }
}

// The smallest value of v in every lane.
ZISHI_INLINE __m128 AllMin(__m128 v) {
  v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
}

ZISHI_INLINE float BlockMinimum(const float* d) {
  return _mm_cvtss_f32(AllMin(_mm_min_ps(_mm_loadu_ps(d), _mm_loadu_ps(d + 4))));
}

void BlockMinimaSse2(const float* d, int32_t n, float* mins) {
  for (int32_t b = 0; b < n / 8; ++b) mins[b] = BlockMinimum(d + 8 * b);
}

// Lanes of v equal to every lane of m, counted into the 32-bit lanes of count.
ZISHI_INLINE __m128i CountEqual(__m128i count, __m128 v, __m128 m) {
  return _mm_sub_epi32(count, _mm_castps_si128(_mm_cmpeq_ps(v, m)));
}

ZISHI_INLINE int32_t SumLanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

int32_t TakeSmallestSse2(float* d, float* mins, int32_t n) {
  const int32_t blocks = n / 8;
  __m128 m = _mm_loadu_ps(mins);
  for (int32_t b = 4; b < blocks; b += 4) m = _mm_min_ps(m, _mm_loadu_ps(mins + b));
  m = AllMin(m);
  __m128i equal = _mm_setzero_si128();
  int32_t best = -1;
  for (int32_t b = 0; b < blocks; b += 4) {
    const __m128 v = _mm_loadu_ps(mins + b);
    equal = CountEqual(equal, v, m);
    if (best < 0 && _mm_movemask_ps(_mm_cmpeq_ps(v, m)) != 0) best = b;
  }
  const float smallest = _mm_cvtss_f32(m);
  while (mins[best] != smallest) ++best;
  float* block = d + 8 * best;
  equal = CountEqual(equal, _mm_loadu_ps(block), m);
  equal = CountEqual(equal, _mm_loadu_ps(block + 4), m);
  // The block's own lane is counted twice: once as its minimum.
  if (SumLanes(equal) != 2) return -1;
  int lane = 0;
  while (block[lane] != smallest) ++lane;
  block[lane] = std::numeric_limits<float>::infinity();
  mins[best] = BlockMinimum(block);
  return 8 * best + lane;
}

static_assert(sizeof(Candidate) == 12 && offsetof(Candidate, dist) == 8,
              "dist is float 2 of each three");

// Four records at a time: the dists are floats 2, 5, 8 and 11 of them.
int32_t FirstBelowSse2(const Candidate* list, int32_t from, int32_t count, float limit) {
  const __m128 l = _mm_set1_ps(limit);
  int32_t i = from;
  for (; i + 4 <= count; i += 4) {
    const float* f = reinterpret_cast<const float*>(list + i);
    const __m128 v0 = _mm_loadu_ps(f);
    const __m128 v1 = _mm_loadu_ps(f + 4);
    const __m128 v2 = _mm_loadu_ps(f + 8);
    const __m128 t0 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2));  // d0 d0 d1 d1
    const __m128 t1 = _mm_shuffle_ps(v2, v2, _MM_SHUFFLE(3, 3, 0, 0));  // d2 d2 d3 d3
    const __m128 d = _mm_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0));   // d0 d1 d2 d3
    if (_mm_movemask_ps(_mm_cmplt_ps(d, l)) != 0) break;
  }
  for (; i < count; ++i) {
    if (list[i].dist < limit) return i;
  }
  return count;
}

// Four registers of four lanes: lanes 0-3, 4-7, 8-11 and 12-15 of a block.
struct Lanes16 {
  __m128 q0, q1, q2, q3;
};

// The in-order sums of the squared differences over dimensions 0 ..
// kCoarseDims - 1 of a block of 16 templates, in four named registers (an
// array of them would live in memory).
ZISHI_INLINE Lanes16 BlockSums(const float* x, const float* t) {
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
  __m128 s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
  for (int32_t j = 0; j < kCoarseDims; ++j) {
    const __m128 xj = _mm_set1_ps(x[j]);
    const float* line = t + j * kExtLanes;
    const __m128 d0 = _mm_sub_ps(xj, _mm_load_ps(line));
    const __m128 d1 = _mm_sub_ps(xj, _mm_load_ps(line + 4));
    const __m128 d2 = _mm_sub_ps(xj, _mm_load_ps(line + 8));
    const __m128 d3 = _mm_sub_ps(xj, _mm_load_ps(line + 12));
    s0 = _mm_add_ps(s0, _mm_mul_ps(d0, d0));
    s1 = _mm_add_ps(s1, _mm_mul_ps(d1, d1));
    s2 = _mm_add_ps(s2, _mm_mul_ps(d2, d2));
    s3 = _mm_add_ps(s3, _mm_mul_ps(d3, d3));
  }
  return Lanes16{s0, s1, s2, s3};
}

ZISHI_INLINE void StoreLanes(float* d, const Lanes16& v) {
  _mm_storeu_ps(d, v.q0);
  _mm_storeu_ps(d + 4, v.q1);
  _mm_storeu_ps(d + 8, v.q2);
  _mm_storeu_ps(d + 12, v.q3);
}

ZISHI_INLINE Lanes16 LoadLanes(const float* d) {
  return Lanes16{_mm_loadu_ps(d), _mm_loadu_ps(d + 4), _mm_loadu_ps(d + 8), _mm_loadu_ps(d + 12)};
}

ZISHI_INLINE uint32_t Movemask16(__m128 c0, __m128 c1, __m128 c2, __m128 c3) {
  return static_cast<uint32_t>(_mm_movemask_ps(c0)) |
         static_cast<uint32_t>(_mm_movemask_ps(c1)) << 4 |
         static_cast<uint32_t>(_mm_movemask_ps(c2)) << 8 |
         static_cast<uint32_t>(_mm_movemask_ps(c3)) << 12;
}

// The lanes below limit, and those not above it.
ZISHI_INLINE uint32_t BelowMask(const Lanes16& v, float limit) {
  const __m128 l = _mm_set1_ps(limit);
  return Movemask16(_mm_cmplt_ps(v.q0, l), _mm_cmplt_ps(v.q1, l), _mm_cmplt_ps(v.q2, l),
                    _mm_cmplt_ps(v.q3, l));
}

ZISHI_INLINE uint32_t AtMostMask(const Lanes16& v, float limit) {
  const __m128 l = _mm_set1_ps(limit);
  return Movemask16(_mm_cmple_ps(v.q0, l), _mm_cmple_ps(v.q1, l), _mm_cmple_ps(v.q2, l),
                    _mm_cmple_ps(v.q3, l));
}

// A block of 16 templates per step, each lane adding its template's
// dimensions in order; the trackings only see the lanes below best[5].
void ExtensionSearchSse2(const float* x, const float* lanes, int32_t count, float* d,
                         float best[6], Candidate top[6]) {
  const int32_t blocks = (count + kExtLanes - 1) / kExtLanes;
  for (int32_t b = 0; b < blocks; ++b) {
    const Lanes16 s = BlockSums(x, lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes);
    float* out = d + b * kExtLanes;
    StoreLanes(out, s);
    const uint32_t below = BelowMask(s, best[5]) & LiveLanes(count - b * kExtLanes);
    if (below != 0) TrackMasked(best, top, out, b * kExtLanes, below);
  }
}

// (x[i] - t[i])^2 for four lanes of a lane-table line.
ZISHI_INLINE __m128 LaneSquare(const float* x, const float* t, int32_t i) {
  const __m128 d = _mm_sub_ps(_mm_set1_ps(x[i]), _mm_loadu_ps(t + i * kExtLanes));
  return _mm_mul_ps(d, d);
}

// The eight-lane sum of each lane's 20 squares, one centre per lane, for the
// four lanes at t.
ZISHI_INLINE __m128 CentreQuarter(const float* x, const float* t) {
  const __m128 zero = _mm_setzero_ps();
  __m128 p[8];
  for (int32_t l = 0; l < 8; ++l) {
    p[l] = _mm_add_ps(_mm_add_ps(zero, LaneSquare(x, t, l)), LaneSquare(x, t, l + 8));
  }
  __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(p[0], p[4]), _mm_add_ps(p[2], p[6])),
                          _mm_add_ps(_mm_add_ps(p[1], p[5]), _mm_add_ps(p[3], p[7])));
  for (int32_t i = 16; i < kCoarseDims; ++i) sum = _mm_add_ps(sum, LaneSquare(x, t, i));
  return sum;
}

void CentreLaneDistancesSse2(const float* x, const float* lanes, int32_t blocks, float* d) {
  for (int32_t b = 0; b < blocks; ++b) {
    const float* t = lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes;
    for (int q = 0; q < 4; ++q) _mm_storeu_ps(d + b * kExtLanes + 4 * q, CentreQuarter(x, t + 4 * q));
  }
}

void LaneDistancesSse2(const float* x, const float* lanes, int32_t blocks, float* d) {
  for (int32_t b = 0; b < blocks; ++b) {
    StoreLanes(d + b * kExtLanes,
               BlockSums(x, lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes));
  }
}

int32_t CountAtMostSse2(const float* d, int32_t count, float limit) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; i += 16) {
    uint32_t m = AtMostMask(LoadLanes(d + i), limit) & LiveLanes(count - i);
    for (; m != 0; m &= m - 1) ++n;
  }
  return n;
}

int32_t GatherBelowSse2(const float* d, int32_t count, float limit, Candidate* out) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; i += 16) {
    n = AppendMasked(d + i, i, BelowMask(LoadLanes(d + i), limit) & LiveLanes(count - i), out, n);
  }
  return n;
}

// Four values at a time against every value in turn.
int32_t RankAscendingSse2(const float* v, int32_t m, uint16_t* order) {
  alignas(16) int32_t below[kRankMost];
  for (int32_t i = 0; i < m; i += 4) {
    const __m128 vi = _mm_loadu_ps(v + i);
    __m128i n0 = _mm_setzero_si128();
    __m128i n1 = _mm_setzero_si128();
    int32_t j = 0;
    for (; j + 2 <= m; j += 2) {
      n0 = _mm_sub_epi32(n0, _mm_castps_si128(_mm_cmplt_ps(_mm_set1_ps(v[j]), vi)));
      n1 = _mm_sub_epi32(n1, _mm_castps_si128(_mm_cmplt_ps(_mm_set1_ps(v[j + 1]), vi)));
    }
    if (j < m) n0 = _mm_sub_epi32(n0, _mm_castps_si128(_mm_cmplt_ps(_mm_set1_ps(v[j]), vi)));
    _mm_store_si128(reinterpret_cast<__m128i*>(below + i), _mm_add_epi32(n0, n1));
  }
  return PlaceRanks(below, m, order);
}

void PrefetchSse2(const void* p, int32_t bytes) {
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
void ColumnMasksSse2(const float* v, int32_t sparse, uint32_t mask[8]) {
  if (sparse == 0) {
    for (int32_t l = 0; l < 8; ++l) mask[l] = 0xFFFFFFFFu;
    return;
  }
  alignas(16) uint8_t bytes[kFeatureCount / 8];
  const __m128 zero = _mm_setzero_ps();
  for (int32_t k = 0; k < kFeatureCount / 8; ++k) {
    const int lo = _mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(v + 8 * k), zero));
    const int hi = _mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(v + 8 * k + 4), zero));
    bytes[k] = static_cast<uint8_t>(lo | (hi << 4));
  }
  // Bit l of every byte to its top, then the tops of the 32 bytes.
  const __m128i b0 = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i b1 = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16));
  for (int32_t l = 0; l < 8; ++l) {
    const __m128i shift = _mm_cvtsi32_si128(7 - l);
    const uint32_t low = static_cast<uint32_t>(_mm_movemask_epi8(_mm_sll_epi16(b0, shift)));
    const uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(_mm_sll_epi16(b1, shift)));
    mask[l] = low | (high << 16);
  }
}

// Lane by lane, 24 rows at a time (six registers, within the eight of a
// 32-bit build): lane l adds the columns of its summed terms in order.
void ProjectColumnsSse2(const float* columns, const float* v, int32_t sparse, float* out) {
  static_assert(kReducedDim % 24 == 0 && kFeatureCount == 256, "whole chunks, 32 terms a lane");
  uint32_t mask[8];
  ColumnMasksSse2(v, sparse, mask);
  alignas(16) float lanes[8][kReducedDim];
  for (int32_t r0 = 0; r0 < kReducedDim; r0 += 24) {
    for (int32_t l = 0; l < 8; ++l) {
      __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps();
      __m128 a3 = _mm_setzero_ps(), a4 = _mm_setzero_ps(), a5 = _mm_setzero_ps();
      for (uint32_t m = mask[l]; m != 0; m &= m - 1) {
        const int32_t k = __builtin_ctz(m);
        const __m128 f = _mm_set1_ps(v[8 * k + l]);
        const float* c = columns + static_cast<intptr_t>(32 * l + k) * kReducedDim + r0;
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(c), f));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(c + 4), f));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_load_ps(c + 8), f));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_load_ps(c + 12), f));
        a4 = _mm_add_ps(a4, _mm_mul_ps(_mm_load_ps(c + 16), f));
        a5 = _mm_add_ps(a5, _mm_mul_ps(_mm_load_ps(c + 20), f));
      }
      float* to = lanes[l] + r0;
      _mm_store_ps(to, a0);
      _mm_store_ps(to + 4, a1);
      _mm_store_ps(to + 8, a2);
      _mm_store_ps(to + 12, a3);
      _mm_store_ps(to + 16, a4);
      _mm_store_ps(to + 20, a5);
    }
  }
  for (int32_t r = 0; r < kReducedDim; r += 4) {
    __m128 p[8];
    for (int32_t l = 0; l < 8; ++l) p[l] = _mm_load_ps(lanes[l] + r);
    _mm_storeu_ps(out + r, _mm_add_ps(_mm_add_ps(_mm_add_ps(p[0], p[4]), _mm_add_ps(p[2], p[6])),
                                      _mm_add_ps(_mm_add_ps(p[1], p[5]), _mm_add_ps(p[3], p[7]))));
  }
}

const SumKernels kSse2SumKernels = {
    DotSse2,
    DotRowsSse2,
    ProjectColumnsSse2,
    SquaredDistanceSse2,
    CentreDistancesSse2,
    CoarseDistancesSse2,
    CentreLaneDistancesSse2,
    LaneDistancesSse2,
    DiagonalSumSse2,
    AxisProjectionsSse2,
    BlockMinimaSse2,
    TakeSmallestSse2,
    FirstBelowSse2,
    ExtensionSearchSse2,
    CountAtMostSse2,
    GatherBelowSse2,
    SelectBelowPlain,
    RankAscendingSse2,
    PrefetchSse2,
    0,
};

}  // namespace

const SumKernels* Sse2SumKernels() { return &kSse2SumKernels; }

}  // namespace zishi

#else

namespace zishi {
const SumKernels* Sse2SumKernels() { return nullptr; }
}  // namespace zishi

#endif
