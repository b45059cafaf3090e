// Fine scoring of the coarse list: diagonal or MQDF distances per class,
// ranking to the ten best, and the offset that lifts the best score to 5.
#include "classify/fine.h"

#include <cstring>

#include "classify/candidates.h"
#include "classify/coarse.h"
#include "classify/confidence.h"
#include "classify/lanes.h"
#include "classify/sums.h"

namespace zishi {
namespace {

constexpr float kRescaleFactor = 4.0690105e-7f;  // 0x34DA740E, nearest to 1 / 2457600
constexpr float kDiagonalScale = 1.5625e-5f;     // 0x3783126F, nearest to 1 / 64000
constexpr float kAxisScale = 6.103515625e-5f;    // 0x38800000, 2^-14
constexpr int32_t kRankedEntries = 10;
constexpr int32_t kRatioThresholdOffset = 12;  // bytes 12..15 of a class's ratio record

// Brings class c's mean row and its diagonal record or MQDF axis block
// towards the cache: they lie anywhere in tables of megabytes.
void FetchStatistics(const Model* model, int32_t c) {
  const SumKernels& sums = ActiveSumKernels();
  sums.prefetch(model->class_means + static_cast<intptr_t>(c) * kReducedDim,
                kReducedDim * static_cast<int32_t>(sizeof(int16_t)));
  if (c < model->diag_classes) {
    sums.prefetch(model->diagonal + static_cast<intptr_t>(c) * kDiagonalRecord, kDiagonalRecord);
  } else {
    const int32_t a = c - model->diag_classes;
    sums.prefetch(model->mqdf_axes + static_cast<intptr_t>(a) * kAxisCount * kReducedDim,
                  kAxisCount * kReducedDim);
    sums.prefetch(model->mqdf_weights + static_cast<intptr_t>(a) * (kAxisCount + 1),
                  (kAxisCount + 1) * static_cast<int32_t>(sizeof(float)));
  }
}

// Fine method 0: the Euclidean distances, rescaled, in the coarse order.
void RescaleDistances(Candidate* list, int32_t count) {
  for (int32_t e = 0; e < count && list[e].id != kEndMarker; ++e) {
    list[e].dist = list[e].dist * kRescaleFactor;
  }
}

// Fine methods 1 to 5: classes below D by the diagonal model, the others by
// MQDF; then the ten best, lifted so that the best is not below 5.  Mixed
// models with few MQDF classes (methods 3 and 4) are scored as method 2.
void FineScore(const Model* model, RecogWork* work, int32_t count) {
  Candidate* list = work->candidates;
  const int32_t d_count = model->diag_classes;
  // The statistics of the entries are on their way since the coarse search
  // (FetchFineStatistics): fetching them again here only cost time.
  for (int32_t e = 0; e < count && list[e].id != kEndMarker; ++e) {
    const int32_t c = list[e].id;
    if (c < d_count) {
      list[e].dist = DiagonalDistance(model, work, &list[e], c);
    } else {
      list[e].dist = MqdfDistance(model, work, &list[e], c - d_count);
    }
  }
  PartialSortCandidates(list, count, kRankedEntries);
  const int32_t ranked = count < kRankedEntries ? count : kRankedEntries;
  if (ranked == 0) return;
  const float d0 = list[0].dist;
  const float offset = ScoreFloorOffset(d0);  // 0 for NaN
  for (int32_t e = 0; e < ranked; ++e) list[e].dist = list[e].dist + offset;
}

}  // namespace

void ClassifyFeatures(const Model* model, RecogWork* work, const float features[kFeatureCount]) {
  ProjectFeatures(model, features, work->reduced);
  CoarseSearch(model, work);
  ScoreCandidates(model, work);
}

void FetchFineStatistics(const Model* model, const Candidate* list, int32_t count) {
  if (model->fine_method < 1 || model->fine_method > 5) return;
  for (int32_t e = 0; e < count; ++e) FetchStatistics(model, list[e].id);
  // The result's first flag reads the top class's ratio threshold, most
  // likely one of these classes.
  if (model->dist_ratio_present == 0 || model->dist_ratio == nullptr) return;
  const SumKernels& sums = ActiveSumKernels();
  for (int32_t e = 0; e < count; ++e) {
    sums.prefetch(model->dist_ratio + static_cast<intptr_t>(list[e].id) * kDistRatioRecord +
                      kRatioThresholdOffset,
                  static_cast<int32_t>(sizeof(float)));
  }
}

void ScoreCandidates(const Model* model, RecogWork* work) {
  int32_t count = work->final_count;
  if (count <= 0) return;
  if (model->fine_method == 0) {
    RescaleDistances(work->candidates, count);
  } else if (model->fine_method >= 1 && model->fine_method <= 5) {
    FineScore(model, work, count);
  }
}

float DiagonalDistance(const Model* model, const RecogWork* work, const Candidate* entry,
                       int32_t c) {
  (void)entry;
  const uint8_t* record = model->diagonal + static_cast<intptr_t>(c) * kDiagonalRecord;
  const int16_t* mean = model->class_means + static_cast<intptr_t>(c) * kReducedDim;
  float k;
  std::memcpy(&k, record + kReducedDim, sizeof k);
  const float sum = ActiveSumKernels().diagonal_sum(work->reduced, mean, record, kReducedDim);
  // One rounding to single precision, of a value formed in double precision.
  const double value = static_cast<double>(sum) * static_cast<double>(kDiagonalScale) +
                       static_cast<double>(k);
  return static_cast<float>(value);
}

float MqdfDistance(const Model* model, RecogWork* work, const Candidate* entry, int32_t a) {
  const int16_t* mean = model->class_means + static_cast<intptr_t>(entry->id) * kReducedDim;
  const int8_t* axes = model->mqdf_axes + static_cast<intptr_t>(a) * kAxisCount * kReducedDim;
  const float* weights = model->mqdf_weights + static_cast<intptr_t>(a) * (kAxisCount + 1);
  float* y = work->proj_scratch;
  ProjectOnAxes(work->reduced, mean, axes, y);
  // Axes 0 to 15 in eight lanes, 16 to 19 one by one.
  const float s = EightLaneSum(kAxisCount, [&](int32_t j) { return (y[j] * y[j]) * weights[j]; });
  const float e = entry->dist;
  float value = e - s * kAxisScale;
  value = value / model->mqdf_scale;
  return value + weights[kAxisCount];
}

void ProjectOnAxes(const float x[kReducedDim], const int16_t mean[kReducedDim],
                   const int8_t axes[kAxisCount * kReducedDim], float out[kAxisCount]) {
  ActiveSumKernels().axis_projections(x, mean, axes, kReducedDim, kAxisCount, out);
}

}  // namespace zishi
