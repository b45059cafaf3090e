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

// Pair index of two horizontally adjacent pixels, the two of one 2 x 2
// pooled cell's row: four columns (the left pixel's W, the pixels, the right
// pixel's E) of three rows, four bits per row, the leftmost column highest;
// bits 8..11 the row above, 4..7 the pixels' own row, 0..3 the row below.
//
// PairSums[index]: what the two pixels, where they are ink, add to the four
// planes together, in the 16-bit lanes of ContourSums (each lane at most 4).
struct PairSumTable {
  uint64_t lanes[4096];
};

// The 3 x 3 neighbourhood index (above) of the pixel whose column is bit
// `left` - 1 of each row nibble of a pair index.
constexpr int PairPixelNeighbourhood(int pair, int left) {
  int index = 0;
  for (int row = 0; row < 3; ++row) {
    int nibble = (pair >> (4 * (2 - row))) & 15;
    for (int column = 0; column < 3; ++column) {
      index |= ((nibble >> (left - column)) & 1) << (3 * row + column);
    }
  }
  return index;
}

constexpr PairSumTable MakePairSumTable() {
  PairSumTable t{};
  for (int pair = 0; pair < 4096; ++pair) {
    // kContourSums is zero for background pixels.
    t.lanes[pair] = kContourSums.lanes[PairPixelNeighbourhood(pair, 3)] +
                    kContourSums.lanes[PairPixelNeighbourhood(pair, 2)];
  }
  return t;
}

inline constexpr PairSumTable kPairSums = MakePairSumTable();

// The same sums in the 8-bit lanes of a 32-bit word (north in bits 0..7,
// then south, east, west): half the table, and two pairs, a pooled cell, add
// without carries (at most 8 a lane).
struct PairByteTable {
  uint32_t lanes[4096];
};

constexpr PairByteTable MakePairByteTable() {
  PairByteTable t{};
  for (int pair = 0; pair < 4096; ++pair) {
    uint32_t lanes = 0;
    for (int p = 0; p < 4; ++p) lanes |= static_cast<uint32_t>((kPairSums.lanes[pair] >> (16 * p)) & 0xFFFFu) << (8 * p);
    t.lanes[pair] = lanes;
  }
  return t;
}

inline constexpr PairByteTable kPairBytes = MakePairByteTable();

}  // namespace zishi

#endif  // ZISHI_FEATURES_CONTOUR_TABLES_H
