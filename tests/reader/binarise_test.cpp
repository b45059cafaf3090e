// The grey levels before the thresholds: the paper's level that a turned
// page brings in beyond its edges, and each pixel's margin from its
// threshold.
#include <gtest/gtest.h>

#include <cmath>

#include "binarise/binarise.h"
#include "fixtures.h"
#include "layout/deskew.h"
#include "reader/read_page.h"
#include "render/page.h"

namespace zishi_read {
namespace {

GreyImage Flat(int width, int height, uint8_t level) {
  GreyImage page;
  page.width = width;
  page.height = height;
  page.level.assign(static_cast<size_t>(width) * height, level);
  return page;
}

// The paper's level is the median (text is the minority); a page turned and
// sharpened as soft print is, with that level brought in beyond its edges,
// gives no ink along the border, where white from outside leaves a dark rim
// beside it that the thresholds mark as a line.
TEST(Binarise, TurnedPaperBringsInThePapersLevel) {
  GreyImage paper = Flat(240, 120, 160);
  for (int y = 40; y < 60; ++y) {
    for (int x = 30; x < 200; ++x) paper.At(x, y) = 40;
  }
  ASSERT_EQ(PaperLevel(paper), 160);
  EXPECT_EQ(PaperLevel(GreyImage()), 255);
  auto border_ink = [&](uint8_t fill) {
    GreyImage turned;
    RotateGrey(paper, 1.5, fill, &turned);
    if (!SharpenGrey(&turned, kSoftSharpenHalfwidth, kSoftSharpenFract)) return -1;
    BitImage bits;
    BinariseSauvola(turned, kSauvolaRadius, kFaintK, &bits);
    int ink = 0;
    for (int y = 0; y < bits.height; ++y) {
      for (int x = 0; x < bits.width; ++x) {
        const bool text = y >= 30 && y < 70 && x >= 20 && x < 210;
        ink += !text && bits.Ink(x, y);
      }
    }
    return ink;
  };
  EXPECT_EQ(border_ink(static_cast<uint8_t>(PaperLevel(paper))), 0);
  EXPECT_GT(border_ink(255), 20);
}

// The margins agree with the thresholds: a pixel is ink exactly when its
// margin is negative, the paper (lighter than its neighbourhood) holds the largest margin, and a threshold some
// levels darker keeps less of the ink and one lighter more (ink of a blurred scan, whose
// strokes grade into the paper, so that both sides change).
TEST(Binarise, MarginsAgreeWithTheThresholds) {
  GreyImage page = zishi_read_test::RenderRunning("和耐共2026年", 24);
  if (page.width == 0) GTEST_SKIP() << "no evaluation font";
  zishi_read_test::ScanLike(1, &page);
  for (float k : {kSauvolaK, kFaintK}) {
    BitImage bits, plain;
    ThresholdMargin margin;
    BinariseSauvola(page, kSauvolaRadius, k, &bits, &margin);
    BinariseSauvola(page, kSauvolaRadius, k, &plain);
    ASSERT_EQ(bits.bits, plain.bits);
    ASSERT_EQ(margin.width, page.width);
    ASSERT_EQ(margin.height, page.height);
    int ink = 0, darker = 0, lighter = 0, mismatched = 0, paper = 0;
    for (int y = 0; y < page.height; ++y) {
      for (int x = 0; x < page.width; ++x) {
        const int m = margin.At(x, y);
        mismatched += bits.Ink(x, y) != (m < 0);
        ink += m < 0;
        darker += m < -12;
        lighter += m < 12;
        paper += m == 127;
      }
    }
    EXPECT_EQ(mismatched, 0) << k;
    EXPECT_GT(ink, 0) << k;
    EXPECT_LT(darker, ink) << k;
    EXPECT_GT(lighter, ink) << k;
    EXPECT_GT(2 * paper, page.width * page.height) << k;
  }
  // An empty page has an empty margin.
  BitImage bits;
  ThresholdMargin margin;
  BinariseSauvola(GreyImage(), kSauvolaRadius, kSauvolaK, &bits, &margin);
  EXPECT_TRUE(margin.margin.empty());
}

}  // namespace
}  // namespace zishi_read
