// The copy of the caller's box into the work bitmap, and the trimming of the
// glyph box with its aspect classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/glyph_fixture.h"
#include "image/plain_reference.h"
#include "image/work_bitmap.h"

namespace zishi_test {
namespace {

using zishi::CopyCharacterBox;
using zishi::TrimGlyphBox;

class WorkBitmapTest : public ::testing::Test {};

// A caller's image whose rows end exactly at the byte holding the box's last
// column (so a read past it leaves the allocation), filled with random ink
// everywhere, inside the box and out.
struct CallerImage {
  // rows points into the buffers owned by storage. Moving the struct keeps those pointers good,
  // but a copy's rows would still point into the original.
  std::vector<std::vector<uint8_t>> storage;
  std::vector<const uint8_t*> rows;
  // Takes image coordinates, with the leftmost pixel in the top bit of each byte, and checks no
  // bounds.
  bool Ink(int y, int x) const { return (storage[y][x >> 3] & (0x80 >> (x & 7))) != 0; }
};

// bottom and right are exclusive, and right must be at least 1. With right = 8 a row is one byte,
// with right = 9 it is two.
CallerImage MakeCallerImage(std::mt19937* rng, int top, int bottom, int right) {
  CallerImage image;
  int height = bottom;
  size_t row_bytes = static_cast<size_t>(((right - 1) >> 3) + 1);
  image.storage.resize(height);
  for (int y = 0; y < height; ++y) {
    image.storage[y].resize(row_bytes);
    for (uint8_t& b : image.storage[y]) b = static_cast<uint8_t>((*rng)());
  }
  // Rows above the box are null, so a copy that reads one of them fails at once. The pointers are
  // taken only after the row buffers have their final size.
  for (int y = 0; y < height; ++y) image.rows.push_back(y < top ? nullptr : image.storage[y].data());
  return image;
}

TEST_F(WorkBitmapTest, CopyPlacesEveryBoxPixelAndNothingElse) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 3000; ++trial) {
    // Left edges of 0 to 39 cover every bit offset within a byte, and widths up to 70 make the
    // copied rows span several bytes.
    int left = static_cast<int>(rng() % 40);
    int width = 1 + static_cast<int>(rng() % 70);
    int top = static_cast<int>(rng() % 5);
    int height = 1 + static_cast<int>(rng() % 9);
    // The bitmap is at least as large as the box in both directions and up to nine pixels larger,
    // so there is often a margin where stray writes would show.
    int side = std::max(width, height) + static_cast<int>(rng() % 10);
    int right = left + width;
    int bottom = top + height;
    CallerImage image = MakeCallerImage(&rng, top, bottom, right);
    TestBitmap bitmap(side);
    CopyCharacterBox(image.rows.data(), top, bottom, left, right, bitmap.view());
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        // The size tests must come first, since Ink would index past the caller's rows for pixels
        // beyond the box.
        bool want = y < height && x < width && image.Ink(top + y, left + x);
        ASSERT_EQ(bitmap.Get(y, x), want) << "left " << left << " width " << width << " at " << y << "," << x;
      }
    }
  }
}

// The source is all ink, so any pixel copied would show. The three calls cover no rows, no
// columns, and a right edge left of the left edge.
TEST_F(WorkBitmapTest, CopyOfEmptyBoxWritesNothing) {
  uint8_t row[2] = {0xFF, 0xFF};
  const uint8_t* rows[2] = {row, row};
  TestBitmap bitmap(8);
  CopyCharacterBox(rows, 1, 1, 0, 8, bitmap.view());
  CopyCharacterBox(rows, 0, 2, 5, 5, bitmap.view());
  CopyCharacterBox(rows, 0, 2, 6, 3, bitmap.view());
  for (uint8_t b : bitmap.bytes()) EXPECT_EQ(b, 0);
}

