// Size normalisation: the line walk, the two placement modes and their edge
// cases, unpacking, and the whole stage held to a plain version on random
// glyphs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/glyph_fixture.h"
#include "image/normalise.h"
#include "image/plain_reference.h"

namespace zishi_test {
namespace {

using zishi::MapRange;
using zishi::NormaliseGlyph;
using zishi::UnpackGlyph;

class NormaliseTest : public ::testing::Test {};

constexpr int kUnset = -99;

std::vector<int> Walk(int i0, int i1, int s0, int s1) {
  std::vector<int32_t> map(50, kUnset);
  MapRange(map.data() + 1, i0, i1, s0, s1);  // entries -1 and 48 show stray writes
  return std::vector<int>(map.begin(), map.end());
}

std::vector<int> Expect(std::initializer_list<std::pair<int, int>> entries) {
  std::vector<int> map(50, kUnset);
  for (const auto& e : entries) map[e.first + 1] = e.second;
  return map;
}

TEST_F(NormaliseTest, MapRangeWalks) {
  std::vector<int> fives(50, kUnset), halves(50, kUnset), doubles(50, kUnset), ramp(50, kUnset);
  for (int k = 0; k <= 23; ++k) fives[k + 1] = 5;
  for (int k = 24; k <= 47; ++k) doubles[k + 1] = 2 * (k - 24) + 1;
  for (int k = 0; k <= 23; ++k) halves[k + 1] = k / 2;
  for (int k = 0; k <= 47; ++k) ramp[k + 1] = 100 + k;
  EXPECT_EQ(Walk(0, 23, 5, 5), fives) << "one source column over 24 entries";
  EXPECT_EQ(Walk(24, 47, 0, 47), doubles) << "two source columns per entry keep the larger";
  EXPECT_EQ(Walk(0, 23, 0, 11), halves) << "12 columns stretched over 24 entries";
  EXPECT_EQ(Walk(0, 47, 100, 147), ramp) << "one to one";
  EXPECT_EQ(Walk(24, 47, 12, 11), [] {
    std::vector<int> m(50, kUnset);
    for (int k = 24; k <= 47; ++k) m[k + 1] = 12;
    return m;
  }()) << "empty source range holds s0";
  EXPECT_EQ(Walk(24, 23, 7, 6), Expect({{24, 7}})) << "empty output range";
  EXPECT_EQ(Walk(24, 23, 5, 9), Expect({{24, 9}})) << "empty output range, source steps end on s1";
  EXPECT_EQ(Walk(5, 5, 8, 8), Expect({{5, 8}}));
  EXPECT_EQ(Walk(5, 5, 8, 30), Expect({{5, 30}}));
}

TEST_F(NormaliseTest, MapRangeMatchesPlainWalkAndEndsOnTheLastSource) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 20000; ++trial) {
    int i0 = static_cast<int>(rng() % 48);
    int i1 = static_cast<int>(rng() % 48);
    int s0 = static_cast<int>(rng() % 3000);
    int s1 = s0 + static_cast<int>(rng() % 3000) - (trial % 7 == 0 ? 1500 : 0);
    std::vector<int32_t> fast(48, kUnset);
    int plain_map[48];
    for (int& v : plain_map) v = kUnset;
    MapRange(fast.data(), i0, i1, s0, s1);
    plain::MapRange(plain_map, i0, i1, s0, s1);
    ASSERT_EQ(fast, std::vector<int32_t>(plain_map, plain_map + 48)) << i0 << " " << i1 << " " << s0 << " " << s1;
    if (i0 <= i1 && s0 <= s1) {
      ASSERT_EQ(fast[i1], s1);
      for (int k = i0; k < i1; ++k) ASSERT_LE(fast[k], fast[k + 1]);
    }
  }
}

// The NormGlyph as 48 picture rows.
std::vector<std::string> NormPicture(const uint8_t* norm) {
  std::vector<std::string> rows;
  for (int y = 0; y < 48; ++y) {
    std::string row;
    for (int x = 0; x < 48; ++x) row += (norm[6 * y + (x >> 3)] & (0x80 >> (x & 7))) ? '1' : '0';
    rows.push_back(row);
  }
  return rows;
}

// A picture that is ink exactly in rows y0..y1 and columns x0..x1.
std::vector<std::string> Rect(int y0, int y1, int x0, int x1) {
  std::vector<std::string> rows(48, std::string(48, '0'));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) rows[y][x] = '1';
  }
  return rows;
}

struct NormCase {
  const char* name;
  int width, height;           // the initial box, at (0, 0)
  int ink_x, ink_y, ink_w, ink_h;  // one solid block of ink (w = 0 for none)
  int aspect;
  std::vector<std::string> norm;
};

