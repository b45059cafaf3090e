// The grey levels before the thresholds: the paper's level that a turned
// page brings in beyond its edges.
#include <gtest/gtest.h>

#include <cmath>

#include "binarise/binarise.h"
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

}  // namespace
}  // namespace zishi_read
