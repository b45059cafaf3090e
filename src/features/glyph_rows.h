// The unpacked glyph as one 64-bit word per row, and the contour pixels and
// neighbourhood indices read from those words.
#ifndef ZISHI_FEATURES_GLYPH_ROWS_H
#define ZISHI_FEATURES_GLYPH_ROWS_H

#include <cstdint>

#include "features/features.h"

namespace zishi {

// Rows with a blank row above and below the glyph.
constexpr int kGlyphRowWords = kPlaneSide + 2;

// words[y + 1] holds glyph row y, column x at bit x + 1 (bits 0 and 49 stay
// blank, as do words[0] and words[49]), so that every neighbour of a glyph
// pixel is a bit of the words, outside the grid as background.
void PackGlyphRows(const uint8_t unpacked[kPlaneSize], uint64_t words[kGlyphRowWords]);

// Ink pixels of glyph row y with background among their eight neighbours, as
// bits x + 1.
inline uint64_t ContourPixels(const uint64_t* words, int y) {
  uint64_t up = words[y];
  uint64_t own = words[y + 1];
  uint64_t down = words[y + 2];
  uint64_t ring = up & (up << 1) & (up >> 1) & (own << 1) & (own >> 1) & down & (down << 1) & (down >> 1);
  return own & ~ring;
}

// Neighbourhood index (see contour_tables.h) of the pixel at bit b of glyph
// row y.
inline uint32_t NeighbourhoodIndex(const uint64_t* words, int y, int b) {
  uint32_t up = static_cast<uint32_t>(words[y] >> (b - 1)) & 7u;
  uint32_t own = static_cast<uint32_t>(words[y + 1] >> (b - 1)) & 7u;
  uint32_t down = static_cast<uint32_t>(words[y + 2] >> (b - 1)) & 7u;
  return up | (own << 3) | (down << 6);
}

}  // namespace zishi

#endif  // ZISHI_FEATURES_GLYPH_ROWS_H
