// The reading stages one by one on rendered fixtures: polarity, skew,
// layout (lines, columns, vertical text, pictures), line parts, decoding of
// every format and of damaged or oversized files.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>

#include "binarise/binarise.h"
#include "decode/decode.h"
#include "fixtures.h"
#include "layout/components.h"
#include "layout/deskew.h"
#include "layout/layout.h"
#include "reader/read_page.h"
#include "render/page.h"
#include "segment/marks.h"
#include "segment/segment.h"
#include "zishi/reader.h"

namespace zishi_read {
namespace {

using zishi_read_test::RenderPage;

#define NEED_FONT()                                                  \
  if (zishi_read_test::SimplifiedFont().empty()) {                   \
    GTEST_SKIP() << "the simplified evaluation font is not installed"; \
  }

BitImage Threshold(const GreyImage& page) {
  BitImage bits;
  BinariseSauvola(page, kSauvolaRadius, kSauvolaK, &bits);
  return bits;
}

std::vector<LayoutBlock> Layout(const GreyImage& page, int direction) {
  Components comps;
  FindComponents(Threshold(page), &comps);
  std::vector<LayoutBlock> blocks;
  FindLayout(comps, page.width, page.height, direction, 1, &blocks);
  return blocks;
}

TEST(Binarise, PolarityAndThresholdsFollowTheInk) {
  NEED_FONT();
  GreyImage page = RenderPage({"我们在北京"}, 32, false, 0);
  EXPECT_FALSE(FindInverted(page));
  GreyImage negative = page;
  InvertLevels(&negative);
  EXPECT_TRUE(FindInverted(negative));
  // A gradient from white to mid grey under the text gives no ink of its
  // own, and the text keeps its ink.
  GreyImage shaded = page;
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      uint8_t& v = shaded.level[static_cast<size_t>(y) * page.width + x];
      v = static_cast<uint8_t>(v * (1.0 - 0.5 * x / page.width));
    }
  }
  BitImage plain = Threshold(page), shadow = Threshold(shaded);
  int plain_ink = 0, shadow_ink = 0, both = 0;
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      plain_ink += plain.Ink(x, y);
      shadow_ink += shadow.Ink(x, y);
      both += plain.Ink(x, y) && shadow.Ink(x, y);
    }
  }
  EXPECT_GT(both, plain_ink * 9 / 10);
  EXPECT_LT(shadow_ink, plain_ink * 11 / 10);
  // One grey level: no ink, no inversion.
  GreyImage flat;
  flat.width = flat.height = 40;
  flat.level.assign(1600, 90);
  EXPECT_FALSE(FindInverted(flat));
  BitImage none = Threshold(flat);
  for (uint8_t b : none.bits) ASSERT_EQ(b, 0);
}

// Sharpening moves levels away from their neighbourhood's mean: a blurred
// stroke gets darker and the paper beside it lighter; flat paper stays.
TEST(Binarise, SharpeningRaisesTheContrastOfBlurredStrokes) {
  GreyImage page;
  page.width = 40;
  page.height = 20;
  page.level.assign(800, 220);
  for (int x = 0; x < 40; ++x) {
    page.level[9 * 40 + x] = 170;  // a faint stroke, two rows, with blurred edges
    page.level[10 * 40 + x] = 170;
    page.level[8 * 40 + x] = page.level[11 * 40 + x] = 200;
  }
  GreyImage sharp = page;
  ASSERT_TRUE(SharpenGrey(&sharp, 2, 0.8f));
  EXPECT_LT(sharp.At(20, 9), 170);
  EXPECT_LT(sharp.At(20, 10), 170);
  EXPECT_GE(sharp.At(20, 6), 220);
  EXPECT_EQ(sharp.At(20, 0), 220);
  GreyImage flat;
  flat.width = flat.height = 20;
  flat.level.assign(400, 200);
  ASSERT_TRUE(SharpenGrey(&flat, 2, 0.8f));
  for (uint8_t v : flat.level) ASSERT_EQ(v, 200);
  GreyImage empty;
  EXPECT_TRUE(SharpenGrey(&empty, 2, 0.8f));
}

// Rendered print has about as many edge pixels as ink pixels; the same
// print scanned (grey ink on grey paper, blurred) many more; a page of one
// level has no edges.
TEST(Binarise, EdgeSoftnessTellsBlurredPrintFromSharp) {
  NEED_FONT();
  for (int px : {24, 32}) {
    SCOPED_TRACE(px);
    GreyImage page = RenderPage({"我们在北京开会", "一共有38个人"}, px, false, px / 2);
    EXPECT_LT(EdgeSoftness(page), kSoftEdges);
    for (uint8_t& v : page.level) v = static_cast<uint8_t>(45 + v * (228 - 45) / 255);
    zishi_tools::BlurGrey(0.9f, &page);
    EXPECT_GT(EdgeSoftness(page), kSoftEdges);
  }
  GreyImage flat;
  flat.width = flat.height = 8;
  flat.level.assign(64, 90);
  EXPECT_EQ(EdgeSoftness(flat), 0.0);
}

