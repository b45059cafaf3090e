// The four contour planes of the unpacked glyph: each ink pixel adds, per
// plane, what the background gaps of its ring contribute (DirectionTable).
#include <cstring>

#include "features/contour_tables.h"
#include "features/features.h"
#include "features/glyph_rows.h"
#include "image/bit_tables.h"

namespace zishi {

void PackGlyphRows(const uint8_t unpacked[kPlaneSize], uint64_t words[kGlyphRowWords]) {
  words[0] = 0;
  words[kGlyphRowWords - 1] = 0;
  for (int y = 0; y < kPlaneSide; ++y) {
    const uint8_t* row = unpacked + kPlaneSide * y;
    uint64_t word = 0;
    for (int c = 0; c < kPlaneSide / 8; ++c) {
      // Eight bytes at once: the top bit of each byte set when the byte is
      // nonzero, then the eight top bits gathered into one byte by a multiply
      // that moves byte k's bit to bit 56 + k with no carries.
      uint64_t v = LittleEndianWord(row + 8 * c);
      uint64_t nonzero = (((v & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | v) & 0x8080808080808080ull;
      uint64_t bits = ((nonzero >> 7) * 0x0102040810204080ull) >> 56;
      word |= bits << (8 * c + 1);
    }
    words[y + 1] = word;
  }
}

void BuildContourPlanes(const uint8_t unpacked[kPlaneSize], uint8_t planes[4 * kPlaneSize]) {
  std::memset(planes, 0, 4 * kPlaneSize);
  uint64_t words[kGlyphRowWords];
  PackGlyphRows(unpacked, words);
  // A pixel whose neighbours are all ink adds nothing; neither does one whose
  // neighbours are all background, which the table holds as zero.
  for (int y = 0; y < kPlaneSide; ++y) {
    uint64_t pixels = ContourPixels(words, y);
    while (pixels != 0) {
      int b = LowestBit(pixels);
      pixels &= pixels - 1;
      uint64_t lanes = kContourSums.lanes[NeighbourhoodIndex(words, y, b)];
      int at = kPlaneSide * y + (b - 1);
      for (int p = 0; p < 4; ++p) {
        planes[kPlaneSize * p + at] = static_cast<uint8_t>((lanes >> (16 * p)) & 0xFFFFu);
      }
    }
  }
}

}  // namespace zishi
