// ExtractFeatures: the 256 directional contour features of the glyph, read
// from its packed rows.
//
// The same sums as BuildContourPlanes, PoolPlane and SampleBlocks run in turn,
// taken in one pass: the four plane contributions of a pixel pair travel as
// 16-bit lanes of one word (PairSums, looked up from four columns of three
// rows), two pairs make a 2 x 2 pooled cell, and the block windows are summed
// over all four planes at once from a table of running sums.  No lane can
// carry into the next: a pooled cell is at most 4 x 2 = 8 per plane, a window
// sum at most 8 x 72 = 576, a running sum at most 576 x 8.
#include <cstring>

#include "features/contour_tables.h"
#include "features/features.h"
#include "features/glyph_rows.h"
#include "image/bit_tables.h"
#include "image/normalise.h"
#include "platform/platform.h"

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

// Glyph rows as words for the cell walk: pixel row y (-1 and 48 blank) in
// rows[y + 1], column c (-1..48) at bit 48 - c, so that the four columns
// 2 x - 1 .. 2 x + 2 around pooled cell x are the nibble at bit 46 - 2 x.
// Rows of 32-bit builds are held as two 32-bit words, the upper one (bits
// 18..49: cells 0 to 11) and the lower one (bits 0..31: cells 12 to 23), so
// that no shift or mask ever spans two machine words.
struct WideRows {
  uint64_t row[kGlyphRowWords];
};
struct NarrowRows {
  uint32_t upper[kGlyphRowWords];
  uint32_t lower[kGlyphRowWords];
};

// The 48 pixels of a packed row (6 bytes, leftmost pixel on top).
uint64_t PackedRow(const uint8_t* bytes) {
  return (static_cast<uint64_t>(bytes[0]) << 40) | (static_cast<uint64_t>(bytes[1]) << 32) |
         (static_cast<uint64_t>(bytes[2]) << 24) | (static_cast<uint64_t>(bytes[3]) << 16) |
         (static_cast<uint64_t>(bytes[4]) << 8) | static_cast<uint64_t>(bytes[5]);
}

