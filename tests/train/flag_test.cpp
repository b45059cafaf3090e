// Calibration of the first confidence flag on synthetic classified
// renderings: the per-part precision, the held-out floor of the simplified
// thresholds, the traditional offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "train/flag.h"

namespace zishi_tools {
namespace {

constexpr double kProvisional = 1000.0;

// An outcome whose top candidate is top (truth is truth), scored so that
// d3 / d0 and d4 / d0 are ratio at offset 0 (top score 10).
Outcome Made(int truth, int top, float ratio, int group, int fold) {
  Outcome o;
  o.truth = truth;
  o.count = 10;
  o.group = group;
  o.fold = fold;
  for (int k = 0; k < 10; ++k) {
    o.ids[k] = static_cast<uint16_t>(k == 0 ? top : 100 + k);
    float raw = k == 0 ? 10.0f : k < 3 ? 10.0f * (1.0f + (ratio - 1.0f) * 0.5f) : 10.0f * ratio;
    o.dist[k] = static_cast<float>(kProvisional + raw);
  }
  return o;
}

FlagCalibration Calibration(double damaged_target, double confidence = 0.0) {
  FlagCalibration c;
  c.confidence = confidence;
  c.target = 0.999;
  c.damaged_target = damaged_target;
  c.provisional = kProvisional;
  return c;
}

TEST(FlagTallyTest, EveryPartMustReachItsTarget) {
  struct Case {
    int right0, wrong0, right1, wrong1;
    double target, damaged_target;
    bool reaches;
  } cases[] = {
      {1000, 0, 100, 0, 0.999, 0.999, true},
      {1000, 1, 100, 0, 0.999, 0.99, true},    // 99.9 % on the print as trained
      {1000, 2, 100, 0, 0.999, 0.99, false},
      {1000, 0, 99, 1, 0.999, 0.99, true},     // 99 % under damage
      {1000, 0, 99, 1, 0.999, 0.999, false},   // the pooled 99.9 % hides the damaged part
      {1000, 0, 0, 0, 0.999, 0.999, true},     // a part without flags does not count
  };
  for (const Case& c : cases) {
    FlagTally tally;
    for (int i = 0; i < c.right0; ++i) tally.Add(Made(1, 1, 3.0f, 0, 0), true);
    for (int i = 0; i < c.wrong0; ++i) tally.Add(Made(1, 2, 3.0f, 0, 0), true);
    for (int i = 0; i < c.right1; ++i) tally.Add(Made(1, 1, 3.0f, 5, 0), true);
    for (int i = 0; i < c.wrong1; ++i) tally.Add(Made(1, 2, 3.0f, 5, 0), true);
    tally.Add(Made(1, 2, 1.0f, 7, 0), false);  // not flagged: never counts against precision
    EXPECT_EQ(tally.Reaches(c.target, c.damaged_target, 0.0), c.reaches)
        << c.right0 << " " << c.wrong0 << " " << c.right1 << " " << c.wrong1;
  }
}

// With a confidence a part is below its target only when its wrong flags
// are too many for a flag that reaches it: one wrong in 131 is no proof
// against 99.6 % (a flag right that often gives one or more in 41 % of such
// parts), ten in a thousand are.
TEST(FlagTallyTest, APartIsBelowItsTargetOnlyWhenItsWrongFlagsShowIt) {
  struct Case {
    int right, wrong;
    double target, confidence;
    bool below;
  } cases[] = {
      {130, 1, 0.996, 0.95, false},
      {130, 1, 0.996, 0.0, true},    // as measured: 99.24 %
      {129, 2, 0.999, 0.95, true},   // two in 131 at 99.9 %: a chance of 0.8 %
      {129, 2, 0.996, 0.95, false},  // at 99.6 %: 9.8 %
      {990, 10, 0.996, 0.95, true},  // 4 expected, 10 seen: 0.8 %
      {995, 5, 0.996, 0.95, false},  // 4 expected, 5 seen
      {995, 5, 0.996, 0.0, true},
      {996, 4, 0.996, 0.0, false},   // exactly the target
      {0, 3, 0.996, 0.95, true},     // every flag wrong
      {0, 0, 0.996, 0.95, false},    // no flags
      {99, 1, 1.0, 0.95, true},      // a target of 100 % allows no wrong flag
  };
  for (const Case& c : cases) {
    FlagTally tally;
    for (int i = 0; i < c.right; ++i) tally.Add(Made(1, 1, 3.0f, 4, 0), true);
    for (int i = 0; i < c.wrong; ++i) tally.Add(Made(1, 2, 3.0f, 4, 0), true);
    EXPECT_EQ(tally.PartBelow(4, c.target, c.confidence), c.below)
        << c.right << " " << c.wrong << " " << c.target << " " << c.confidence;
  }
}

// The binomial tail against sums of its terms, for parts small and large
// (a million flags: the first terms are far below the smallest double).
TEST(FlagTallyTest, WrongTailIsTheBinomialTail) {
  EXPECT_DOUBLE_EQ(WrongFlagTail(100, 0, 0.01, 0.99), 1.0);
  EXPECT_NEAR(WrongFlagTail(131, 1, 0.004, 0.99), 1.0 - std::pow(0.996, 131), 1e-12);
  EXPECT_NEAR(WrongFlagTail(10, 2, 0.1, 0.99), 1.0 - std::pow(0.9, 10) - 10 * 0.1 * std::pow(0.9, 9), 1e-12);
  EXPECT_EQ(WrongFlagTail(10, 11, 0.1, 0.99), 0.0);
  // Mean 1000, deviation 31.6: 1000 or more in about half the parts, 1100
  // or more in under 0.1 %.
  EXPECT_NEAR(WrongFlagTail(1000000, 1000, 0.001, 0.9999), 0.5, 0.02);
  EXPECT_LT(WrongFlagTail(1000000, 1100, 0.001, 0.9999), 0.001);
  EXPECT_GT(WrongFlagTail(1000000, 1100, 0.001, 0.9999), 0.0);
}

// 40 classes read right at ratio 3 on the print as trained; wrong top
// candidates of damaged print at ratio 2.
struct RatioCase {
  const char* what;
  bool wrong_in_both_halves;  // the same wrong top class in both halves, or one class per wrong
  double damaged_target;
  float floor_above;          // the chosen floor is above this
  float floor_below;          // and below this
};

TEST(FlagCalibrationTest, FloorIsChosenOnTheHalfTheThresholdsNeverSaw) {
  const RatioCase cases[] = {
      // A class that damaged print turns up wrong in both halves: its own
      // threshold catches it in the held-out half, the floor stays at 1.4.
      {"recurring wrong class", true, 0.999, 1.39f, 1.41f},
      // Wrong top classes each seen once: only a floor above their ratio
      // keeps them out of held-out print.
      {"wrong classes seen once", false, 0.999, 2.0f, 2.1f},
      // The same, with the damaged part's target loose enough for them
      // (held out, about half of its flags are wrong).
      {"loose damaged target", false, 0.3, 1.39f, 1.41f},
  };
  for (const RatioCase& c : cases) {
    std::vector<Outcome> set;
    for (int k = 0; k < 40; ++k) {
      for (int r = 0; r < 20; ++r) set.push_back(Made(k, k, 3.0f, 0, r % 2));
      // Damaged print: right at 1.9 twice, and wrong at 2.0 once per half.
      for (int h = 0; h < 2; ++h) {
        set.push_back(Made(k, k, 1.9f, 3, h));
        int wrong_top = c.wrong_in_both_halves ? 39 - k : (k + 1 + h * 40) % 80;
        set.push_back(Made(k, wrong_top, 2.0f, 3, h));
      }
    }
    std::vector<double> twins(80, 1.0);
    std::vector<float> thresholds;
    FlagChoice flag = ChooseRatioThresholds(set, twins, Calibration(c.damaged_target), &thresholds);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(flag.offset, 0.0);
    EXPECT_GT(flag.floor, c.floor_above);
    EXPECT_LT(flag.floor, c.floor_below);
    ASSERT_EQ(thresholds.size(), 80u);
    // Each class's own threshold lies above every wrong ratio seen for it.
    for (const Outcome& o : set) {
      if (o.ids[0] != o.truth) {
        EXPECT_GT(thresholds[o.ids[0]], 2.0f) << o.ids[0];
      }
    }
    EXPECT_GE(*std::min_element(thresholds.begin(), thresholds.end()), static_cast<float>(flag.floor));
  }
}

TEST(FlagCalibrationTest, TwinsAreNeverFlaggedAndTheFloorRespectsItsMinimum) {
  std::vector<Outcome> set;
  for (int k = 0; k < 10; ++k) {
    for (int r = 0; r < 10; ++r) set.push_back(Made(k, k, 3.0f, 0, r % 2));
  }
  std::vector<double> twins(10, 1.0);
  twins[4] = 0.1;
  FlagCalibration calib = Calibration(0.999);
  calib.min_floor = 2.5;
  std::vector<float> thresholds;
  FlagChoice flag = ChooseRatioThresholds(set, twins, calib, &thresholds);
  EXPECT_NEAR(flag.floor, 2.5, 1e-6);
  EXPECT_NEAR(flag.coverage, 0.9, 1e-9);  // every class but the twin
  for (int c = 0; c < 10; ++c) {
    if (c == 4) {
      EXPECT_GT(thresholds[c], 1e29f);
    } else {
      EXPECT_NEAR(thresholds[c], 2.5f, 1e-6f);
    }
  }
}

// The traditional test has only the offset: two wrong top candidates under
// damage at a d4/d0 of 2 need an offset that brings them below 1.7 unless
// the damaged part's target allows them; the right ones at 3 stay flagged.
TEST(FlagCalibrationTest, TraditionalOffsetRisesUntilTheDamagedPartReachesItsTarget) {
  std::vector<Outcome> set;
  for (int i = 0; i < 1000; ++i) set.push_back(Made(1, 1, 3.0f, 0, 0));
  for (int i = 0; i < 100; ++i) set.push_back(Made(1, i < 2 ? 2 : 1, i < 2 ? 2.0f : 3.0f, 4, 0));
  struct Case {
    double damaged_target;
    double min_offset, max_offset;
    double coverage, precision;
  } cases[] = {{0.97, -20.0, 0.0, 1.0, 0.98}, {0.999, 4.0, 15.0, 1098.0 / 1100.0, 1.0}};
  for (const Case& c : cases) {
    FlagChoice flag = ChooseOffset(set, Calibration(c.damaged_target));
    EXPECT_GE(flag.offset, c.min_offset) << c.damaged_target;
    EXPECT_LE(flag.offset, c.max_offset) << c.damaged_target;
    EXPECT_NEAR(flag.coverage, c.coverage, 1e-9) << c.damaged_target;
    EXPECT_NEAR(flag.clean_coverage, 1.0, 1e-9) << c.damaged_target;
    EXPECT_NEAR(flag.precision, c.precision, 1e-9) << c.damaged_target;
  }
}

// The offset a wrong flag in a small damaged part forced with the measured
// precision stays where the large parts put it when a part must show its
// shortfall; a part that really flags badly still moves it.
TEST(FlagCalibrationTest, OneWrongFlagInASmallPartDoesNotMoveTheOffset) {
  struct Case {
    int small_wrong;  // wrong flags at a d4/d0 of 2 among 131 of the damaged part
    double confidence;
    bool offset_rises;
  } cases[] = {{1, 0.0, true}, {1, 0.95, false}, {6, 0.95, true}, {0, 0.95, false}};
  for (const Case& c : cases) {
    std::vector<Outcome> set;
    for (int i = 0; i < 1000; ++i) set.push_back(Made(1, 1, 3.0f, 0, 0));
    for (int i = 0; i < 131; ++i) {
      set.push_back(Made(1, i < c.small_wrong ? 2 : 1, i < c.small_wrong ? 2.0f : 3.0f, 4, 0));
    }
    FlagChoice flag = ChooseOffset(set, Calibration(0.996, c.confidence));
    SCOPED_TRACE(testing::Message() << c.small_wrong << " wrong, confidence " << c.confidence);
    if (c.offset_rises) {
      EXPECT_GE(flag.offset, 4.0);
      EXPECT_NEAR(flag.precision, 1.0, 1e-9);
    } else {
      EXPECT_LE(flag.offset, 0.0);
      EXPECT_NEAR(flag.coverage, 1.0, 1e-9);
    }
  }
}

}  // namespace
}  // namespace zishi_tools
