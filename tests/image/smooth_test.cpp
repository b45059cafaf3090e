// Stroke smoothing: the rule pictures, and the fast pass held to a plain
// pixel-by-pixel pass on random glyphs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image/glyph_fixture.h"
#include "image/plain_reference.h"
#include "image/smooth.h"

namespace zishi_test {
namespace {

using zishi::SmoothStrokes;

class SmoothTest : public ::testing::Test {};

// The pass in place, in the build's word form; the 64-bit and the 32-bit
// forms, each on a copy, must leave the same bits.
void Smooth(TestBitmap* bitmap, const GlyphBox& box) {
  TestBitmap wide = *bitmap;
  TestBitmap narrow = *bitmap;
  zishi::SmoothStrokesIn<uint64_t>(wide.view(), &box);
  zishi::SmoothStrokesIn<uint32_t>(narrow.view(), &box);
  SmoothStrokes(bitmap->view(), &box);
  EXPECT_EQ(wide.bytes(), bitmap->bytes()) << "64-bit words";
  EXPECT_EQ(narrow.bytes(), bitmap->bytes()) << "32-bit words";
}

struct SmoothCase {
  const char* name;
  std::vector<std::string> before;  // the whole glyph box
  std::vector<std::string> after;
};

std::vector<std::string> Smoothed(const std::vector<std::string>& picture, int y0 = 0, int x0 = 0) {
  TestBitmap bitmap = FromPicture(picture, 0, y0, x0);
  GlyphBox box = Box(x0, y0, x0 + static_cast<int>(picture[0].size()) - 1, y0 + static_cast<int>(picture.size()) - 1);
  Smooth(&bitmap, box);
  return ToPicture(bitmap, box);
}

TEST_F(SmoothTest, RulePictures) {
  const SmoothCase cases[] = {
      {"spur on a bar, far pixel outside the box", {"00100", "11111"}, {"00000", "11111"}},
      {"two-pixel spur loses its base", {"00100", "00100", "11111"}, {"00100", "00000", "11111"}},
      {"slit, notch, then protrusion in scan order", {"101", "101", "010"}, {"111", "111", "000"}},
      {"the same turned upside down changes nothing", {"010", "101", "101"}, {"010", "101", "101"}},
      {"single gap at NW", {"011", "101", "111"}, {"011", "111", "111"}},
      {"one-pixel hole stays", {"111", "101", "111"}, {"111", "101", "111"}},
      {"two-pixel hole stays", {"11111", "11011", "11011", "11111"}, {"11111", "11011", "11011", "11111"}},
      {"notch on the box's top row", {"11011", "11111", "11111"}, {"11111", "11111", "11111"}},
      {"isolated pixel and line end", {"10000", "00000", "00111"}, {"10000", "00000", "00111"}},
      {"solid block", {"1111", "1111", "1111"}, {"1111", "1111", "1111"}},
      {"blank box", {"000", "000"}, {"000", "000"}},
  };
  for (const SmoothCase& c : cases) {
    EXPECT_EQ(Smoothed(c.before), c.after) << c.name;
    // Placement in the bitmap (byte offsets, far edges) does not matter.
    EXPECT_EQ(Smoothed(c.before, 3, 61), c.after) << c.name << " (moved)";
  }
}

// Turns a square picture a quarter clockwise.
std::vector<std::string> Turn(const std::vector<std::string>& p) {
  int n = static_cast<int>(p.size());
  std::vector<std::string> out(n, std::string(n, '0'));
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) out[x][n - 1 - y] = p[y][x];
  }
  return out;
}

TEST_F(SmoothTest, SingleGapOnASideLooksAtTheTwoFarPixels) {
  // P at the centre of a 5 x 5 box with every neighbour ink but N; the far
  // pair above (N2W, N2E) decides.  N2 is ink so that the background
  // neighbour itself is not filled first, whichever way the picture is turned
  // (turned twice, the gap is at S with S2W background and S2E ink).
  const std::vector<std::string> one_far = {"01100", "01010", "01010", "01110", "00000"};
  const std::vector<std::string> both_far = {"01110", "01010", "01010", "01110", "00000"};
  std::vector<std::string> a = one_far;
  std::vector<std::string> b = both_far;
  for (int turn = 0; turn < 4; ++turn) {
    EXPECT_EQ(Smoothed(a)[2][2], '1') << "turn " << turn;
    EXPECT_EQ(Smoothed(b)[2][2], '0') << "turn " << turn;
    a = Turn(a);
    b = Turn(b);
  }
}

