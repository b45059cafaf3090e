// The inner loops of classification (the long sums, the search for the
// nearest cluster): one table of functions per SIMD level, all giving the same
// bits and decisions as the scalar reference in sums_ref.cpp.
#ifndef ZISHI_CLASSIFY_SUMS_H
#define ZISHI_CLASSIFY_SUMS_H

#include <cstdint>

#include "model/model.h"
#include "platform/cpu.h"

namespace zishi {

// Model values (8- and 16-bit integers) are converted exactly to single
// precision; every sum named "eight-lane" follows EightLaneSum (lanes.h).
// No pointer needs more than 4-byte alignment.
// The most values rank_ascending ranks at once.
constexpr int32_t kRankMost = 128;

struct SumKernels {
  // Eight-lane sum of a[i] * b[i] for i < n.
  float (*dot)(const float* a, const float* b, int32_t n);

  // out[r] = dot(matrix + r * n, v, n) for r < rows.
  void (*dot_rows)(const float* matrix, const float* v, int32_t rows, int32_t n, float* out);

  // dot_rows of the kReducedDim x kFeatureCount projection from its columns:
  // out[r] = the eight-lane sum over i < kFeatureCount of columns[kReducedDim
  // * ProjectionColumnSlot(i) + r] * v[i] (columns at a line boundary).  With sparse set, the terms
  // of the v[i] equal to 0 (of either sign) are left out: each would add a
  // zero of either sign to its lane, which changes no bit of a sum that starts
  // at +0, as long as every weight is finite.
  void (*project_columns)(const float* columns, const float* v, int32_t sparse, float* out);

  // Eight-lane sum of (x[i] - m[i])^2 for i < n.
  float (*squared_distance)(const float* x, const int16_t* m, int32_t n);

  // For r < count: out[r].dist = squared_distance(x, rows[r], kCoarseDims).
  void (*centre_distances)(const float* x, int16_t* const* rows, Candidate* out, int32_t count);

  // For each of the count entries: dist = (x[i] - mean[i])^2 summed in order
  // over i < kCoarseDims, mean being row id of means (rows of stride values).
  void (*coarse_distances)(const float* x, const int16_t* means, int32_t stride, Candidate* list,
                           int32_t count);

  // For the blocks of a lane table (model.h) at a line boundary: d[16b + l]
  // = the eight-lane sum (lanes.h) of (x[i] - t[i])^2 over i < kCoarseDims,
  // t the values of lane l of block b: the cluster centre distances.
  void (*centre_lane_distances)(const float* x, const float* lanes, int32_t blocks, float* d);

  // For the blocks of a lane table (model.h) at a line boundary: d[16b + l]
  // = (x[i] - t[i])^2 added in order over i < kCoarseDims, t the values of
  // lane l of block b.
  void (*lane_distances)(const float* x, const float* lanes, int32_t blocks, float* d);

  // Eight-lane sum of (x[i] - m[i])^2 / v[i] for i < n: within the complete
  // blocks of eight the division is a multiplication by q = (r + r) - (r * r)
  // * v with r = 1 / v; the tail divides exactly.  v = 0 gives NaN or inf.
  float (*diagonal_sum)(const float* x, const int16_t* m, const uint8_t* v, int32_t n);

  // out[j] = eight-lane sum of (x[i] - m[i]) * axes[j * n + i] over i < n,
  // for j < count.
  void (*axis_projections)(const float* x, const int16_t* m, const int8_t* axes, int32_t n,
                           int32_t count, float* out);

  // Smallest values one at a time.  d holds n values, n a multiple of 64,
  // none of them NaN; mins[b] is the smallest of d[8b] .. d[8b + 7], as
  // block_minima sets it.  take_smallest returns the position of the
  // smallest value of d, sets it to +inf and updates mins; when the smallest
  // value occurs more than once (-0 and +0 count as equal) it returns -1 and
  // changes nothing.
  void (*block_minima)(const float* d, int32_t n, float* mins);
  int32_t (*take_smallest)(float* d, float* mins, int32_t n);

  // The first i in from .. count - 1 with list[i].dist < limit, or count
  // (NaN is never below; the first count entries are read).
  int32_t (*first_below)(const Candidate* list, int32_t from, int32_t count, float limit);

  // The extension search over a lane table (model.h) of count templates, at
  // a line boundary.  d[i] = (x[j] - t_i[j])^2 added in order over
  // j < kCoarseDims, for every i below count rounded up to a whole block of
  // 16 (d at a line boundary); then, in the order of i < count, best updated
  // by TrackBestSix and top by TrackTopSix (best_six.h).
  void (*extension_search)(const float* x, const float* lanes, int32_t count, float* d,
                           float best[6], Candidate top[6]);

  // The number of i < count with d[i] <= limit (NaN never is); d has room for
  // count rounded up to 16 values.
  int32_t (*count_at_most)(const float* d, int32_t count, float limit);

  // out[k] = {i, d[i]} (aux untouched) for the k-th i < count, in order, with
  // d[i] < limit (NaN never is); returns their number.  d as above.
  int32_t (*gather_below)(const float* d, int32_t count, float limit, Candidate* out);

  // The i < n, ascending, with d[i] < limit (NaN never is): values[k] =
  // d[i] and ids[k] = i for the k-th of them; returns their number.  n is a
  // multiple of 16; values and ids have room for n + 16 entries.
  int32_t (*select_below)(const float* d, int32_t n, float limit, float* values, int32_t* ids);

  // Ranks the m values of v, none of them NaN, 0 < m <= kRankMost: returns
  // q, the first position p at which the p-th and the (p + 1)-th smallest
  // values (from the 0-th) are equal, or m when all differ, and sets
  // order[p] for p < q to the index in v of the p-th smallest (-0 and +0
  // count as equal).  v and order have room for m rounded up to 16; the
  // values past m may be anything, the order past q is left undefined.
  int32_t (*rank_ascending)(const float* v, int32_t m, uint16_t* order);

  // Asks for the bytes at p to be brought into the cache ahead of their use;
  // changes nothing else (the scalar table does nothing).
  void (*prefetch)(const void* p, int32_t bytes);

  // 1 where rank_ascending ranks a list of a few tens of values faster than
  // the quick-sort of candidates.cpp does (the tables with 8 or 16 lanes to a
  // compare), 0 where it does not.
  int32_t ranks_short_lists;
};

// select_below of the scalar table, which the SSE2 table shares: a
// branch-free plain loop.
int32_t SelectBelowPlain(const float* d, int32_t n, float limit, float* values, int32_t* ids);

// The last step of every rank_ascending: order from the counts of smaller
// values below[i] of the m values, and the returned q (as rank_ascending).
int32_t PlaceRanks(const int32_t* below, int32_t m, uint16_t* order);

// The kernels of exactly that level, or null where this build has none (the
// scalar table always exists); whether the processor runs them is the
// caller's question (DetectSimdLevel).
const SumKernels* SumKernelsForLevel(SimdLevel level);

// The kernels of DetectSimdLevel(), chosen at the first call.
const SumKernels& ActiveSumKernels();

// The tables of each file; null where the build has no such path.
extern const SumKernels kScalarSumKernels;
const SumKernels* Sse2SumKernels();
const SumKernels* Avx2SumKernels();
// The AVX2 table with the kernels that gain from AVX-512 replaced.
const SumKernels* Avx512SumKernels();

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_SUMS_H