uint32_t FourBytes(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

void LoadRows(const uint8_t norm[kNormBytes], WideRows* rows) {
  rows->row[0] = 0;
  rows->row[kGlyphRowWords - 1] = 0;
  for (int y = 0; y < kPlaneSide; ++y) rows->row[y + 1] = PackedRow(norm + kNormRowBytes * y) << 1;
}

void LoadRows(const uint8_t norm[kNormBytes], NarrowRows* rows) {
  rows->upper[0] = rows->lower[0] = 0;
  rows->upper[kGlyphRowWords - 1] = rows->lower[kGlyphRowWords - 1] = 0;
  for (int y = 0; y < kPlaneSide; ++y) {
    const uint8_t* bytes = norm + kNormRowBytes * y;
    rows->upper[y + 1] = FourBytes(bytes) >> 1;       // bits 18..49 of the wide row
    rows->lower[y + 1] = FourBytes(bytes + 2) << 1;   // bits 0..31
  }
}

// Ink pixels of the middle row with background among their eight neighbours
// (valid away from the word's two end bits).
template <typename Word>
ZISHI_INLINE Word Contour(Word up, Word own, Word down) {
  Word ring = up & static_cast<Word>(up << 1) & (up >> 1) & static_cast<Word>(own << 1) & (own >> 1) & down &
              static_cast<Word>(down << 1) & (down >> 1);
  return own & static_cast<Word>(~ring);
}

// The pooled cells of one cell row: all zero but those listed.
struct CellRow {
  uint64_t cell[kPooledSide];
  int32_t count;
  uint8_t filled[kPooledSide];
};

// Fills the pooled cells of one cell row whose pixel rows are r1 and r2 (r0
// above, r3 below), for the cells whose right pixel column lies at a bit of
// `cell_bits` (bit 47 - 2 x of the wide row, less `offset` for a part).
// Only cells holding a contour pixel are visited and listed; the others stay
// as they are (zero).
template <typename Word>
ZISHI_INLINE void PoolCellRow(Word r0, Word r1, Word r2, Word r3, Word cell_bits, int offset, CellRow* cells) {
  Word m = Contour(r0, r1, r2) | Contour(r1, r2, r3);
  m = static_cast<Word>((m | (m >> 1)) & cell_bits);
  // The count in a register: the byte stores of the list could alias it.
  int32_t count = cells->count;
  while (m != 0) {
    int b = CountTrailingZeros(m);
    m = static_cast<Word>(m & (m - 1));
    int s = b - 1;
    uint32_t n0 = static_cast<uint32_t>(r0 >> s) & 15u;
    uint32_t n1 = static_cast<uint32_t>(r1 >> s) & 15u;
    uint32_t n2 = static_cast<uint32_t>(r2 >> s) & 15u;
    uint32_t n3 = static_cast<uint32_t>(r3 >> s) & 15u;
    int x = (47 - offset - b) >> 1;
    cells->cell[x] = kPairSums.lanes[(n0 << 8) | (n1 << 4) | n2] + kPairSums.lanes[(n1 << 8) | (n2 << 4) | n3];
    cells->filled[count++] = static_cast<uint8_t>(x);
  }
  cells->count = count;
}

// Bit 47 - 2 x for the cells x of the wide row; of the upper part (cells 0
// to 11, less 18) and of the lower part (cells 12 to 23).
constexpr uint64_t kWideCellBits = 0x0000AAAAAAAAAAAAull;
constexpr uint32_t kUpperCellBits = static_cast<uint32_t>((kWideCellBits >> 18) & ~0x3Full);
constexpr uint32_t kLowerCellBits = static_cast<uint32_t>(kWideCellBits & 0xFFFFFFull);
static_assert(kUpperCellBits == 0x2AAAAA80u && kLowerCellBits == 0xAAAAAAu, "twelve cells in each part");

void PoolCells(const WideRows& rows, int y, CellRow* cells) {
  const uint64_t* r = rows.row + 2 * y;
  PoolCellRow<uint64_t>(r[0], r[1], r[2], r[3], kWideCellBits, 0, cells);
}

void PoolCells(const NarrowRows& rows, int y, CellRow* cells) {
  const uint32_t* u = rows.upper + 2 * y;
  const uint32_t* l = rows.lower + 2 * y;
  PoolCellRow<uint32_t>(u[0], u[1], u[2], u[3], kUpperCellBits, 18, cells);
  PoolCellRow<uint32_t>(l[0], l[1], l[2], l[3], kLowerCellBits, 0, cells);
}

// The features from the rows: the pooled cells one cell row at a time into
// the table of running sums, then the block windows from it.
template <typename Rows>
void FeaturesFromRows(const Rows& rows, float features[256]) {
  // sums[y][x]: pooled cells above row y and left of column x.  A lane's
  // total is at most 576 cells x 8, well within 16 bits.  centres: the
  // pooled cell at the centre of each block window.
  uint64_t sums[kSumSide * kSumSide];
  uint64_t centres[64];
  // cells: one row of pooled cells, its filled cells cleared after each
  // row for the next.
  CellRow cells;
  for (int x = 0; x < kPooledSide; ++x) cells.cell[x] = 0;
  for (int x = 0; x < kSumSide; ++x) sums[x] = 0;
  for (int y = 0; y < kPooledSide; ++y) {
    cells.count = 0;
    PoolCells(rows, y, &cells);
    if (y % 3 == 1) {
      for (int bx = 0; bx < 8; ++bx) centres[8 * (y / 3) + bx] = cells.cell[3 * bx + 1];
    }
    uint64_t* line = sums + kSumSide * (y + 1);
    const uint64_t* previous = line - kSumSide;
    uint64_t run = 0;
    line[0] = 0;
    for (int x = 0; x < kPooledSide; ++x) {
      run += cells.cell[x];
      line[x + 1] = previous[x + 1] + run;
    }
    for (int32_t k = 0; k < cells.count; ++k) cells.cell[cells.filled[k]] = 0;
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
      uint64_t sum = (s5 << 1) + (s3 << 1) + (centres[8 * by + bx] << 2);
      for (int p = 0; p < 4; ++p) {
        int32_t v = static_cast<int32_t>((sum >> (16 * p)) & 0xFFFFu);
        if (v > kFeatureLimit) v = kFeatureLimit;
        features[64 * p + 8 * by + bx] = static_cast<float>(v);
      }
    }
  }
}

// Eight unpacked bytes (nonzero for ink) as one packed byte, the first on
// top: the top bit of each byte set when the byte is nonzero, then the eight
// top bits gathered by a multiply that moves byte k's bit to bit 63 - k with
// no carries.
uint8_t PackEight(const uint8_t* bytes) {
  uint64_t v = LittleEndianWord(bytes);
  uint64_t nonzero = (((v & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | v) & 0x8080808080808080ull;
  return static_cast<uint8_t>(((nonzero >> 7) * 0x8040201008040201ull) >> 56);
}

}  // namespace

void ExtractGlyphFeaturesWide(const uint8_t norm[kNormBytes], float features[256]) {
  WideRows rows;
  LoadRows(norm, &rows);
  FeaturesFromRows(rows, features);
}

void ExtractGlyphFeaturesNarrow(const uint8_t norm[kNormBytes], float features[256]) {
  NarrowRows rows;
  LoadRows(norm, &rows);
  FeaturesFromRows(rows, features);
}

void ExtractGlyphFeatures(const uint8_t norm[kNormBytes], float features[256]) {
#if ZISHI_X86_32
  ExtractGlyphFeaturesNarrow(norm, features);
#else
  ExtractGlyphFeaturesWide(norm, features);
#endif
}

void ExtractFeatures(const uint8_t unpacked[kPlaneSize], float features[256]) {
  uint8_t norm[kNormBytes];
  for (int i = 0; i < kNormBytes; ++i) norm[i] = PackEight(unpacked + 8 * i);
  ExtractGlyphFeatures(norm, features);
}

}  // namespace zishi
