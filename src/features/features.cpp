// ExtractFeatures: the 256 directional contour features of the unpacked glyph.
//
// The same sums as BuildContourPlanes, PoolPlane and SampleBlocks run in turn,
// taken in one pass: each contour pixel's four plane contributions travel as
// 16-bit lanes of one word, straight into the 2 x 2 pooled cell, and the block
// windows are summed over all four planes at once.  No lane can carry into the
// next: a pooled cell is at most 4 x 2 = 8 per plane, and a window sum at most
// 8 x 72 = 576.
#include <cstring>

#include "features/contour_tables.h"
#include "features/features.h"
#include "features/glyph_rows.h"
#include "image/bit_tables.h"

namespace zishi {
namespace {

constexpr int32_t kFeatureLimit = 255;

// Window of block index n along one axis (0..7): pooled cells 3 n - 1 ..
// 3 n + 3, clipped to the grid; first kernel row or column used.
struct BlockSpan {
  int first_cell;
  int last_cell;
  int first_kernel;
};

constexpr BlockSpan Span(int n) {
  int first = 3 * n - 1;
  int last = 3 * n + 3;
  int kernel = 0;
  if (first < 0) {
    kernel = -first;
    first = 0;
  }
  if (last > kPooledSide - 1) last = kPooledSide - 1;
  return {first, last, kernel};
}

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

  for (int by = 0; by < 8; ++by) {
    BlockSpan rows = Span(by);
    for (int bx = 0; bx < 8; ++bx) {
      BlockSpan columns = Span(bx);
      uint64_t sum = 0;
      for (int yy = rows.first_cell; yy <= rows.last_cell; ++yy) {
        const uint8_t* shifts = ShiftKernel[rows.first_kernel + yy - rows.first_cell];
        const uint64_t* cells = pooled + kPooledSide * yy;
        for (int xx = columns.first_cell; xx <= columns.last_cell; ++xx) {
          sum += cells[xx] << shifts[columns.first_kernel + xx - columns.first_cell];
        }
      }
      for (int p = 0; p < 4; ++p) {
        int32_t v = static_cast<int32_t>((sum >> (16 * p)) & 0xFFFFu);
        if (v > kFeatureLimit) v = kFeatureLimit;
        features[64 * p + 8 * by + bx] = static_cast<float>(v);
      }
    }
  }
}

}  // namespace zishi
