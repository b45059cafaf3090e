// Result assembly: the ranked list's class indices become character codes, and
// the caller's record receives at most nine candidates, the reduced vector and
// the two confidence flags.
#include "api/result.h"

#include <cstring>
#include <limits>

#include "classify/confidence.h"
#include "classify/convert.h"

namespace zishi {
namespace {

constexpr int kReportedPositions = kReportedCandidates;
constexpr uint16_t kCodeEnd = 0xFFFF;
constexpr int16_t kDistanceEnd = 0x7FFF;

constexpr int kRatioThresholdOffset = 12; // bytes 12..15 of a class's ratio record

// The score at position p, or +infinity where the list has ended before p: a
// missing competitor never makes the best candidate look less clear.
float DistanceAt(const Candidate* list, int length, int p) {
  return p < length ? list[p].dist : std::numeric_limits<float>::infinity();
}

// Number of entries before the end marker, counted up to limit.
int ListLength(const Candidate* list, int limit) {
  int n = 0;
  while (n < limit && list[n].id != kEndMarker) ++n;
  return n;
}

}  // namespace

void WriteReportedCandidates(const ReportedCandidates& list, RecogResult* result) {
  const int n = list.count < 0 ? 0 : list.count > kReportedPositions ? kReportedPositions : list.count;
  for (int k = 0; k < n; ++k) {
    result->codes[k] = list.codes[k];
    result->distances[k] = list.distances[k];
  }
  result->codes[n] = kCodeEnd;
  result->distances[n] = kDistanceEnd;
}

uint16_t TranslateCandidateCodes(const Model* model, RecogWork* work) {
  Candidate* list = work->candidates;
  uint16_t top_class = list[0].id;
  for (int p = 0; p < kReportedPositions; ++p) {
    if (list[p].id == kEndMarker) break;
    list[p].id = model->codes[list[p].id];
  }
  return top_class;
}

void FillRecogResult(const Model* model, const RecogWork* work, int32_t kind,
                     uint16_t top_class, RecogResult* result) {
  const Candidate* list = work->candidates;

  ReportedCandidates reported;
  int n = 0;
  while (n < kReportedPositions && list[n].id != kEndMarker) {
    reported.codes[n] = list[n].id;
    reported.distances[n] = ReportedDistance(list[n].dist);
    ++n;
  }
  reported.count = n;
  WriteReportedCandidates(reported, result);

  for (int i = 0; i < kReducedDim; ++i) result->vector[i] = ReportedVectorValue(work->reduced[i]);

  // The flags read positions 0, 1, 3 and 4; an empty list is never confident.
  int length = ListLength(list, 5);
  if (length == 0) {
    result->confidence1 = 0;
    result->confidence2 = 0;
    return;
  }
  float d0 = list[0].dist;
  float d1 = DistanceAt(list, length, 1);
  float d3 = DistanceAt(list, length, 3);
  float d4 = DistanceAt(list, length, 4);

  bool simplified = kind == CHARSET_SC || kind == CHARSET_SC_EXT;
  int32_t first;
  if (simplified && model->dist_ratio_present) {
    // The top model class's own threshold, against d0 without the floor.
    first = 0;
    if (top_class < model->classes) {
      float threshold;
      std::memcpy(&threshold,
                  model->dist_ratio + static_cast<size_t>(top_class) * kDistRatioRecord +
                      kRatioThresholdOffset,
                  sizeof threshold);
      first = d3 / d0 > threshold ? 1 : 0;
    }
  } else {
    first = RatioAbove(d0, simplified ? d3 : d4, FirstFlagLimit(simplified)) ? 1 : 0;
  }
  result->confidence1 = first;
  result->confidence2 = RatioAbove(d0, d1, kSecondRatioLimit) ? 1 : 0;
}

}  // namespace zishi
