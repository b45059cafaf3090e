// The scalar reference kernels: plain loops in exactly the order that fixes the
// results, which the SIMD kernels reproduce bit for bit.
#include <cstdint>
#include <limits>

#include "classify/best_six.h"
#include "classify/lanes.h"
#include "classify/sums.h"

namespace zishi {
namespace {

// Terms go to eight running lanes by index modulo 8 over the whole blocks of eight, the lanes are
// combined, and leftover terms are added one by one. Float addition is not associative, so this
// grouping is part of the result.
float DotRef(const float* a, const float* b, int32_t n) {
  return EightLaneSum(n, [&](int32_t i) { return a[i] * b[i]; });
}

void DotRowsRef(const float* matrix, const float* v, int32_t rows, int32_t n, float* out) {
  for (int32_t r = 0; r < rows; ++r) out[r] = DotRef(matrix + static_cast<intptr_t>(r) * n, v, n);
}

// Each output row r is the sum over all features of column value times v[i], kept in eight lanes.
// The SSE2 kernel finds the column of v[8k + l] at slot 32l + k, so v[19] (k 2, l 3) uses slot 98.
void ProjectColumnsRef(const float* columns, const float* v, int32_t sparse, float* out) {
  for (int32_t r = 0; r < kReducedDim; ++r) {
    float lane[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < kFeatureCount; ++i) {
      // The test matches -0 as well but not NaN, which still reaches the sum. With finite columns
      // a skipped term would only add zero, so sparse saves work without changing the result.
      if (sparse != 0 && v[i] == 0.0f) continue;
      lane[i % 8] += columns[static_cast<intptr_t>(ProjectionColumnSlot(i)) * kReducedDim + r] * v[i];
    }
    out[r] = CombineLanes(lane);
  }
}

float SquaredDistanceRef(const float* x, const int16_t* m, int32_t n) {
  return EightLaneSum(n, [&](int32_t i) {
    float d = x[i] - static_cast<float>(m[i]);
    return d * d;
  });
}

// Fills in dist only; the ids in out are left as they are.
void CentreDistancesRef(const float* x, int16_t* const* rows, Candidate* out, int32_t count) {
  for (int32_t r = 0; r < count; ++r) out[r].dist = SquaredDistanceRef(x, rows[r], kCoarseDims);
}

// Reads each entry's id to find its mean and overwrites its dist, keeping the list order. The
// squares are added in one straight chain, not in eight lanes, so the low bits can differ from
// SquaredDistanceRef on the same values.
void CoarseDistancesRef(const float* x, const int16_t* means, int32_t stride, Candidate* list,
                        int32_t count) {
  for (int32_t e = 0; e < count; ++e) {
    const int16_t* m = means + static_cast<intptr_t>(list[e].id) * stride;
    float sum = 0.0f;
    for (int32_t i = 0; i < kCoarseDims; ++i) {
      float d = x[i] - static_cast<float>(m[i]);
      sum += d * d;
    }
    list[e].dist = sum;
  }
}

// A block holds one line of kExtLanes floats per dimension. With 16 lanes, template 35 is lane 3
// of block 2, and its dimension 5 is block[83]. Every lane of every block is written, so d needs
// blocks * kExtLanes entries.
void LaneDistancesRef(const float* x, const float* lanes, int32_t blocks, float* d) {
  for (int32_t b = 0; b < blocks; ++b) {
    const float* block = lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes;
    for (int32_t l = 0; l < kExtLanes; ++l) {
      float sum = 0.0f;
      for (int32_t j = 0; j < kCoarseDims; ++j) {
        float diff = x[j] - block[j * kExtLanes + l];
        sum += diff * diff;
      }
      d[b * kExtLanes + l] = sum;
    }
  }
}

// Same layout as LaneDistancesRef but summed in the eight-lane order, so the two are not
// interchangeable bit for bit.
void CentreLaneDistancesRef(const float* x, const float* lanes, int32_t blocks, float* d) {
  for (int32_t b = 0; b < blocks; ++b) {
    const float* block = lanes + static_cast<intptr_t>(b) * kCoarseDims * kExtLanes;
    for (int32_t l = 0; l < kExtLanes; ++l) {
      d[b * kExtLanes + l] = EightLaneSum(kCoarseDims, [&](int32_t i) {
        float diff = x[i] - block[i * kExtLanes + l];
        return diff * diff;
      });
    }
  }
}

// The refined reciprocal of a divisor: r = 1 / v correctly rounded, then one
// Newton-Raphson step, all in single precision.
float RefinedReciprocal(float v) {
  // v must not be 0: r would be infinite and the step would give NaN. For v = 4, r = 0.25 and the
  // result is 0.5 - 0.0625 * 4 = 0.25.
  float r = 1.0f / v;
  return (r + r) - ((r * r) * v);
}

float DiagonalSumRef(const float* x, const int16_t* m, const uint8_t* v, int32_t n) {
  const int32_t blocks = n - n % 8;
  float lane[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (int32_t i = 0; i < blocks; i += 8) {
    for (int32_t l = 0; l < 8; ++l) {
      float d = x[i + l] - static_cast<float>(m[i + l]);
      lane[l] += (d * d) * RefinedReciprocal(static_cast<float>(v[i + l]));
    }
  }
  // The tail divides directly where the blocks multiply by the refined reciprocal. The two can
  // round differently, so both forms must stay: for n = 20, terms 0 to 15 use the reciprocal and
  // 16 to 19 the division.
  return AddInOrder(CombineLanes(lane), blocks, n, [&](int32_t i) {
    float d = x[i] - static_cast<float>(m[i]);
    return (d * d) / static_cast<float>(v[i]);
  });
}

void AxisProjectionsRef(const float* x, const int16_t* m, const int8_t* axes, int32_t n,
                        int32_t count, float* out) {
  for (int32_t j = 0; j < count; ++j) {
    const int8_t* e = axes + static_cast<intptr_t>(j) * n;
    out[j] = EightLaneSum(n, [&](int32_t i) {
      return (x[i] - static_cast<float>(m[i])) * static_cast<float>(e[i]);
    });
  }
}

float BlockMinimum(const float* d) {
  float m = d[0];
  for (int l = 1; l < 8; ++l) m = d[l] < m ? d[l] : m;
  return m;
}

void BlockMinimaRef(const float* d, int32_t n, float* mins) {
  for (int32_t b = 0; b < n / 8; ++b) mins[b] = BlockMinimum(d + 8 * b);
}

// Needs n of at least 8 and mins holding the current block minima of d. Returns the index of the
// unique smallest value and retires it, so repeated calls yield ascending values. On a tie it
// returns -1 and changes nothing.
int32_t TakeSmallestRef(float* d, float* mins, int32_t n) {
  const int32_t blocks = n / 8;
  int32_t best = 0;
  for (int32_t b = 1; b < blocks; ++b) {
    if (mins[b] < mins[best]) best = b;
  }
  const float smallest = mins[best];
  int32_t equal = 0;
  // A unique smallest value gives one block minimum plus one lane, 2 in all. A second copy makes
  // it 3, whether in the same block (1 + 2) or another (2 + 1).
  for (int32_t b = 0; b < blocks; ++b) equal += mins[b] == smallest ? 1 : 0;
  int32_t lane = -1;
  for (int l = 0; l < 8; ++l) {
    if (d[8 * best + l] == smallest) {
      if (lane < 0) lane = l;
      ++equal;
    }
  }
  // The block's own lane was counted twice: once as its minimum.
  if (equal != 2) return -1;
  // Infinity keeps the taken value from winning again; only this block's minimum can have changed.
  d[8 * best + lane] = std::numeric_limits<float>::infinity();
  mins[best] = BlockMinimum(d + 8 * best);
  return 8 * best + lane;
}

int32_t FirstBelowRef(const Candidate* list, int32_t from, int32_t count, float limit) {
  for (int32_t i = from; i < count; ++i) {
    if (list[i].dist < limit) return i;
  }
  return count;
}

// Whole blocks are computed but only real templates are tracked: count 35 writes 48 distances and
// tracks 35. best and top must be set up by the caller.
void ExtensionSearchRef(const float* x, const float* lanes, int32_t count, float* d,
                        float best[6], Candidate top[6]) {
  LaneDistancesRef(x, lanes, (count + kExtLanes - 1) / kExtLanes, d);
  for (int32_t i = 0; i < count; ++i) {
    TrackBestSix(best, d[i]);
    TrackTopSix(top, i, d[i]);
  }
}

// The limit is inclusive here and strict in GatherBelowRef: for 1, 2, 2, 3 and limit 2 this counts
// 3, the other gathers 1.
int32_t CountAtMostRef(const float* d, int32_t count, float limit) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) n += d[i] <= limit ? 1 : 0;
  return n;
}

int32_t GatherBelowRef(const float* d, int32_t count, float limit, Candidate* out) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (d[i] < limit) {
      // Ids are 16 bits wide, so count must not exceed 65536.
      out[n].id = static_cast<uint16_t>(i);
      out[n].dist = d[i];
      ++n;
    }
  }
  return n;
}