TEST_F(NormaliseTest, EdgeCaseTable) {
  const std::vector<std::string> blank(48, std::string(48, '0'));
  const NormCase cases[] = {
      {"blank 10x10", 10, 10, 0, 0, 0, 0, -1, blank},
      {"one-column box", 1, 10, 0, 0, 1, 10, -1, blank},
      {"single pixel", 10, 10, 3, 7, 1, 1, 1, Rect(0, 23, 0, 23)},
      {"solid 30x30", 30, 30, 0, 0, 30, 30, 0, Rect(0, 47, 0, 47)},
      {"bar 40x4", 40, 4, 0, 0, 40, 4, 1, Rect(22, 25, 0, 47)},
      {"bar 4x40", 4, 40, 0, 0, 4, 40, 2, Rect(0, 47, 22, 25)},
      {"bar 74x10 truncates to 23", 74, 10, 0, 0, 74, 10, 1, Rect(21, 26, 1, 46)},
      {"vertical line 1x3", 6, 3, 2, 0, 1, 3, 0, Rect(0, 47, 0, 23)},
      {"one-pixel line 59 long: class 1, blank", 59, 2, 0, 0, 59, 1, 1, blank},
  };
  for (const NormCase& c : cases) {
    TestBitmap bitmap(std::max(c.width, c.height));
    FillBlock(&bitmap, c.ink_y, c.ink_x, c.ink_h, c.ink_w);
    GlyphBox initial = Box(0, 0, c.width - 1, c.height - 1);
    uint8_t norm[zishi::kNormBytes];
    std::memset(norm, 0xA5, sizeof norm);
    int aspect = NormaliseGlyph(bitmap.view(), &initial, norm);
    EXPECT_EQ(aspect, c.aspect) << c.name;
    EXPECT_EQ(NormPicture(norm), c.norm) << c.name;
  }
}

TEST_F(NormaliseTest, EmptyHalfPastTheLastByteOfARowIsBackground) {
  // Smoothing removes the left column's pixel (its W2 lies outside the box),
  // leaving ink in the box's last column only: class 0 with cx = right, and
  // the right half samples column right + 1 = 8, past the end of the row's
  // one byte.  In the middle rows that byte is the next row's first, which
  // holds ink; on the last row it lies past the end of the bitmap.
  for (int top : {2, 5}) {
    TestBitmap bitmap(8);
    for (int y = top; y <= top + 2; ++y) bitmap.Set(y, 7, true);
    bitmap.Set(top + 1, 6, true);
    for (int y = 0; y < 8; ++y) {
      if (y < top || y > top + 2) bitmap.Set(y, 0, true);  // outside the box
    }
    GlyphBox initial = Box(6, top, 7, top + 2);
    TestBitmap plain_copy = bitmap;
    uint8_t norm[zishi::kNormBytes];
    EXPECT_EQ(NormaliseGlyph(bitmap.view(), &initial, norm), 0) << top;
    EXPECT_FALSE(bitmap.Get(top + 1, 6)) << "smoothing cleared the left pixel";
    std::vector<uint8_t> want;
    EXPECT_EQ(plain::Normalise(&plain_copy, initial, &want), 0);
    std::vector<uint8_t> got(zishi::kUnpackedBytes);
    UnpackGlyph(norm, got.data());
    EXPECT_EQ(got, want) << top;
    for (int y = 0; y < 48; ++y) {
      for (int x = 24; x < 48; ++x) ASSERT_EQ(got[48 * y + x], 0) << y << "," << x;
    }
  }
}

TEST_F(NormaliseTest, WideGlyphBeyond32767PixelsKeepsAPositiveScale) {
  // A line across the widest box (65534 pixels) with a heavy block at its left
  // end: cx is about 17000 and the right half-extent M about 48600.  Held in
  // 16 bits M would turn negative, and so would the scale, placing the first
  // column near 48, the end of the maps.  Held in 32 bits every placement stays in
  // 0..47; the glyph is 64 rows high, far below M / 24, so its rows collapse
  // and the NormGlyph is blank (class 1 all the same).  Only the box's rows
  // are held: the functions read no other row.
  const int side = 65535;
  const int rows = 64;
  TestBitmap bitmap(side, rows);
  FillBlock(&bitmap, 0, 0, rows, 1000);
  for (int x = 0; x < 65534; ++x) bitmap.Set(rows / 2, x, true);
  GlyphBox initial = Box(0, 0, 65533, rows - 1);
  TestBitmap plain_copy = bitmap;
  uint8_t norm[zishi::kNormBytes];
  EXPECT_EQ(NormaliseGlyph(bitmap.view(), &initial, norm), 1);
  std::vector<uint8_t> want;
  EXPECT_EQ(plain::Normalise(&plain_copy, initial, &want), 1);
  std::vector<uint8_t> got(zishi::kUnpackedBytes);
  UnpackGlyph(norm, got.data());
  EXPECT_EQ(got, want);
  EXPECT_EQ(got, std::vector<uint8_t>(zishi::kUnpackedBytes, 0));
}