TEST(Deskew, FindsTheRotationOfLines) {
  NEED_FONT();
  GreyImage page = RenderPage({"我们在北京买了三本书", "他说明天见然后走了", "这个版本比那个快很多"}, 32, false, 12, 60);
  EXPECT_EQ(EstimateSkew(Threshold(page)), 0.0);
  for (double degrees : {-3.0, -1.5, 2.0, 4.0}) {
    GreyImage rotated;
    RotateGrey(page, -degrees, 255, &rotated);
    EXPECT_NEAR(EstimateSkew(Threshold(rotated)), degrees, 0.3) << degrees;
  }
}

TEST(Layout, LinesColumnsAndVerticalText) {
  NEED_FONT();
  struct Case {
    const char* name;
    GreyImage page;
    int direction;
    size_t blocks;
    size_t lines_per_block;  // at least this many for a forced direction
    bool vertical;
  };
  GreyImage column = RenderPage({"我们在北京买了书", "他说明天见我们"}, 32, false, 10);
  std::vector<Case> cases = {
      {"two lines", column, 0, 1, 2, false},
      {"two columns", zishi_read_test::Beside(column, column, 120), 0, 2, 2, false},
      {"vertical columns", RenderPage({"我们在北京买了书", "他说明天见我们"}, 32, true, 10), 0, 1, 2, true},
      {"forced horizontal", RenderPage({"我们在北京买了书"}, 32, true, 0), 1, 1, 8, false},
  };
  for (const Case& c : cases) {
    std::vector<LayoutBlock> blocks = Layout(c.page, c.direction);
    ASSERT_EQ(blocks.size(), c.blocks) << c.name;
    for (const LayoutBlock& b : blocks) {
      EXPECT_EQ(b.vertical, c.vertical) << c.name;
      if (c.direction == 0) {
        EXPECT_EQ(b.lines.size(), c.lines_per_block) << c.name;
      } else {
        EXPECT_GE(b.lines.size(), c.lines_per_block) << c.name;
      }
    }
    if (c.blocks == 2) {
      EXPECT_LT(blocks[0].box.left, blocks[1].box.left) << c.name;
    }
    // Vertical lines come right to left.
    if (c.vertical) {
      EXPECT_GT(blocks[0].lines[0].box.left, blocks[0].lines[1].box.left) << c.name;
    }
  }
}

TEST(Layout, PicturesRulesAndSpecksAreNotText) {
  NEED_FONT();
  GreyImage text = RenderPage({"我们在北京"}, 32, false, 0, 20);
  GreyImage page;
  page.width = std::max(text.width, 300);
  page.height = 240;
  page.level.assign(static_cast<size_t>(page.width) * page.height, 255);
  for (int y = 0; y < text.height; ++y) {
    for (int x = 0; x < text.width; ++x) page.level[static_cast<size_t>(y) * page.width + x] = text.At(x, y);
  }
  // A filled picture below the text, a rule, and isolated specks.
  auto dark = [&](int x, int y) { page.level[static_cast<size_t>(y) * page.width + x] = 0; };
  for (int y = 80; y < 180; ++y) {
    for (int x = 30; x < 150; ++x) {
      if (x % 9 != 0 || y % 9 != 0) dark(x, y);
    }
  }
  for (int x = 160; x < page.width - 10; ++x) dark(x, 120);
  dark(170, 200);
  dark(190, 60);
  std::vector<LayoutBlock> blocks = Layout(page, 0);
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].lines.size(), 1u);
  EXPECT_LT(blocks[0].box.bottom, text.height);
}