TEST_F(WorkBitmapTest, CopyFillsABitmapWhoseSideIsTheBoxWidth) {
  // Box as wide as the bitmap, side not a multiple of 8: the last byte of each
  // row keeps its padding bits clear.
  uint8_t row[3] = {0xFF, 0xFF, 0xFF};
  const uint8_t* rows[3] = {row, row, row};
  TestBitmap bitmap(11);
  // Columns 3 to 13 are eleven pixels: eight fill the first byte of a row and three the top of the
  // second, giving 0xFF and 0xE0.
  CopyCharacterBox(rows, 0, 3, 3, 14, bitmap.view());
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(bitmap.bytes()[2 * y], 0xFF);
    EXPECT_EQ(bitmap.bytes()[2 * y + 1], 0xE0);
  }
}

struct TrimCase {
  const char* name;
  std::vector<std::string> picture;
  // Both boxes have inclusive edges, given as left, top, right, bottom, whereas pictures are
  // indexed row first.
  GlyphBox in;
  GlyphBox out;
  int aspect;
};

std::vector<std::string> Solid(int w, int h) { return std::vector<std::string>(h, std::string(w, '1')); }

std::vector<std::string> Blank(int w, int h) { return std::vector<std::string>(h, std::string(w, '0')); }

// Takes the picture by value and returns it, so calls can be nested to set several pixels.
std::vector<std::string> WithPixel(std::vector<std::string> rows, int y, int x) {
  rows[y][x] = '1';
  return rows;
}

TEST_F(WorkBitmapTest, TrimTable) {
  std::vector<std::string> last_column = Blank(10, 10);
  for (int y = 3; y <= 5; ++y) last_column[y][9] = '1';
  // The pairs sit on either side of each class limit. At 40 x 14, 40 > 3 * 13 is wide, but at 40 x
  // 15, 40 > 42 fails. At 5 x 21, 20 < 21 is tall, but at 5 x 20, 20 < 20 fails. The 1-wide bars
  // get a box six columns wide, since a one-column box would return -1 before trimming.
  const TrimCase cases[] = {
      {"one column", Solid(1, 5), Box(0, 0, 0, 4), Box(0, 0, 0, 4), -1},
      {"one row", Solid(5, 1), Box(0, 0, 4, 0), Box(0, 0, 4, 0), -1},
      {"empty request", Blank(1, 1), Box(0, 0, 0, 0), Box(0, 0, 0, 0), -1},
      {"blank 10x10", Blank(10, 10), Box(0, 0, 9, 9), Box(9, 9, 9, 9), 1},
      {"single pixel", WithPixel(Blank(10, 10), 4, 6), Box(0, 0, 9, 9), Box(6, 4, 6, 4), 1},
      {"corner pixel", WithPixel(Blank(10, 10), 0, 0), Box(0, 0, 9, 9), Box(0, 0, 0, 0), 1},
      {"solid 30x30", Solid(30, 30), Box(0, 0, 29, 29), Box(0, 0, 29, 29), 0},
      {"40x14 is wide", Solid(40, 14), Box(0, 0, 39, 13), Box(0, 0, 39, 13), 1},
      {"40x15 is normal", Solid(40, 15), Box(0, 0, 39, 14), Box(0, 0, 39, 14), 0},
      {"5x21 is tall", Solid(5, 21), Box(0, 0, 4, 20), Box(0, 0, 4, 20), 2},
      {"5x20 is normal", Solid(5, 20), Box(0, 0, 4, 19), Box(0, 0, 4, 19), 0},
      {"bar 1x11 is tall", Solid(1, 11), Box(0, 0, 5, 10), Box(0, 0, 0, 10), 2},
      {"bar 1x3 is normal", Solid(1, 3), Box(0, 0, 5, 2), Box(0, 0, 0, 2), 0},
      {"ink in the last column", last_column, Box(0, 0, 9, 9), Box(9, 3, 9, 5), 0},
      {"ink in the last row", WithPixel(WithPixel(Blank(10, 10), 9, 2), 9, 7), Box(0, 0, 9, 9), Box(2, 9, 7, 9), 1},
  };
  for (const TrimCase& c : cases) {
    TestBitmap bitmap = FromPicture(c.picture, 12);
    // No case expects -7, so an output box left unwritten is noticed, including where the result
    // is -1.
    GlyphBox out = Box(-7, -7, -7, -7);
    int aspect = TrimGlyphBox(bitmap.view(), &c.in, &out);
    EXPECT_EQ(aspect, c.aspect) << c.name;
    EXPECT_EQ(out.left, c.out.left) << c.name;
    EXPECT_EQ(out.top, c.out.top) << c.name;
    EXPECT_EQ(out.right, c.out.right) << c.name;
    EXPECT_EQ(out.bottom, c.out.bottom) << c.name;
  }
}