// The number of values of v below v[i], for each i.
void CountBelow(const float* v, int32_t m, int32_t* below) {
  for (int32_t i = 0; i < m; ++i) {
    int32_t n = 0;
    for (int32_t j = 0; j < m; ++j) n += v[j] < v[i] ? 1 : 0;
    below[i] = n;
  }
}

}  // namespace

// values and ids need room for n entries, since rejected ones are written too and then
// overwritten. For 5, 1, 7, 2 and limit 3 it keeps values 1, 2 with ids 1, 3 and returns 2.
int32_t SelectBelowPlain(const float* d, int32_t n, float limit, float* values, int32_t* ids) {
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Written at every step, kept by counting: no branch on the data.
    values[m] = d[i];
    ids[m] = i;
    m += d[i] < limit ? 1 : 0;
  }
  return m;
}

// Returns how many leading positions are settled before the first repeated value, or m if all
// differ. Values 1, 2, 2, 3 have counts 0, 1, 1, 3: position 2 stays empty and the result is 1.
int32_t PlaceRanks(const int32_t* below, int32_t m, uint16_t* order) {
  // Equal values share their count: the positions after the first of them
  // stay empty, and the first empty position follows the first repeat.
  for (int32_t p = 0; p < m; ++p) order[p] = kEndMarker;
  for (int32_t i = 0; i < m; ++i) order[below[i]] = static_cast<uint16_t>(i);
  for (int32_t p = 1; p < m; ++p) {
    if (order[p] == kEndMarker) return p - 1;
  }
  return m;
}

namespace {

// m must not exceed kRankMost, the size of the stack array.
int32_t RankAscendingRef(const float* v, int32_t m, uint16_t* order) {
  int32_t below[kRankMost];
  CountBelow(v, m, below);
  return PlaceRanks(below, m, order);
}

void PrefetchRef(const void*, int32_t) {}

}  // namespace

// Entries are positional and must follow the member order of SumKernels. The SSE2 kernels also
// call this table for rows left over after their groups.
const SumKernels kScalarSumKernels = {
    DotRef, DotRowsRef, ProjectColumnsRef, SquaredDistanceRef, CentreDistancesRef, CoarseDistancesRef,
    CentreLaneDistancesRef, LaneDistancesRef, DiagonalSumRef, AxisProjectionsRef,
    BlockMinimaRef, TakeSmallestRef, FirstBelowRef, ExtensionSearchRef, CountAtMostRef, GatherBelowRef, SelectBelowPlain, RankAscendingRef, PrefetchRef,
    0,
};

}  // namespace zishi