// The paper's edge in pieces beside a column of text, and a short thin bar
// on its own, are not lines of text.
TEST(Layout, PiecesOfThePapersEdgeAreNotText) {
  NEED_FONT();
  for (bool vertical : {true, false}) {
    SCOPED_TRACE(vertical);
    const int px = 32;
    GreyImage text = RenderPage({"我们在北京开会"}, px, vertical, 0, 20);
    GreyImage page;
    page.width = text.width + (vertical ? 3 * px : 0);
    page.height = text.height + (vertical ? 0 : 3 * px);
    page.level.assign(static_cast<size_t>(page.width) * page.height, 255);
    for (int y = 0; y < text.height; ++y) {
      for (int x = 0; x < text.width; ++x) page.level[static_cast<size_t>(y) * page.width + x] = text.At(x, y);
    }
    auto dark = [&](int x, int y) { page.level[static_cast<size_t>(vertical ? y : x) * page.width + (vertical ? x : y)] = 0; };
    // Across (x when vertical) and along (y when vertical) the column.
    const int edge = (vertical ? text.width : text.height) + 2 * px;
    const int length = vertical ? text.height : text.width;
    for (int a = 10; a < length - 10; ++a) {
      if (a % 24 < 20) dark(edge, a), dark(edge + 1, a);
    }
    for (int a = 0; a < 18; ++a) dark(edge - px, 4 + a), dark(edge - px + 1, 4 + a);
    std::vector<LayoutBlock> blocks = Layout(page, 0);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].lines.size(), 1u);
    EXPECT_EQ(blocks[0].vertical, vertical);
    EXPECT_LT(vertical ? blocks[0].box.right : blocks[0].box.bottom, vertical ? text.width : text.height);
  }
}

// Round specks in the line beyond the text are dust; the dots of i and j, a
// colon, a full stop after a word and the ideographic full stop all stay.
TEST(Layout, DustInALineIsDroppedButDotsStay) {
  NEED_FONT();
  for (int px : {24, 48}) {
    SCOPED_TRACE(px);
    GreyImage text = zishi_read_test::RenderTight("10:30冰江，Linux.jit北京。", px, std::max(2, px / 12), 20);
    GreyImage page;
    page.width = text.width + 3 * px;
    page.height = text.height;
    page.level.assign(static_cast<size_t>(page.width) * page.height, 255);
    for (int y = 0; y < text.height; ++y) {
      for (int x = 0; x < text.width; ++x) page.level[static_cast<size_t>(y) * page.width + x] = text.At(x, y);
    }
    Components clean;
    FindComponents(Threshold(page), &clean);

    std::vector<LayoutBlock> blocks;
    FindLayout(clean, page.width, page.height, 0, 1, &blocks);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].lines.size(), 1u);
    // Every part of the text but the loose pixels of the threshold.
    const size_t parts = std::count_if(clean.comps.begin(), clean.comps.end(),
                                       [](const Component& c) { return c.pixels > kSpeckPixels; });
    EXPECT_EQ(blocks[0].lines[0].comps.size(), parts);
    const Rect line = blocks[0].lines[0].box;
    // Specks of a tenth of the size after the text, on the line's middle and
    // near its bottom.
    const int r = std::max(1, px / 20);
    for (int k = 0; k < 2; ++k) {
      const int cx = text.width + px / 2 + k * px, cy = k == 0 ? (line.top + line.bottom) / 2 : line.bottom - r;
      for (int y = cy - r; y <= cy + r; ++y) {
        for (int x = cx - r; x <= cx + r; ++x) {
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r + r) page.level[static_cast<size_t>(y) * page.width + x] = 0;
        }
      }
    }
    std::vector<LayoutBlock> dusty = Layout(page, 0);
    ASSERT_EQ(dusty.size(), 1u);
    ASSERT_EQ(dusty[0].lines.size(), 1u);
    EXPECT_EQ(dusty[0].lines[0].comps.size(), parts);
    EXPECT_EQ(dusty[0].lines[0].box.right, line.right);
  }
}

TEST(Segment, PartsOfTightPunctuationTouchingAndHalfWidth) {
  NEED_FONT();
  // 好， rendered tight: the comma stays a part of its own, a small mark low
  // in the line.
  GreyImage page = RenderPage({"好，"}, 40, false, 0, 4);
  BitImage bits = Threshold(page);
  LineParts parts;
  FindLineParts(bits, false, true, &parts);
  ASSERT_GE(parts.parts.size(), 2u);
  const LinePart& comma = parts.parts.back();
  std::vector<Rect> inks;
  for (const LinePart& p : parts.parts) inks.push_back(Rect{p.start, p.cross_start, p.end, p.cross_end});
  int top = 0, bottom = 0;
  LineBody(inks, parts.cross_start, parts.cross_end, &top, &bottom);
  EXPECT_EQ(SmallMarkZone(inks.back(), top, bottom), MarkZone::kLow);
  EXPECT_LT(comma.end - comma.start, parts.pitch / 2);

  // Touching characters: a run of three glyph widths is cut into three.
  BitImage solid;
  solid.Reset(3 * 30 + 8, 34);
  for (int x = 4; x < 4 + 3 * 30; ++x) {
    for (int y = 2; y < 32; ++y) {
      if (x % 30 == 18 ? y % 8 == 0 : (x % 5 == 0 || y % 6 == 0)) solid.Set(x, y);
    }
  }
  FindLineParts(solid, false, true, &parts);
  EXPECT_EQ(parts.parts.size(), 3u);

  // Two plus signs set at their advances touch by their arms: the run is cut
  // where they meet, into two halves of one size, not at the first thin
  // column of the first plus's arm.
  for (int px : {32, 48}) {
    FindLineParts(Threshold(zishi_read_test::RenderRunning("用C++开", px)), false, true, &parts);
    size_t neck = 0;
    for (size_t i = 1; i < parts.parts.size(); ++i) {
      if (parts.parts[i].neck_before) neck = i;
    }
    ASSERT_GT(neck, 0u) << px;
    const LinePart& left = parts.parts[neck - 1];
    const LinePart& right = parts.parts[neck];
    EXPECT_LE(std::abs((left.end - left.start) - (right.end - right.start)), 3) << px;
  }

  // Square grouping keeps the two halves of 明 together and apart from a
  // separate narrow part two gaps away.
  LineParts made;
  made.pitch = 30;
  made.cross_start = 0;
  made.cross_end = 30;
  made.parts = {LinePart{0, 14, 0, 30}, LinePart{16, 30, 0, 30}, LinePart{60, 70, 0, 30}};
  auto groups = GroupParts(made, [&](size_t a, size_t b) { return SquareCost(made, a, b); });
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], std::make_pair(size_t(0), size_t(2)));
}

