// Pooling of a contour plane over 2 x 2 cells, and the weighted 5 x 5 window
// sums of the 8 x 8 block grid.
#include "features/contour_tables.h"
#include "features/features.h"

namespace zishi {

void PoolPlane(const uint8_t plane[kPlaneSize], int32_t pooled[kPooledSize]) {
  for (int y = 0; y < kPooledSide; ++y) {
    const uint8_t* upper = plane + kPlaneSide * (2 * y);
    const uint8_t* lower = upper + kPlaneSide;
    for (int x = 0; x < kPooledSide; ++x) {
      pooled[kPooledSide * y + x] = upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1];
    }
  }
}

void SampleBlocks(const int32_t pooled[kPooledSize], float out[64]) {
  // Block (by, bx) is centred on pooled cell (3 by + 1, 3 bx + 1); window
  // cells outside the pooled grid are left out.  The sums are whole numbers
  // far below 2^24, so summing in integers and converting once is exact.
  for (int by = 0; by < 8; ++by) {
    for (int bx = 0; bx < 8; ++bx) {
      int32_t sum = 0;
      for (int dy = 0; dy < 5; ++dy) {
        int yy = 3 * by - 1 + dy;
        if (yy < 0 || yy >= kPooledSide) continue;
        for (int dx = 0; dx < 5; ++dx) {
          int xx = 3 * bx - 1 + dx;
          if (xx < 0 || xx >= kPooledSide) continue;
          sum += pooled[kPooledSide * yy + xx] << ShiftKernel[dy][dx];
        }
      }
      out[8 * by + bx] += static_cast<float>(sum);
    }
  }
}

}  // namespace zishi
