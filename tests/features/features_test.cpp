// Directional contour features: the ring walk on small pictures, the feature
// values of the solid glyph, the horizontal bar and the checkerboard, and the
// fast extraction held to its parts and to a plain version on random glyphs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "features/features.h"
#include "image/glyph_fixture.h"
#include "image/normalise.h"
#include "image/plain_reference.h"

namespace zishi_test {
namespace {

using zishi::BuildContourPlanes;
using zishi::ExtractFeatures;
using zishi::kPlaneSize;
using zishi::kPooledSize;

// Checks the 256-value feature vector of a 48 x 48 glyph: four planes in the order north, south,
// east, west, each with 8 x 8 blocks stored by rows, so a value sits at 64 * plane + 8 * block row
// + block column. The first test reads single plane pixels; the others go through Features, which
// also holds the four packed extractions to the unpacked one, so a fault in any form fails them.
// FeaturesByParts and plain::Features give second and third results to compare with.
class FeaturesTest : public ::testing::Test {};

// The features of the unpacked glyph; the packed forms (one 64-bit word per
// row, two 32-bit words per row, the vector form) must give the same bits.
std::vector<float> Features(const std::vector<uint8_t>& unpacked) {
  // Features are never negative, so the -1 fill exposes a slot that an extraction leaves
  // unwritten.
  std::vector<float> f(256, -1.0f);
  ExtractFeatures(unpacked.data(), f.data());
  uint8_t norm[zishi::kNormBytes] = {};
  for (int i = 0; i < kPlaneSize; ++i) {
    // Eight pixels go to a byte, leftmost in the top bit: pixel 10 sets 0x20 in byte 1.
    if (unpacked[i] != 0) norm[i >> 3] = static_cast<uint8_t>(norm[i >> 3] | (0x80 >> (i & 7)));
  }
  for (auto form : {zishi::ExtractGlyphFeatures, zishi::ExtractGlyphFeaturesVector, zishi::ExtractGlyphFeaturesWide,
                    zishi::ExtractGlyphFeaturesNarrow}) {
    std::vector<float> packed(256, -1.0f);
    form(norm, packed.data());
    // Comparing bytes is stricter than comparing floats: it would tell -0.0 from 0.0.
    EXPECT_EQ(std::memcmp(packed.data(), f.data(), 256 * sizeof(float)), 0);
  }
  return f;
}

// The features through the parts: planes, then per plane pooling and blocks.
std::vector<float> FeaturesByParts(const std::vector<uint8_t>& unpacked) {
  // The nonzero fill makes a plane byte that BuildContourPlanes leaves unwritten show up in the
  // pooled sums instead of passing as a blank.
  std::vector<uint8_t> planes(4 * kPlaneSize, 0xEE);
  BuildContourPlanes(unpacked.data(), planes.data());
  std::vector<float> f(256, 0.0f);
  for (int p = 0; p < 4; ++p) {
    int32_t pooled[kPooledSize];
    zishi::PoolPlane(planes.data() + kPlaneSize * p, pooled);
    zishi::SampleBlocks(pooled, f.data() + 64 * p);
  }
  for (float& v : f) {
    // The clip at 255 is applied here, after the blocks are sampled; without it the checkerboard,
    // whose features reach the limit, would not match Features.
    if (v > 255.0f) v = 255.0f;
  }
  return f;
}

// Takes a plain function pointer, so the lambdas passed in must not capture anything.
std::vector<uint8_t> Glyph(bool (*ink)(int y, int x)) {
  std::vector<uint8_t> g(kPlaneSize);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) g[48 * y + x] = ink(y, x) ? 1 : 0;
  }
  return g;
}

// What the centre pixel (1, 1) of a 3 x 3 picture adds to the four planes.
struct RingCase {
  const char* name;
  std::vector<std::string> picture;
  // Expected values of the centre pixel alone, in plane order. Its neighbours may add values of
  // their own, which the test does not look at.
  int north, south, east, west;
};

