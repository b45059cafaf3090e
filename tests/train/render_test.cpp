// The glyph renderer: ink box and margin, deterministic degradations, missing
// glyphs, text lines.
#include <gtest/gtest.h>

#include <string>

#include "render/render.h"

namespace zishi_tools {
namespace {

const char* kNoto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Loads the font afresh for each test. A failed assertion in SetUp keeps the test body from
// running, though TearDown still runs.
class Renderer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadFont(kNoto, 0, &font_)) << kNoto; }
  void TearDown() override { ReleaseFont(&font_); }
  Font font_;
};

int Ink(const Bitmap1& b) {
  int n = 0;
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) n += b.Ink(x, y) ? 1 : 0;
  }
  return n;
}

TEST_F(Renderer, CleanGlyphIsItsInkBoxPlusTheMargin) {
  Bitmap1 bar;
  RenderOptions options;
  options.margin = 3;
  ASSERT_TRUE(RenderGlyph(font_, U'一', 48, options, &bar));
  EXPECT_GT(bar.width, 3 * bar.height);  // a wide horizontal stroke
  // Row 2 is the last one inside the top margin of 3, so ink there would mean the margin is too
  // narrow.
  for (int x = 0; x < bar.width; ++x) {
    EXPECT_FALSE(bar.Ink(x, 0) || bar.Ink(x, 2) || bar.Ink(x, bar.height - 1)) << x;
  }
  // Column 3 is the first past the left margin; ink somewhere in it shows that the box fits
  // tightly on that side.
  bool ink_at_margin = false;
  for (int y = 0; y < bar.height; ++y) ink_at_margin = ink_at_margin || bar.Ink(3, y);
  EXPECT_TRUE(ink_at_margin);
  // Rows are packed eight pixels to a byte, rounded up: a width of 48 takes 6 bytes, 49 takes 7.
  EXPECT_EQ(bar.stride, (bar.width + 7) >> 3);
}

TEST_F(Renderer, DegradationsDependOnTheSeedOnly) {
  RenderOptions noisy;
  noisy.edge_noise = 0.1f;
  noisy.speckle = 0.002f;
  noisy.blur = 0.8f;
  noisy.seed = 7;
  Bitmap1 a, b, c;
  ASSERT_TRUE(RenderGlyph(font_, U'字', 48, noisy, &a));
  ASSERT_TRUE(RenderGlyph(font_, U'字', 48, noisy, &b));
  EXPECT_EQ(a.bits, b.bits);
  // Only the seed changes here, so differing bits must come from it.
  noisy.seed = 8;
  ASSERT_TRUE(RenderGlyph(font_, U'字', 48, noisy, &c));
  EXPECT_NE(a.bits, c.bits);
}

TEST_F(Renderer, StrokeWeightAndLowResolutionChangeTheInk) {
  RenderOptions clean, bold, low;
  bold.embolden = 2.0f;
  low.low_res = 3;
  Bitmap1 a, b, c;
  ASSERT_TRUE(RenderGlyph(font_, U'国', 48, clean, &a));
  ASSERT_TRUE(RenderGlyph(font_, U'国', 48, bold, &b));
  ASSERT_TRUE(RenderGlyph(font_, U'国', 48, low, &c));
  // Integer arithmetic: with 800 ink pixels in the clean glyph the bold one needs more than 1000.
  EXPECT_GT(Ink(b), Ink(a) * 5 / 4);
  // Rendered at 16 px and enlarged three times: about the clean glyph's box,
  // made of 3 x 3 blocks (the ink box starts on a block edge).
  EXPECT_NEAR(c.width, a.width, 6);
  EXPECT_NEAR(c.height, a.height, 6);
  int margin = RenderOptions().margin;
  // The bounds admit whole blocks only and leave out one that would reach into the margin.
  for (int y = margin; y + 2 < c.height - margin; y += 3) {
    for (int x = margin; x + 2 < c.width - margin; x += 3) {
      bool v = c.Ink(x, y);
      // k walks the nine pixels of a block row by row: k = 5 is offset (2, 1).
      for (int k = 0; k < 9; ++k) ASSERT_EQ(c.Ink(x + k % 3, y + k / 3), v) << x << "," << y;
    }
  }
}

TEST_F(Renderer, MissingGlyphAndBlankGlyphAreRefused) {
  Bitmap1 out;
  EXPECT_FALSE(HasGlyph(font_, 0xE000));  // private use: not in the font
  EXPECT_FALSE(RenderGlyph(font_, 0xE000, 48, RenderOptions(), &out));
  EXPECT_FALSE(RenderGlyph(font_, U'\u3000', 48, RenderOptions(), &out));  // ideographic space
  EXPECT_EQ(Ink(out), 0);
}

TEST_F(Renderer, TextLinesGrowAlongTheirDirection) {
  Bitmap1 one, three, vertical;
  ASSERT_TRUE(RenderText(font_, U"汉", 32, false, &one));
  ASSERT_TRUE(RenderText(font_, U"汉字识", 32, false, &three));
  ASSERT_TRUE(RenderText(font_, U"汉字识", 32, true, &vertical));
  EXPECT_GT(three.width, 2 * one.width);
  // The height must not follow the ink: trimmed to it, characters of different shapes could differ
  // here.
  EXPECT_EQ(three.height, one.height);
  EXPECT_EQ(vertical.width, one.height);  // one cell across
  EXPECT_GT(vertical.height, 2 * one.height);
}

}  // namespace
}  // namespace zishi_tools
