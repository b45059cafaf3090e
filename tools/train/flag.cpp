// Calibration of the first confidence flag (see flag.h).
#include "train/flag.h"

#include <algorithm>
#include <cmath>

#include "classify/confidence.h"

namespace zishi_tools {

void FlagTally::Add(const Outcome& o, bool flag) {
  ++n;
  ++count[o.group];
  if (!flag) return;
  ++flagged[o.group];
  if (o.ids[0] == o.truth) ++right[o.group];
}

double FlagTally::Coverage() const {
  size_t all = 0;
  for (size_t f : flagged) all += f;
  return n ? static_cast<double>(all) / n : 0.0;
}

double FlagTally::PartCoverage(int k) const {
  return count[k] ? static_cast<double>(flagged[k]) / count[k] : 0.0;
}

double FlagTally::PartPrecision(int k) const {
  return flagged[k] ? static_cast<double>(right[k]) / flagged[k] : 1.0;
}

double FlagTally::Precision() const {
  double low = 1.0;
  for (int k = 0; k < kParts; ++k) low = std::min(low, PartPrecision(k));
  return low;
}

double WrongFlagTail(size_t n, size_t wrong, double p_wrong, double stop_above) {
  if (wrong == 0) return 1.0;
  if (p_wrong <= 0.0 || wrong > n) return 0.0;
  if (p_wrong >= 1.0) return 1.0;
  // The binomial terms P(X = i) for i < wrong, summed in order; each from
  // the one before in logarithms, so that a part of many flags, whose first
  // terms are far below the smallest double, sums right.
  const double log_p = std::log(p_wrong);
  const double log_q = std::log1p(-p_wrong);
  double log_term = static_cast<double>(n) * log_q;
  double below = 0.0;
  for (size_t i = 0; i < wrong; ++i) {
    if (i > 0) log_term += std::log(static_cast<double>(n - i + 1) / static_cast<double>(i)) + log_p - log_q;
    below += std::exp(log_term);
    if (below > stop_above) break;
  }
  return std::max(0.0, 1.0 - below);
}

bool FlagTally::PartBelow(int k, double target, double confidence) const {
  const size_t wrong = flagged[k] - right[k];
  const double p_wrong = 1.0 - target;
  if (static_cast<double>(wrong) <= p_wrong * static_cast<double>(flagged[k])) return false;
  if (confidence <= 0.0) return true;
  return WrongFlagTail(flagged[k], wrong, p_wrong, confidence) < 1.0 - confidence;
}

bool FlagTally::Reaches(double target, double damaged_target, double confidence) const {
  if (PartBelow(0, target, confidence)) return false;
  for (int k = 1; k < kParts; ++k) {
    if (PartBelow(k, damaged_target, confidence)) return false;
  }
  return true;
}

namespace {

// The first flag's ratio dk / d0 after the shift to offset and the score floor.
float RatioAfterOffset(const Outcome& o, int pos, double offset, double provisional) {
  float d0 = static_cast<float>(o.dist[0] - provisional + offset);
  float dk = static_cast<float>(o.dist[pos] - provisional + offset);
  const float lift = zishi::ScoreFloorOffset(d0);
  return (dk + lift) / (d0 + lift);
}

}  // namespace

bool FlagAfterOffset(const Outcome& o, int pos, double offset, double provisional, float limit) {
  // The lifted top score is at least the score floor, so the test's divisor
  // is the top score itself.
  return o.count > pos && RatioAfterOffset(o, pos, offset, provisional) > limit;
}

FlagChoice ChooseOffset(const std::vector<Outcome>& outcomes, const FlagCalibration& calib) {
  const int pos = zishi::FirstFlagPosition(false);
  const float limit = zishi::FirstFlagLimit(false);
  FlagChoice flag;
  double best_cover = -1.0;
  for (int step = -40; step <= 560; ++step) {
    double offset = step <= 160 ? step * 0.5 : 80.0 + (step - 160) * 2.0;
    FlagTally tally;
    for (const Outcome& o : outcomes) {
      if (o.truth >= 0) tally.Add(o, FlagAfterOffset(o, pos, offset, calib.provisional, limit));
    }
    double c = tally.Coverage();
    if (tally.Reaches(calib.target, calib.damaged_target, calib.confidence) && c > best_cover) {
      best_cover = c;
      flag.offset = offset;
      flag.coverage = c;
      flag.clean_coverage = tally.PartCoverage(0);
      flag.precision = tally.Precision();
    }
  }
  if (best_cover < 0.0) flag.offset = 880.0;
  return flag;
}

FlagChoice ChooseRatioThresholds(const std::vector<Outcome>& calibration, const std::vector<double>& twins,
                                 const FlagCalibration& calib, std::vector<float>* thresholds) {
  const int classes = static_cast<int>(twins.size());
  const int pos = zishi::FirstFlagPosition(true);
  const float limit = zishi::FirstFlagLimit(true);
  FlagChoice flag;
  double best_cover = -1.0;
  float best_floor = 4.0f;
  std::vector<float> best_wrong;
  const double offsets[] = {0, 5, 10, 20, 30, 40, 60, 80, 100, 150, 200, 300, 500};
  for (double candidate : offsets) {
    // wrong[h]: per class the highest ratio of a wrong top candidate in half
    // h (with a margin); wrong[2] over the whole set.
    std::vector<float> ratio(calibration.size(), 0.0f);
    std::vector<float> wrong[3];
    for (std::vector<float>& w : wrong) w.assign(classes, 0.0f);
    for (size_t i = 0; i < calibration.size(); ++i) {
      const Outcome& o = calibration[i];
      if (o.truth < 0 || o.count <= pos) continue;
      ratio[i] = RatioAfterOffset(o, pos, candidate, calib.provisional);
      if (o.ids[0] != o.truth) {
        const float r = std::min(4.0f, ratio[i] * 1.02f);
        for (int h : {o.fold, 2}) wrong[h][o.ids[0]] = std::max(wrong[h][o.ids[0]], r);
      }
    }
    for (float floor = std::max(limit, static_cast<float>(calib.min_floor)); floor < 4.0f; floor += 0.02f) {
      FlagTally tally;
      for (size_t i = 0; i < calibration.size(); ++i) {
        const Outcome& o = calibration[i];
        if (o.truth < 0) continue;
        tally.Add(o, o.count > pos && twins[o.ids[0]] >= calib.twin_ratio &&
                         ratio[i] > std::max(floor, wrong[1 - o.fold][o.ids[0]]));
      }
      if (!tally.Reaches(calib.target, calib.damaged_target, calib.confidence)) continue;
      double c = tally.Coverage();
      if (c > best_cover) {
        best_cover = c;
        best_floor = floor;
        best_wrong = wrong[2];
        flag.offset = candidate;
        flag.floor = floor;
        flag.coverage = c;
        flag.clean_coverage = tally.PartCoverage(0);
        flag.precision = tally.Precision();
      }
      break;
    }
  }
  thresholds->assign(classes, best_floor);
  for (int c = 0; c < classes && !best_wrong.empty(); ++c) {
    (*thresholds)[c] = std::max(best_floor, best_wrong[c]);
  }
  // A class with a twin (another class mean within twin_ratio of its own
  // squared spread: small and large kana, Greek and Latin capitals) is never
  // flagged: a font that draws the twins alike makes any ratio unreliable.
  for (int c = 0; c < classes; ++c) {
    if (twins[c] < calib.twin_ratio) (*thresholds)[c] = 1e30f;
  }
  return flag;
}

}  // namespace zishi_tools
