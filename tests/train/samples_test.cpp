// Rendering plans: which variants get the damage of scans, and the damaged
// calibration renderings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <vector>

#include "train/samples.h"

namespace zishi_tools {
namespace {

bool SameVariant(const Variant& a, const Variant& b) {
  const RenderOptions &x = a.options, &y = b.options;
  return a.px == b.px && x.embolden == y.embolden && x.scale_x == y.scale_x &&
         x.scale_y == y.scale_y && x.rotate_deg == y.rotate_deg && x.threshold == y.threshold &&
         x.blur == y.blur && x.edge_noise == y.edge_noise && x.speckle == y.speckle &&
         x.low_res == y.low_res && x.fixed_threshold == y.fixed_threshold &&
         x.grey_noise == y.grey_noise && x.seed == y.seed && x.margin == y.margin &&
         a.damage.dust == b.damage.dust && a.damage.pinholes == b.damage.pinholes &&
         a.damage.salt_pepper == b.damage.salt_pepper && a.damage.seed == b.damage.seed;
}

// Every degraded variant drawn with the share at 1; the hanzi get the
// damage, the digits, letters and symbols keep exactly the variant of a
// plan without it unless every class is asked for.
TEST(SamplePlanTest, ScanDamageGoesToTheHanziUnlessEveryClassIsAsked) {
  SamplePlan none, hanzi, every;
  hanzi.scan_damage = every.scan_damage = 1.0;
  every.damage_hanzi_only = false;
  const struct {
    uint16_t code;
    bool is_hanzi;
  } cases[] = {{0x4E2D, true}, {0x9F98, true}, {0xF900, true}, {0x0041, false}, {0xFF10, false}, {0x3002, false}};
  for (const auto& c : cases) {
    int damaged = 0, every_damaged = 0;
    for (int v = 1; v < 40; ++v) {
      Variant plain = MakeVariant(none, c.code, 0, v);
      Variant h = MakeVariant(hanzi, c.code, 0, v);
      damaged += SameVariant(plain, h) ? 0 : 1;
      every_damaged += SameVariant(plain, MakeVariant(every, c.code, 0, v)) ? 0 : 1;
      if (!c.is_hanzi) {
        EXPECT_TRUE(SameVariant(plain, h)) << std::hex << c.code << " variant " << v;
      }
    }
    EXPECT_TRUE(SameVariant(MakeVariant(none, c.code, 0, 0), MakeVariant(every, c.code, 0, 0)))
        << "variant 0 stays clean";
    EXPECT_EQ(every_damaged, 39) << std::hex << c.code;
    EXPECT_EQ(damaged, c.is_hanzi ? 39 : 0) << std::hex << c.code;
  }
}

// Clean renderings at small sizes: the first variant at each listed size is
// the undegraded rendering at that size; every other variant, the second round
// at the same size included, stays as a plan without the list draws it.
TEST(SamplePlanTest, CleanSizesTakeTheFirstVariantAtTheirSizeOnly) {
  SamplePlan plain;  // sizes 48, 32, 64, 40, 28, 56
  plain.variants = 12;
  const struct {
    std::vector<int> sizes;
    std::set<int> clean;  // the variants rendered clean besides 0
  } cases[] = {
      {{}, {}},
      {{32}, {1}},
      {{32, 40, 28}, {1, 3, 4}},
      {{33}, {}},  // a size the plan does not render changes nothing
  };
  for (const auto& c : cases) {
    SamplePlan plan = plain;
    plan.clean_sizes = c.sizes;
    for (uint16_t code : {0x4E2D, 0xFF21}) {
      for (int v = 0; v < plan.variants; ++v) {
        Variant variant = MakeVariant(plan, code, 1, v);
        if (v == 0 || c.clean.count(v)) {
          Variant clean;
          clean.px = plain.sizes[static_cast<size_t>(v) % plain.sizes.size()];
          EXPECT_TRUE(SameVariant(variant, clean)) << std::hex << code << " variant " << std::dec << v;
        } else {
          EXPECT_TRUE(SameVariant(variant, MakeVariant(plain, code, 1, v))) << std::hex << code << " variant " << std::dec << v;
        }
      }
    }
  }
  // A degraded variant differs from the clean one of its size.
  Variant degraded = MakeVariant(plain, 0x4E2D, 1, 1);
  Variant clean;
  clean.px = 32;
  EXPECT_FALSE(SameVariant(degraded, clean));
}

// The damaged renderings at sizes of their own: they cycle through the
// damage sizes, and the variants keep the plan's sizes and parameters.
TEST(SamplePlanTest, DamageSizesAreTheDamagedRenderingsAlone) {
  SamplePlan plain;
  plain.variants = 4;
  plain.damaged_variants = 5;
  SamplePlan small = plain;
  small.damage_sizes = {32, 28};
  for (int v = 0; v < small.Rows(); ++v) {
    Variant a = MakeVariant(plain, 0x4E2D, 0, v);
    Variant b = MakeVariant(small, 0x4E2D, 0, v);
    if (v < small.variants) {
      EXPECT_TRUE(SameVariant(a, b)) << v;
    } else {
      EXPECT_EQ(b.px, small.damage_sizes[static_cast<size_t>(v - small.variants) % 2]) << v;
      EXPECT_GE(b.scan_damage, 0) << v;
    }
  }
}

// The damaged renderings after the variants: the variants stay those of a
// plan without them, each hanzi's extra rendering carries one damage of the
// kinds the weights allow, and the other classes leave those rows empty.
TEST(SamplePlanTest, DamagedVariantsFollowTheVariantsWithTheKindsAsked) {
  std::vector<FaceSpec> faces = {{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"}};
  ASSERT_TRUE(ResolveFace(&faces[0]));
  const std::vector<uint16_t> codes = {0x4E2D, 0x0041, 0x6C34};
  SamplePlan plain;
  plain.variants = 4;
  const struct {
    std::array<double, kScanDamageKinds> kinds;
    std::set<int> allowed;
  } cases[] = {
      {{{2, 1, 2, 1, 1, 1, 1}}, {0, 1, 2, 3, 4, 5, 6}},
      {{{0, 0, 1, 0, 0, 0, 0}}, {kDamageSaltPepper}},
      {{{1, 0, 0, 0, 0, 0, 3}}, {kDamageDust, kDamagePrintScan}},
  };
  Samples before;
  RenderSamples(codes, 0, faces, plain, 2, nullptr, &before);
  for (const auto& c : cases) {
    SamplePlan plan = plain;
    plan.damaged_variants = 5;
    plan.damage_kinds = c.kinds;
    ASSERT_EQ(plan.Rows(), 9);
    std::set<int> seen;
    for (uint16_t code : codes) {
      for (int v = 0; v < plan.Rows(); ++v) {
        Variant variant = MakeVariant(plan, code, 0, v);
        if (v < plan.variants) {
          EXPECT_TRUE(SameVariant(variant, MakeVariant(plain, code, 0, v))) << std::hex << code << " " << v;
          EXPECT_EQ(variant.scan_damage, -1);
        } else if (IsHanzi(code)) {
          EXPECT_EQ(c.allowed.count(variant.scan_damage), 1u) << variant.scan_damage;
          seen.insert(variant.scan_damage);
        } else {
          EXPECT_EQ(variant.scan_damage, -1) << "no damage for the letter";
        }
      }
    }
    if (c.allowed.size() <= 2) {
      EXPECT_EQ(seen, c.allowed);
    }
    Samples after;
    RenderSamples(codes, 0, faces, plan, 2, nullptr, &after);
    std::vector<uint8_t> damaged = ScanDamagedRows(codes, 1, plan);
    ASSERT_EQ(after.count(), codes.size() * 9);
    ASSERT_EQ(damaged.size(), after.count());
    for (size_t i = 0; i < codes.size(); ++i) {
      for (int v = 0; v < plan.Rows(); ++v) {
        size_t row = i * 9 + v;
        if (v < plan.variants) {
          size_t old = i * 4 + v;
          EXPECT_EQ(after.labels[row], before.labels[old]);
          EXPECT_TRUE(std::equal(after.row(row), after.row(row) + 256, before.row(old)));
          EXPECT_EQ(damaged[row], 0);
        } else {
          bool hanzi = IsHanzi(codes[i]);
          EXPECT_EQ(after.labels[row], hanzi ? static_cast<int32_t>(i) : -1) << row;
          EXPECT_EQ(damaged[row], hanzi ? 1 : 0) << row;
        }
      }
    }
  }
}

// The conditions of the calibration renderings: every damage kind at 48 and
// 32 px, bare and cleaned, each exactly once.
TEST(SamplePlanTest, ScanConditionsCoverEveryKindSizeAndCleaningOnce) {
  std::set<std::tuple<int, int, bool>> seen;
  for (int g = 0; g < kScanConditions; ++g) {
    ScanCondition c = ScanConditionOf(g);
    EXPECT_TRUE(c.px == 48 || c.px == 32) << g;
    EXPECT_TRUE(c.kind >= 0 && c.kind < kScanDamageKinds) << g;
    seen.insert(std::make_tuple(c.kind, c.px, c.cleaned));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kScanConditions));
}

// The damaged calibration renderings: one row per code and rendering,
// labelled like the codes, with ink, the conditions cycling over the rows,
// and the same on any thread count.
TEST(SamplePlanTest, DamagedCalibrationRenderingsAreLabelledByConditionAndRepeatable) {
  std::vector<FaceSpec> faces = {{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"}};
  ASSERT_TRUE(ResolveFace(&faces[0]));
  const std::vector<uint16_t> codes = {0x4E2D, 0x6C34, 0x0041, 0x3002, 0x8279};
  const int per_class = 12;  // 60 rows: every condition, and some twice
  SamplePlan plan;
  Samples one, four;
  std::vector<int> groups_one, groups_four;
  RenderScanCalibration(codes, faces, plan, per_class, 1, &one, &groups_one);
  RenderScanCalibration(codes, faces, plan, per_class, 4, &four, &groups_four);
  ASSERT_EQ(one.count(), codes.size() * per_class);
  EXPECT_EQ(one.features, four.features);
  // The training's damaged variants do not reach the held-out renderings,
  // whose numbers run past the variants.
  SamplePlan damaged = plan;
  damaged.variants = 4;
  damaged.damaged_variants = 8;
  Samples same;
  std::vector<int> groups_same;
  RenderScanCalibration(codes, faces, damaged, per_class, 4, &same, &groups_same);
  EXPECT_EQ(one.features, same.features);
  EXPECT_EQ(one.labels, four.labels);
  EXPECT_EQ(groups_one, groups_four);
  for (size_t i = 0; i < one.count(); ++i) {
    EXPECT_EQ(one.labels[i], static_cast<int32_t>(i / per_class));
    EXPECT_EQ(groups_one[i], static_cast<int>(i % kScanConditions));
    int sum = 0;
    for (int k = 0; k < 256; ++k) sum += one.row(i)[k];
    EXPECT_GT(sum, 0) << "rendering " << i;
  }
}

}  // namespace
}  // namespace zishi_tools
