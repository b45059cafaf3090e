// AVX2 kernels, chosen at run time on x86-64: the eight lanes of every
// eight-lane sum in one register, the halves added first, then finished in the
// order of the scalar reference.  No fused multiply-add anywhere.
#include "classify/sums.h"
#include "platform/platform.h"

#if ZISHI_HAVE_AVX2_PATH

#include <immintrin.h>

#include <cstdint>

namespace zishi {
namespace {

// ((P0 + P4) + (P2 + P6)) + ((P1 + P5) + (P3 + P7)) from lanes 0-7.
ZISHI_TARGET_AVX2 inline float Combine(__m256 lanes) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(lanes), _mm256_extractf128_ps(lanes, 1));
  __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
  return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

ZISHI_TARGET_AVX2 inline __m256 LoadInt16x8(const int16_t* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v));
}

ZISHI_TARGET_AVX2 inline __m128 LoadInt16x4(const int16_t* p) {
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_cvtepi32_ps(_mm_cvtepi16_epi32(v));
}

ZISHI_TARGET_AVX2 inline __m256 LoadInt8x8(const int8_t* p) {
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(v));
}

ZISHI_TARGET_AVX2 inline __m256 LoadUint8x8(const uint8_t* p) {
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

// Squared differences of two entries in dimensions 4k .. 4k + 3: entry lo in
// the low half, entry hi in the high half.
ZISHI_TARGET_AVX2 inline __m256 SquaredChunkPair(__m256 x, const int16_t* lo, const int16_t* hi,
                                                 int k) {
  __m256 m = _mm256_set_m128(LoadInt16x4(hi + 4 * k), LoadInt16x4(lo + 4 * k));
  __m256 d = _mm256_sub_ps(x, m);
  return _mm256_mul_ps(d, d);
}

// Eight entries at a time, one lane each: entries 0-3 in the low halves and
// 4-7 in the high halves, transposed within the halves so that one register
// holds one dimension of all eight; the dimensions are then added in order.
ZISHI_TARGET_AVX2 void CoarseDistancesAvx2(const float* x, const int16_t* means, int32_t stride,
                                           Candidate* list, int32_t count) {
  static_assert(kCoarseDims == 20, "five chunks of four dimensions");
  __m256 xs[5];
  for (int k = 0; k < 5; ++k) {
    __m128 c = _mm_loadu_ps(x + 4 * k);
    xs[k] = _mm256_set_m128(c, c);
  }
  int32_t e = 0;
  for (; e + 8 <= count; e += 8) {
    const int16_t* m[8];
    for (int l = 0; l < 8; ++l) m[l] = means + static_cast<intptr_t>(list[e + l].id) * stride;
    __m256 sum = _mm256_setzero_ps();
    for (int k = 0; k < 5; ++k) {
      __m256 r0 = SquaredChunkPair(xs[k], m[0], m[4], k);
      __m256 r1 = SquaredChunkPair(xs[k], m[1], m[5], k);
      __m256 r2 = SquaredChunkPair(xs[k], m[2], m[6], k);
      __m256 r3 = SquaredChunkPair(xs[k], m[3], m[7], k);
      __m256 t0 = _mm256_unpacklo_ps(r0, r1);
      __m256 t1 = _mm256_unpacklo_ps(r2, r3);
      __m256 t2 = _mm256_unpackhi_ps(r0, r1);
      __m256 t3 = _mm256_unpackhi_ps(r2, r3);
      sum = _mm256_add_ps(sum, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0)));
      sum = _mm256_add_ps(sum, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2)));
      sum = _mm256_add_ps(sum, _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0)));
      sum = _mm256_add_ps(sum, _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2)));
    }
    float d[8];
    _mm256_storeu_ps(d, sum);
    for (int l = 0; l < 4; ++l) {
      list[e + l].dist = d[l];
      list[e + 4 + l].dist = d[4 + l];
    }
  }
  if (e < count) kScalarSumKernels.coarse_distances(x, means, stride, list + e, count - e);
}

// q = (r + r) - ((r * r) * v), r = 1 / v, eight at a time.
ZISHI_TARGET_AVX2 inline __m256 RefinedReciprocal(__m256 v) {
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

const SumKernels kAvx2SumKernels = {
    DotAvx2,
    DotRowsAvx2,
    SquaredDistanceAvx2,
    CoarseDistancesAvx2,
    DiagonalSumAvx2,
    AxisProjectionsAvx2,
};

}  // namespace

const SumKernels* Avx2SumKernels() { return &kAvx2SumKernels; }

}  // namespace zishi

#else

namespace zishi {
const SumKernels* Avx2SumKernels() { return nullptr; }
}  // namespace zishi

#endif