TEST(Decode, EveryFormatGivesTheSamePage) {
  NEED_FONT();
  GreyImage page = RenderPage({"我们在北京"}, 24, false, 0);
  for (int format : {IFF_PNG, IFF_TIFF_ZIP, IFF_TIFF_G4, IFF_BMP, IFF_GIF, IFF_PNM, IFF_WEBP, IFF_JFIF_JPEG}) {
    std::vector<uint8_t> bytes = zishi_read_test::Encode(page, format);
    ASSERT_FALSE(bytes.empty()) << format;
    EncodedImage image;
    std::string error;
    ASSERT_EQ(OpenEncodedImage(bytes.data(), bytes.size(), &image, &error), READ_OK) << format << error;
    GreyImage back;
    ASSERT_EQ(DecodeNextPage(&image, &back, &error), READ_OK) << format << error;
    ASSERT_EQ(back.width, page.width);
    ASSERT_EQ(back.height, page.height);
    // Lossy formats stay close; the others give the levels back (G4 is
    // 1-bit: its ink is the page's dark half).
    int off = 0;
    for (size_t i = 0; i < page.level.size(); ++i) off += std::abs(back.level[i] - page.level[i]) > 64;
    EXPECT_LT(off, static_cast<int>(page.level.size() / 200)) << format;
  }
}

TEST(Decode, DamagedTruncatedAndHugeImagesAreRefused) {
  NEED_FONT();
  GreyImage page = RenderPage({"我们"}, 24, false, 0);
  for (int format : {IFF_PNG, IFF_TIFF_ZIP, IFF_BMP, IFF_GIF, IFF_PNM, IFF_WEBP, IFF_JFIF_JPEG}) {
    std::vector<uint8_t> bytes = zishi_read_test::Encode(page, format);
    for (size_t keep : {bytes.size() / 2, size_t(12)}) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + keep);
      EncodedImage image;
      GreyImage back;
      std::string error;
      int32_t rc = OpenEncodedImage(cut.data(), cut.size(), &image, &error);
      if (rc == READ_OK) rc = DecodeNextPage(&image, &back, &error);
      EXPECT_EQ(rc, READ_BAD_IMAGE) << format << " kept " << keep;
      EXPECT_FALSE(error.empty());
    }
  }
  // Not an image at all, and nothing.
  const uint8_t text[] = "this is not an image, only some words";
  EncodedImage image;
  std::string error;
  EXPECT_EQ(OpenEncodedImage(text, sizeof text, &image, &error), READ_BAD_IMAGE);
  EXPECT_EQ(OpenEncodedImage(text, 0, &image, &error), READ_BAD_IMAGE);
  // A PNG header that declares 100000 x 100000 pixels is refused before any
  // pixel is decoded.
  std::vector<uint8_t> png = zishi_read_test::Encode(page, IFF_PNG);
  const uint32_t side = 100000;
  for (int k = 0; k < 4; ++k) {
    png[16 + k] = static_cast<uint8_t>(side >> (24 - 8 * k));
    png[20 + k] = static_cast<uint8_t>(side >> (24 - 8 * k));
  }
  EXPECT_EQ(OpenEncodedImage(png.data(), png.size(), &image, &error), READ_TOO_LARGE);
  EXPECT_NE(error.find("beyond"), std::string::npos);
}

}  // namespace
}  // namespace zishi_read
