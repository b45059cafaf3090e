// ExtractFeatures: the 256 directional contour features of the unpacked glyph.
//
// The same sums as BuildContourPlanes, PoolPlane and SampleBlocks run in turn,
// taken in one pass: each contour pixel's four plane contributions travel as
// 16-bit lanes of one word, straight into the 2 x 2 pooled cell, and the block
// windows are summed over all four planes at once from a table of running
// sums.  No lane can carry into the next: a pooled cell is at most 4 x 2 = 8
// per plane, a window sum at most 8 x 72 = 576, a running sum at most
// 576 x 8.
#include <cstring>

#include "features/contour_tables.h"
#include "features/features.h"
#include "features/glyph_rows.h"
#include "image/bit_tables.h"

namespace zishi {
namespace {

constexpr int32_t kFeatureLimit = 255;
constexpr int kSumSide = kPooledSide + 1;

// Sum of pooled cells rows y0..y1, columns x0..x1, from the table of sums of
// all cells above and left.  Each difference is of sums that dominate one
// another lane by lane, so no lane ever borrows from the next.
uint64_t RectSum(const uint64_t* sums, int y0, int y1, int x0, int x1) {
  const uint64_t* above = sums + kSumSide * y0;
  const uint64_t* below = sums + kSumSide * (y1 + 1);
  return (below[x1 + 1] - above[x1 + 1]) - (below[x0] - above[x0]);
}

// The decomposition of the window weights used below: 2 everywhere, 2 more
// on the inner 3 x 3, 4 more at the centre, equals 2 ^ ShiftKernel.
constexpr bool WindowWeightsMatchKernel() {
  for (int dy = 0; dy < 5; ++dy) {
    for (int dx = 0; dx < 5; ++dx) {
      bool inner = dy >= 1 && dy <= 3 && dx >= 1 && dx <= 3;
      bool centre = dy == 2 && dx == 2;
      int weight = 2 + (inner ? 2 : 0) + (centre ? 4 : 0);
      if (weight != 1 << ShiftKernel[dy][dx]) return false;
    }
  }
  return true;
}
static_assert(WindowWeightsMatchKernel(), "window weights must follow ShiftKernel");

int Clip(int v) { return v < 0 ? 0 : (v > kPooledSide - 1 ? kPooledSide - 1 : v); }

}  // namespace

void ExtractFeatures(const uint8_t unpacked[kPlaneSize], float features[256]) {
  uint64_t words[kGlyphRowWords];
  PackGlyphRows(unpacked, words);

  uint64_t pooled[kPooledSize];
  std::memset(pooled, 0, sizeof pooled);
  for (int y = 0; y < kPlaneSide; ++y) {
    uint64_t pixels = ContourPixels(words, y);
    uint64_t* cells = pooled + kPooledSide * (y >> 1);
    while (pixels != 0) {
      int b = LowestBit(pixels);
      pixels &= pixels - 1;
      cells[(b - 1) >> 1] += kContourSums.lanes[NeighbourhoodIndex(words, y, b)];
    }
  }

  // sums[y][x]: pooled cells above row y and left of column x.  A lane's
  // total is at most 576 cells x 8, well within 16 bits.
  uint64_t sums[kSumSide * kSumSide];
  for (int x = 0; x < kSumSide; ++x) sums[x] = 0;
  for (int y = 0; y < kPooledSide; ++y) {
    uint64_t* line = sums + kSumSide * (y + 1);
    const uint64_t* previous = line - kSumSide;
    const uint64_t* cells = pooled + kPooledSide * y;
    uint64_t run = 0;
    line[0] = 0;
    for (int x = 0; x < kPooledSide; ++x) {
      run += cells[x];
      line[x + 1] = previous[x + 1] + run;
    }
  }

  // The kernel's weights 2, 4 and 8 are 2 on the whole 5 x 5 window, 2 more
  // on its inner 3 x 3 and 4 more at the centre: the window sum is
  // 2 S5 + 2 S3 + 4 C, with cells outside the grid left out of S5.
  for (int by = 0; by < 8; ++by) {
    int cy = 3 * by + 1;
    for (int bx = 0; bx < 8; ++bx) {
      int cx = 3 * bx + 1;
      uint64_t s5 = RectSum(sums, Clip(cy - 2), Clip(cy + 2), Clip(cx - 2), Clip(cx + 2));
      uint64_t s3 = RectSum(sums, cy - 1, cy + 1, cx - 1, cx + 1);
      uint64_t centre = pooled[kPooledSide * cy + cx];
      uint64_t sum = (s5 << 1) + (s3 << 1) + (centre << 2);
      for (int p = 0; p < 4; ++p) {
        int32_t v = static_cast<int32_t>((sum >> (16 * p)) & 0xFFFFu);
        if (v > kFeatureLimit) v = kFeatureLimit;
        features[64 * p + 8 * by + bx] = static_cast<float>(v);
      }
    }
  }
}

}  // namespace zishi