TEST_F(NormaliseTest, MatchesPlainNormalisationOnRandomGlyphs) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 5000; ++trial) {
    int width = 1 + static_cast<int>(rng() % (trial % 8 == 0 ? 300 : 90));
    int height = 1 + static_cast<int>(rng() % (trial % 8 == 1 ? 300 : 90));
    if (trial % 5 == 0) height = 1 + static_cast<int>(rng() % 6);  // wide
    if (trial % 5 == 1) width = 1 + static_cast<int>(rng() % 6);   // tall
    int side = std::max(width, height) + static_cast<int>(rng() % 12);
    TestBitmap bitmap(side);
    GlyphBox initial = Box(0, 0, std::max(width - 1, 0), std::max(height - 1, 0));
    // Ink in a random part of the box, so that trimming has work.
    GlyphBox part = Box(static_cast<int>(rng() % width), static_cast<int>(rng() % height), 0, 0);
    part.right = part.left + static_cast<int>(rng() % (width - part.left));
    part.bottom = part.top + static_cast<int>(rng() % (height - part.top));
    DrawRandomGlyph(&rng, &bitmap, part);
    TestBitmap plain_copy = bitmap;
    uint8_t norm[zishi::kNormBytes];
    // Both word forms, by tables, by bit gather and by bit shuffle (where
    // the processor has them), agree with the build's form: in norm and in
    // the bitmap.
    int aspect = NormaliseGlyph(bitmap.view(), &initial, norm);
    for (zishi::ResampleWay way : {zishi::RESAMPLE_TABLES, zishi::RESAMPLE_GATHER, zishi::RESAMPLE_SHUFFLE}) {
      TestBitmap narrow_copy = plain_copy;
      uint8_t narrow[zishi::kNormBytes];
      ASSERT_EQ(zishi::NormaliseGlyphIn<uint32_t>(narrow_copy.view(), &initial, narrow, way), aspect);
      ASSERT_EQ(std::memcmp(narrow, norm, sizeof norm), 0) << "trial " << trial << " way " << way;
      ASSERT_EQ(narrow_copy.bytes(), bitmap.bytes()) << "trial " << trial;
      TestBitmap wide_copy = plain_copy;
      uint8_t wide[zishi::kNormBytes];
      ASSERT_EQ(zishi::NormaliseGlyphIn<uint64_t>(wide_copy.view(), &initial, wide, way), aspect);
      ASSERT_EQ(std::memcmp(wide, norm, sizeof norm), 0) << "trial " << trial << " way " << way;
      ASSERT_EQ(wide_copy.bytes(), bitmap.bytes()) << "trial " << trial;
    }
    std::vector<uint8_t> want;
    int want_aspect = plain::Normalise(&plain_copy, initial, &want);
    ASSERT_EQ(aspect, want_aspect) << "trial " << trial;
    std::vector<uint8_t> got(zishi::kUnpackedBytes);
    UnpackGlyph(norm, got.data());
    ASSERT_EQ(got, want) << "trial " << trial << " " << width << "x" << height;
    ASSERT_EQ(bitmap.bytes(), plain_copy.bytes()) << "trial " << trial;
  }
}

TEST_F(NormaliseTest, UnpackSpreadsEachBitToItsByte) {
  uint8_t norm[zishi::kNormBytes] = {0x80};
  std::vector<uint8_t> unpacked(zishi::kUnpackedBytes, 7);
  UnpackGlyph(norm, unpacked.data());
  EXPECT_EQ(unpacked[0], 1);
  for (int i = 1; i < zishi::kUnpackedBytes; ++i) ASSERT_EQ(unpacked[i], 0) << i;

  std::mt19937 rng(1);
  for (uint8_t& b : norm) b = static_cast<uint8_t>(rng());
  UnpackGlyph(norm, unpacked.data());
  for (int i = 0; i < zishi::kUnpackedBytes; ++i) {
    ASSERT_EQ(unpacked[i], (norm[i >> 3] >> (7 - (i & 7))) & 1) << i;
  }
}

}  // namespace
}  // namespace zishi_test