TEST_F(FeaturesTest, RingWalkOfOnePixel) {
  const RingCase cases[] = {
      {"upper edge of a horizontal stroke", {"000", "111", "111"}, 2, 0, 0, 0},
      {"lower edge of a horizontal stroke", {"111", "111", "000"}, 0, 2, 0, 0},
      {"left edge of a vertical stroke", {"011", "011", "011"}, 0, 0, 0, 2},
      {"right edge of a vertical stroke", {"110", "110", "110"}, 0, 0, 2, 0},
      {"top end of a vertical line", {"000", "010", "010"}, 0, 0, 1, 1},
      {"left end of a horizontal line", {"000", "011", "000"}, 1, 1, 0, 0},
      {"corner of a solid block", {"000", "011", "011"}, 1, 0, 0, 1},
      {"diagonals only: four gaps of one side each", {"101", "010", "101"}, 2, 2, 2, 2},
      {"sides only: four diagonal gaps add nothing", {"010", "111", "010"}, 0, 0, 0, 0},
      {"two adjacent ink neighbours", {"110", "010", "000"}, 0, 0, 0, 0},
      {"isolated pixel", {"000", "010", "000"}, 0, 0, 0, 0},
      {"all neighbours ink", {"111", "111", "111"}, 0, 0, 0, 0},
  };
  for (const RingCase& c : cases) {
    // Centred away from the border, and on the grid's corner (0, 0) when the
    // picture's first row and column, which then lie outside, are blank.
    for (int origin : {20, -1}) {
      // Origin 20 puts the centre at (21, 21); origin -1 puts it at (0, 0), where five of its
      // eight neighbours lie outside the grid and must count as blank.
      std::vector<std::string> rows(48, std::string(48, '0'));
      bool fits = true;
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
          int gy = origin + y, gx = origin + x;
          if (gy >= 0 && gx >= 0) {
            rows[gy][gx] = c.picture[y][x];
          } else if (c.picture[y][x] == '1') {
            // Ink that would fall outside cannot be drawn, so the expected values would no longer
            // apply. The upper edge picture has ink in its first column and is skipped at the
            // corner; the solid block's corner is kept.
            fits = false;
          }
        }
      }
      if (!fits) continue;
      std::vector<uint8_t> planes(4 * kPlaneSize);
      BuildContourPlanes(UnpackedPicture(rows).data(), planes.data());
      int centre = 48 * (origin + 1) + (origin + 1);
      EXPECT_EQ(planes[centre], c.north) << c.name << " at " << origin + 1;
      EXPECT_EQ(planes[kPlaneSize + centre], c.south) << c.name << " at " << origin + 1;
      EXPECT_EQ(planes[2 * kPlaneSize + centre], c.east) << c.name << " at " << origin + 1;
      EXPECT_EQ(planes[3 * kPlaneSize + centre], c.west) << c.name << " at " << origin + 1;
    }
  }
}

TEST_F(FeaturesTest, SolidGlyph) {
  // All ink, so only the grid's outermost pixels have a blank side, and each plane is nonzero just
  // along its own border. Corner pixels split their count, 1 to each of two planes, where other
  // border pixels give 2 to one.
  std::vector<float> want(256, 0.0f);
  const float edge[8] = {52, 64, 64, 64, 64, 64, 64, 52};
  for (int i = 0; i < 8; ++i) {
    want[i] = edge[i];              // north, block row 0
    want[120 + i] = edge[i];        // south, block row 7
    want[128 + 8 * i + 7] = edge[i];  // east, block column 7
    want[192 + 8 * i] = edge[i];    // west, block column 0
  }
  std::vector<uint8_t> glyph = Glyph([](int, int) { return true; });
  EXPECT_EQ(Features(glyph), want);
  EXPECT_EQ(FeaturesByParts(glyph), want);
}

