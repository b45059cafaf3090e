// Calibration of the first confidence flag: the score offset of the class
// constants and the simplified family's per-class ratio thresholds, chosen on
// a calibration set of classified renderings so that the flag reaches its
// precision on every part of the set.
#ifndef ZISHI_TOOLS_TRAIN_FLAG_H
#define ZISHI_TOOLS_TRAIN_FLAG_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "train/samples.h"

namespace zishi_tools {

// One classification outcome of a calibration or validation rendering: the
// ranked fine list (class indices and scores, scored with the provisional
// offset).
struct Outcome {
  int32_t truth = -1;
  int count = 0;
  int group = 0;  // the part of the calibration set (FlagTally)
  int fold = 0;   // half of the calibration set (0 or 1) for choosing the flag's floor
  uint16_t ids[10];
  float dist[10];
};

// The first flags over a calibration set, counted per part: the flag must be
// as right under every condition of damaged print as on the clean print, so
// its precision is that of the worst part.
struct FlagTally {
  // Part 0: the clean validation renderings and the training ones; 1 to
  // kScanConditions: the conditions of damaged print (1 + ScanConditionOf's
  // group); the last: the degraded validation renderings.
  static constexpr int kParts = 2 + kScanConditions;
  static constexpr int kDegradedPart = kParts - 1;
  size_t n = 0;
  size_t count[kParts] = {};
  size_t flagged[kParts] = {};
  size_t right[kParts] = {};
  void Add(const Outcome& o, bool flag);
  double Coverage() const;
  double PartCoverage(int k) const;
  double PartPrecision(int k) const;  // 1 for a part without flags
  double Precision() const;           // of the worst part
  // Whether part k's flags show a precision below target: its wrong flags
  // are more than target allows and, with confidence above 0, so many that
  // a flag right with probability target would give that many or more with
  // a chance below 1 - confidence (one-sided exact binomial test).  A part
  // of a hundred flags with one wrong is then no proof against 99.6 %,
  // while one of a thousand with ten wrong still is.  confidence 0 takes
  // the part's precision as measured.
  bool PartBelow(int k, double target, double confidence) const;
  // Whether no part shows a precision below its target: part 0 target,
  // every other damaged_target.
  bool Reaches(double target, double damaged_target, double confidence) const;
};

// The chance that n flags, each wrong with probability p_wrong, give at
// least `wrong` wrong ones.  The terms below `wrong` are summed until their
// sum passes stop_above; past that it returns a value below 1 - stop_above
// (enough for the test, and the sum stays short for a part of many flags).
double WrongFlagTail(size_t n, size_t wrong, double p_wrong, double stop_above);

// What the calibration aims at.
struct FlagCalibration {
  double target = 0.9995;          // precision on the print as trained and validated
  double damaged_target = 0.9995;  // precision under each condition of damaged print
  double confidence = 0.0;         // a part is below its target only when its wrong flags show it at this
                                   // confidence (FlagTally::PartBelow; 0: the measured precision)
  double min_floor = 0.0;          // the thresholds' lowest floor (below the test's limit: the limit)
  double twin_ratio = 0.35;        // classes with a twin closer than this are never flagged
  double provisional = 1000.0;     // the offset the outcomes were scored with
};

// The chosen offset and its flags on the calibration set.
struct FlagChoice {
  double offset = 0.0;
  double floor = 0.0;  // the simplified thresholds' floor
  double damaged_target = 0.0;  // the precision asked for under damage
  double coverage = 0.0;
  double clean_coverage = 0.0;  // on part 0, the print as trained and validated
  double precision = 0.0;
};

// The traditional test d4/d0 > 1.7 after shifting the scores by offset (the
// provisional offset removed) and the library's score floor.
bool FlagAfterOffset(const Outcome& o, int pos, double offset, double provisional, float limit);

// The traditional family: the offset of the class constants that gives the
// most flags reaching the targets; 880 (next to no flags) when none does.
FlagChoice ChooseOffset(const std::vector<Outcome>& outcomes, const FlagCalibration& calib);

// The simplified family's test d3/d0 > threshold(top class): per class
// above every ratio of a wrong top candidate seen for it (with a margin),
// and at least a common floor; offset and floor are searched together for
// the most flags reaching the targets.  The floor is chosen on held-out
// outcomes: each half of the set (Outcome::fold) is flagged with the
// thresholds the other half gives, as print of other fonts is flagged with
// thresholds that never saw it.  twins[c] is class c's distance to its
// nearest other class; thresholds gets one per class.
FlagChoice ChooseRatioThresholds(const std::vector<Outcome>& calibration, const std::vector<double>& twins,
                                 const FlagCalibration& calib, std::vector<float>* thresholds);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_TRAIN_FLAG_H