TEST_F(SmoothTest, ChangesOnlyPixelsInsideTheBoxAndReadsOutsideAsBackground) {
  // Ink just outside the box would hold the spur up if it were read.
  TestBitmap bitmap = FromPicture({"00100", "00100", "11111", "00000"}, 16, 4, 4);
  GlyphBox box = Box(4, 5, 8, 7);  // rows 1..3 of the picture
  Smooth(&bitmap, box);
  EXPECT_EQ(ToPicture(bitmap, Box(4, 4, 8, 7)),
            (std::vector<std::string>{"00100", "00000", "11111", "00000"}));
}

TEST_F(SmoothTest, MatchesPlainPassOnRandomGlyphs) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 6000; ++trial) {
    // Widths across several row words; boxes anywhere in the bitmap, with
    // random ink outside them as well.
    int width = 1 + static_cast<int>(rng() % (trial % 10 == 0 ? 200 : 70));
    int height = 1 + static_cast<int>(rng() % 40);
    int left = static_cast<int>(rng() % 20);
    int top = static_cast<int>(rng() % 4);
    int side = std::max(left + width, top + height) + static_cast<int>(rng() % 9);
    TestBitmap fast(side);
    GlyphBox box = Box(left, top, left + width - 1, top + height - 1);
    if (trial % 3 == 0) DrawRandomGlyph(&rng, &fast, Box(0, 0, side - 1, side - 1));
    DrawRandomGlyph(&rng, &fast, box);
    TestBitmap plain_copy = fast;
    Smooth(&fast, box);
    plain::Smooth(&plain_copy, box);
    ASSERT_EQ(fast.bytes(), plain_copy.bytes()) << "trial " << trial << " box " << width << "x" << height;
  }
}

TEST_F(SmoothTest, MatchesPlainPassOnDenseInkWhoseChangesMeetTheRowsBelow) {
  // Ink of 60 to 97 % leaves gaps and notches in most rows, so that a change
  // often alters the windows of the two rows below it: those rows must be
  // decided from the rows as the pass left them, not as they were.
  std::mt19937 rng(31);
  for (int trial = 0; trial < 3000; ++trial) {
    int width = 1 + static_cast<int>(rng() % 100);
    int height = 1 + static_cast<int>(rng() % 70);
    int density = 60 + static_cast<int>(rng() % 38);
    TestBitmap fast(std::max(width, height) + 2);
    GlyphBox box = Box(1, 1, width, height);
    for (int y = 1; y <= height; ++y) {
      for (int x = 1; x <= width; ++x) fast.Set(y, x, static_cast<int>(rng() % 100) < density);
    }
    TestBitmap plain_copy = fast;
    Smooth(&fast, box);
    plain::Smooth(&plain_copy, box);
    ASSERT_EQ(fast.bytes(), plain_copy.bytes()) << "trial " << trial << " box " << width << "x" << height;
  }
}

TEST_F(SmoothTest, MatchesPlainPassOnEveryWindow) {
  // Every 5 x 5 window (the 21 pixels a step can read), as tiles side by side
  // in boxes five rows high, two blank columns between tiles.
  const int kTiles = 4096;
  const int width = 7 * kTiles;
  uint32_t pattern = 0;
  for (int box_index = 0; box_index < (1 << 21) / kTiles; ++box_index) {
    TestBitmap fast(width, 5);
    for (int t = 0; t < kTiles; ++t, ++pattern) {
      int bit = 0;
      for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
          if ((y == 0 || y == 4) && (x == 0 || x == 4)) continue;  // corners
          if ((pattern >> bit++) & 1) fast.Set(y, 7 * t + x, true);
        }
      }
    }
    TestBitmap plain_copy = fast;
    GlyphBox box = Box(0, 0, width - 1, 4);
    Smooth(&fast, box);
    plain::Smooth(&plain_copy, box);
    ASSERT_EQ(fast.bytes(), plain_copy.bytes()) << "patterns from " << pattern - kTiles;
  }
}

TEST_F(SmoothTest, MatchesPlainPassAtTheBitmapsFarEdges) {
  // Boxes reaching the last column and last row of bitmaps whose side is and
  // is not a multiple of 8.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 2000; ++trial) {
    int side = 1 + static_cast<int>(rng() % 80);
    int left = static_cast<int>(rng() % side);
    int top = static_cast<int>(rng() % side);
    TestBitmap fast(side);
    GlyphBox box = Box(left, top, side - 1, side - 1);
    DrawRandomGlyph(&rng, &fast, box);
    TestBitmap plain_copy = fast;
    Smooth(&fast, box);
    plain::Smooth(&plain_copy, box);
    ASSERT_EQ(fast.bytes(), plain_copy.bytes()) << "trial " << trial << " side " << side;
  }
}

}  // namespace
}  // namespace zishi_test