TEST_F(FeaturesTest, HorizontalBar) {
  std::vector<float> want(256, 0.0f);
  const float inner[8] = {52, 64, 64, 64, 64, 64, 64, 52};
  const float outer[8] = {30, 40, 40, 40, 40, 40, 40, 30};
  for (int i = 0; i < 8; ++i) {
    // The upper edge is row 22 and the lower edge row 25, mirrored about the middle of the grid.
    // Each edge reaches both block rows 3 and 4, so the south values are the north ones with the
    // two rows swapped.
    want[24 + i] = inner[i];
    want[32 + i] = outer[i];
    want[88 + i] = outer[i];
    want[96 + i] = inner[i];
  }
  // The bar's short ends: 159 is 128 + 8 * 3 + 7, east in block row 3 and column 7, and 167 is the
  // row below. In the west plane, 216 and 224 are column 0 of the same rows.
  want[159] = want[167] = 18;
  want[216] = want[224] = 18;
  std::vector<uint8_t> glyph = Glyph([](int y, int) { return y >= 22 && y <= 25; });
  EXPECT_EQ(Features(glyph), want);
}

TEST_F(FeaturesTest, CheckerboardClipsAt255AndHasNoZero) {
  // An ink pixel away from the border has ink on its four diagonals only, which adds 2 to all four
  // planes, as in the ring case.
  std::vector<uint8_t> glyph = Glyph([](int y, int x) { return (y + x) % 2 == 0; });
  std::vector<float> f = Features(glyph);
  int clipped = 0;
  for (float v : f) {
    EXPECT_GT(v, 0.0f);
    EXPECT_LE(v, 255.0f);
    clipped += v == 255.0f;
  }
  EXPECT_EQ(clipped, 144);
  EXPECT_EQ(f, FeaturesByParts(glyph));
}

TEST_F(FeaturesTest, BlankAndIsolatedPixelsGiveZeros) {
  const std::vector<float> zeros(256, 0.0f);
  EXPECT_EQ(Features(Glyph([](int, int) { return false; })), zeros);
  // Ink on even rows and columns is two pixels apart, so no pixel has an ink neighbour and each
  // counts as isolated.
  EXPECT_EQ(Features(Glyph([](int y, int x) { return y % 2 == 0 && x % 2 == 0; })), zeros);
  EXPECT_EQ(Features(Glyph([](int y, int x) { return y % 3 == 1 && x % 5 == 4; })), zeros);
}

TEST_F(FeaturesTest, NonzeroBytesOtherThanOneAreInk) {
  std::vector<uint8_t> ones = Glyph([](int y, int x) { return (x * 7 + y * 3) % 5 < 2; });
  std::vector<uint8_t> other = ones;
  // Ink becomes 0xC3 and blanks stay 0, so an extraction that adds up the bytes or tests one value
  // would differ.
  for (uint8_t& b : other) b = static_cast<uint8_t>(b * 0xC3);
  EXPECT_EQ(Features(ones), Features(other));
}

std::vector<uint8_t> RandomUnpacked(std::mt19937* rng) {
  std::vector<uint8_t> g(kPlaneSize, 0);
  TestBitmap bitmap(48);
  auto margin = [rng] { return static_cast<int>((*rng)() % 10); };
  int left = margin(), top = margin();
  // Margins are 0 to 9, so left and top are at most 9 while right and bottom are at least 38, and
  // the box is never empty.
  int right = 47 - margin(), bottom = 47 - margin();
  GlyphBox box = Box(left, top, right, bottom);
  // One glyph in four gets the whole grid, so that ink can reach the border.
  if ((*rng)() % 4 == 0) box = Box(0, 0, 47, 47);
  DrawRandomGlyph(rng, &bitmap, box);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) g[48 * y + x] = bitmap.Get(y, x) ? 1 : 0;
  }
  return g;
}