TEST_F(WorkBitmapTest, TrimmedBoxIsTheInkBoundsAndMatchesTheEdgeWalk) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 4000; ++trial) {
    int side = 2 + static_cast<int>(rng() % 150);
    // Either edge may be 0, so one-column and one-row boxes turn up and the -1 result is compared
    // as well.
    GlyphBox in = Box(0, 0, static_cast<int>(rng() % side), static_cast<int>(rng() % side));
    TestBitmap bitmap(side);
    if (trial % 3 == 0) {
      // A box anywhere in the bitmap, with ink around it that must not count.
      in.left = static_cast<int>(rng() % side);
      in.top = static_cast<int>(rng() % side);
      in.right = in.left + static_cast<int>(rng() % (side - in.left));
      in.bottom = in.top + static_cast<int>(rng() % (side - in.top));
      DrawRandomGlyph(&rng, &bitmap, Box(0, 0, side - 1, side - 1));
      // Clears the box after inking the whole bitmap, so that only the ink drawn next lies inside
      // it.
      for (int y = in.top; y <= in.bottom; ++y) {
        for (int x = in.left; x <= in.right; ++x) bitmap.Set(y, x, false);
      }
    }
    // Sparse glyphs too, so that the edges walk far.
    if (rng() % 4 != 0) {
      DrawRandomGlyph(&rng, &bitmap, in);
    } else if (rng() % 2 == 0) {
      // The pixel is drawn from the bitmap's origin, not from the box's corner, so it may land
      // above or left of a box placed elsewhere and leave that box blank. The remaining eighth of
      // trials draw nothing here.
      bitmap.Set(static_cast<int>(rng() % (in.bottom + 1)), static_cast<int>(rng() % (in.right + 1)), true);
    }
    GlyphBox out;
    int aspect = TrimGlyphBox(bitmap.view(), &in, &out);
    GlyphBox want;
    int want_aspect = plain::Trim(bitmap, in, &want);
    ASSERT_EQ(aspect, want_aspect) << trial;
    ASSERT_EQ(out.left, want.left) << trial;
    ASSERT_EQ(out.top, want.top) << trial;
    ASSERT_EQ(out.right, want.right) << trial;
    ASSERT_EQ(out.bottom, want.bottom) << trial;
    // A refused box is returned untrimmed, so the checks on ink bounds below do not apply to it.
    if (aspect < 0) continue;

    // This check does not lean on the plain walk. No ink outside the trimmed box, together with
    // ink on all four of its edges, proves that it is the tightest box.
    bool any = false;
    bool left_ink = false, right_ink = false, top_ink = false, bottom_ink = false;
    for (int y = in.top; y <= in.bottom; ++y) {
      for (int x = in.left; x <= in.right; ++x) {
        if (!bitmap.Get(y, x)) continue;
        any = true;
        ASSERT_TRUE(x >= out.left && x <= out.right && y >= out.top && y <= out.bottom) << trial;
        left_ink |= x == out.left;
        right_ink |= x == out.right;
        top_ink |= y == out.top;
        bottom_ink |= y == out.bottom;
      }
    }
    if (any) {
      EXPECT_TRUE(left_ink && right_ink && top_ink && bottom_ink) << trial;
    } else {
      // With no ink, the left and top edges have walked the whole way, so the result is the input
      // box's bottom-right pixel.
      EXPECT_EQ(out.left, in.right);
      EXPECT_EQ(out.top, in.bottom);
    }
  }
}

}  // namespace
}  // namespace zishi_test
