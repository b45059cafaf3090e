// The fixed tables of the contour features: DirectionTable (what a background
// gap of a pixel's ring adds to the four contour planes), ShiftKernel (the
// window weights of the block sampling), and the per-neighbourhood sums that
// the ring walk over DirectionTable gives, built at compile time.
#ifndef ZISHI_FEATURES_CONTOUR_TABLES_H
#define ZISHI_FEATURES_CONTOUR_TABLES_H

#include <cstdint>

namespace zishi {

// Contour planes, in FeatureVector order.
enum { PLANE_NORTH = 0, PLANE_SOUTH = 1, PLANE_EAST = 2, PLANE_WEST = 3 };

// The ring of a pixel: its eight neighbours clockwise from north, positions
// 1 N, 2 NE, 3 E, 4 SE, 5 S, 6 SW, 7 W, 8 NW.
//
// DirectionTable[g - 1][d]: north, south, east and west contributions of the
// gap after an ink run ending at ring position g, when the next run starts
// d = (start - g) mod 8 positions on (d = 0: the only ink neighbour is g).
// d = 1 never occurs; d = 7 (a gap of six) adds nothing.
inline constexpr uint8_t DirectionTable[8][8][4] = {
    {{0, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 2, 0}, {0, 0, 2, 0}, {0, 1, 2, 0}, {0, 1, 1, 0}, {0, 0, 0, 0}},
    {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 2, 0}, {0, 1, 2, 0}, {0, 2, 2, 0}, {0, 2, 1, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}},
    {{1, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 2, 1, 0}, {0, 2, 0, 0}, {0, 2, 0, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}},
    {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 2, 0, 0}, {0, 2, 0, 1}, {0, 2, 0, 2}, {0, 1, 0, 2}, {0, 0, 0, 2}, {0, 0, 0, 0}},
    {{0, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 2}, {0, 0, 0, 2}, {1, 0, 0, 2}, {1, 0, 0, 1}, {0, 0, 0, 0}},
    {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 2}, {1, 0, 0, 2}, {2, 0, 0, 2}, {2, 0, 0, 1}, {2, 0, 0, 0}, {0, 0, 0, 0}},
    {{1, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 0, 1}, {2, 0, 0, 0}, {2, 0, 1, 0}, {1, 0, 1, 0}, {0, 0, 0, 0}},
    {{1, 1, 1, 1}, {0, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 1, 0}, {2, 0, 2, 0}, {1, 0, 2, 0}, {0, 0, 2, 0}, {0, 0, 0, 0}},
};

// Left shifts of the 5 x 5 sampling window: weight 2 on the border, 4 on the
// inner ring, 8 at the centre (72 for a whole window).
inline constexpr uint8_t ShiftKernel[5][5] = {
    {1, 1, 1, 1, 1}, {1, 2, 2, 2, 1}, {1, 2, 3, 2, 1}, {1, 2, 2, 2, 1}, {1, 1, 1, 1, 1},
};

// Neighbourhood index of a pixel: bits 0..2 the row above (NW, N, NE), 3..5
// its own row (W, the pixel, E), 6..8 the row below (SW, S, SE).
//
// ContourSums[index]: what an ink pixel with that neighbourhood adds to the
// four planes, one 16-bit lane per plane (north in bits 0..15, then south,
// east, west).  Each lane is at most 2.
struct ContourSumTable {
  uint64_t lanes[512];
};

// The ring walk: every background gap between two ink runs of the ring adds
// its DirectionTable entry once, the gap that wraps from the last run's end to
// the first run's start included.
constexpr uint64_t WalkRing(const int r[10]) {
  int sums[4] = {0, 0, 0, 0};
  int g = 0;  // end of the pending run
  int f = 0;  // start of the first run
  for (int k = 1; k <= 8; ++k) {
    if (r[k] == 0) continue;
    if (r[k - 1] == 0) {
      if (g != 0) {
        for (int p = 0; p < 4; ++p) sums[p] += DirectionTable[g - 1][(k - g + 8) % 8][p];
        g = 0;
      } else {
        f = k;
      }
    }
    if (r[k + 1] == 0) g = k;
  }
  if (g != 0) {
    for (int p = 0; p < 4; ++p) sums[p] += DirectionTable[g - 1][(f - g + 8) % 8][p];
  }
  uint64_t lanes = 0;
  for (int p = 0; p < 4; ++p) lanes |= static_cast<uint64_t>(sums[p]) << (16 * p);
  return lanes;
}

constexpr ContourSumTable MakeContourSumTable() {
  ContourSumTable t{};
  for (int index = 0; index < 512; ++index) {
    if ((index & 0x10) == 0) continue;  // background pixels add nothing
    int nw = index & 1, n = (index >> 1) & 1, ne = (index >> 2) & 1;
    int w = (index >> 3) & 1, e = (index >> 5) & 1;
    int sw = (index >> 6) & 1, s = (index >> 7) & 1, se = (index >> 8) & 1;
    int r[10] = {nw, n, ne, e, se, s, sw, w, nw, n};
    t.lanes[index] = WalkRing(r);
  }
  return t;
}

inline constexpr ContourSumTable kContourSums = MakeContourSumTable();

}  // namespace zishi

#endif  // ZISHI_FEATURES_CONTOUR_TABLES_H