TEST_F(FeaturesTest, MatchesPartsAndPlainExtractionOnRandomGlyphs) {
  std::mt19937 rng(48);
  for (int trial = 0; trial < 5000; ++trial) {
    std::vector<uint8_t> glyph = RandomUnpacked(&rng);
    std::vector<float> fast = Features(glyph);
    std::vector<float> want = plain::Features(glyph);
    ASSERT_EQ(std::memcmp(fast.data(), want.data(), 256 * sizeof(float)), 0) << "trial " << trial;
    ASSERT_EQ(FeaturesByParts(glyph), want) << "trial " << trial;
    for (float v : fast) {
      // The range is tested first, so the cast to int is only made on values that fit; the cast
      // then drops any fraction, and 37.5 would fail.
      ASSERT_TRUE(v >= 0.0f && v <= 255.0f && v == static_cast<float>(static_cast<int>(v))) << v;
    }
  }
}

TEST_F(FeaturesTest, MatchesPlainExtractionOnEveryNeighbourhood) {
  // Each 3 x 3 pattern, in the middle of the grid, on its corner and on its
  // edges, alone and inside a larger blot (so that rings see it from outside).
  for (int pattern = 0; pattern < 512; ++pattern) {
    // At -1 only the pattern's lower right 2 x 2 cells land on the grid, at 46 only its upper left
    // ones.
    for (int at : {20, -1, 46}) {
      for (bool blot : {false, true}) {
        std::vector<uint8_t> glyph(kPlaneSize, 0);
        if (blot) {
          for (int y = 10; y < 30; ++y) {
            for (int x = 10; x < 30; ++x) glyph[48 * y + x] = (x * 3 + y) % 4 != 0;
          }
        }
        for (int k = 0; k < 9; ++k) {
          int y = at + k / 3, x = at + k % 3;
          if (y < 0 || x < 0 || y > 47 || x > 47) continue;
          // Bit k is row k / 3, column k % 3, so pattern 16 is the centre alone. Zero bits are
          // written too and clear the blot beneath.
          glyph[48 * y + x] = (pattern >> k) & 1;
        }
        std::vector<float> want = plain::Features(glyph);
        ASSERT_EQ(Features(glyph), want) << "pattern " << pattern << " at " << at;
        ASSERT_EQ(FeaturesByParts(glyph), want) << "pattern " << pattern << " at " << at;
      }
    }
  }
}

TEST_F(FeaturesTest, MovingTheInkInsideTheBoxKeepsTheFeatures) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 400; ++trial) {
    int w = 2 + static_cast<int>(rng() % 60);
    int h = 2 + static_cast<int>(rng() % 60);
    // The bitmap is square, so its side must hold the longer of width and height.
    TestBitmap ink(std::max(w, h));
    DrawRandomGlyph(&rng, &ink, Box(0, 0, w - 1, h - 1));
    std::vector<float> first;
    for (int move = 0; move < 3; ++move) {
      int dx = move == 0 ? 0 : static_cast<int>(rng() % 40);
      int dy = move == 0 ? 0 : static_cast<int>(rng() % 40);
      int bw = w + dx + static_cast<int>(rng() % 5);
      int bh = h + dy + static_cast<int>(rng() % 5);
      TestBitmap bitmap(std::max(bw, bh));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) bitmap.Set(y + dy, x + dx, ink.Get(y, x));
      }
      // The box covers the blank margins as well as the moved ink, so equal features require that
      // normalising ignores those margins.
      GlyphBox initial = Box(0, 0, bw - 1, bh - 1);
      uint8_t norm[zishi::kNormBytes];
      zishi::NormaliseGlyph(bitmap.view(), &initial, norm);
      std::vector<uint8_t> unpacked(zishi::kUnpackedBytes);
      zishi::UnpackGlyph(norm, unpacked.data());
      std::vector<float> f = Features(unpacked);
      if (move == 0) {
        first = f;
      } else {
        ASSERT_EQ(f, first) << "trial " << trial << " moved by " << dx << "," << dy;
      }
    }
  }
}

}  // namespace
}  // namespace zishi_test
