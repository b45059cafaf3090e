// ExtractFeatures: the 256 directional contour features of the glyph, read
// from its packed rows.
//
// The same sums as BuildContourPlanes, PoolPlane and SampleBlocks run in turn,
// taken in one pass: the four plane contributions of a pixel pair travel as
// 8-bit lanes of one 32-bit word (PairBytes, looked up from four columns of
// three rows), two pairs make a 2 x 2 pooled cell, and the block windows are
// summed as box sums over all four planes at once, first along each cell
// row, then down the rows.  No lane can carry into the next: a pooled cell is
// at most 4 x 2 = 8 per plane, so a 5 x 5 sum of cells at most 200; the
// weighted window sum (at most 576) is only formed plane by plane.
#include <cstring>

#include "features/contour_tables.h"
#include "features/features.h"
#include "features/glyph_rows.h"
#include "image/bit_tables.h"
#include "image/normalise.h"
#include "platform/platform.h"

#include "platform/cpu.h"

#if ZISHI_HAVE_SSE2
#include <emmintrin.h>
#endif
#if ZISHI_HAVE_AVX2_PATH
#include <immintrin.h>
#endif

namespace zishi {
namespace {

constexpr int32_t kFeatureLimit = 255;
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

// The pooled cells of one cell row, all zero but those filled, sorted by
// their column x = 3 k + r: the cells of the block columns' left (r = 0),
// centre (1) and right (2) columns each eight in a row, so that the window
// sums along the row are sums of whole rows of eight.  left[8] and right[0]
// stay zero: the columns 24 and -1 outside the grid.
struct CellRow {
  static constexpr int kLeft = 0;     // column 3 k at slot[kLeft + k]
  static constexpr int kCentre = 9;   // column 3 k + 1 at slot[kCentre + k]
  static constexpr int kRight = 17;   // column 3 k + 2 at slot[kRight + 1 + k]
  alignas(16) uint32_t slot[28];  // 26 used, whole 16-byte lines
  bool filled;
  const uint32_t* left() const { return slot + kLeft; }
  const uint32_t* centre() const { return slot + kCentre; }
  const uint32_t* right() const { return slot + kRight; }
};

// Clears all slots with seven 16-byte stores: as a loop, or a memset, the
// clear compiled to a string store whose start-up cost about as much as the
// row's sums.
ZISHI_INLINE void ClearCells(CellRow* cells) {
#if ZISHI_HAVE_SSE2
  __m128i* lines = reinterpret_cast<__m128i*>(cells->slot);
  const __m128i zero = _mm_setzero_si128();
  _mm_store_si128(lines + 0, zero);
  _mm_store_si128(lines + 1, zero);
  _mm_store_si128(lines + 2, zero);
  _mm_store_si128(lines + 3, zero);
  _mm_store_si128(lines + 4, zero);
  _mm_store_si128(lines + 5, zero);
  _mm_store_si128(lines + 6, zero);
#else
  for (uint32_t& c : cells->slot) c = 0;
#endif
}

// Where column x of a cell row lies in CellRow, by the bit 47 - 2 x of the
// wide row that marks the cell (odd bits only).
struct CellSlots {
  uint8_t slot[48];
};

constexpr CellSlots MakeCellSlots() {
  CellSlots t{};
  for (int x = 0; x < kPooledSide; ++x) {
    int k = x / 3;
    int r = x % 3;
    int at = r == 0 ? CellRow::kLeft + k : r == 1 ? CellRow::kCentre + k : CellRow::kRight + 1 + k;
    t.slot[47 - 2 * x] = static_cast<uint8_t>(at);
  }
  return t;
}

constexpr CellSlots kCellSlots = MakeCellSlots();

// Fills the pooled cells of one cell row whose pixel rows are r1 and r2 (r0
// above, r3 below), for the cells whose right pixel column lies at a bit of
// `cell_bits` (bit 47 - 2 x of the wide row, less `offset` for a part).
// Only cells holding a contour pixel are visited; the others stay as they
// are (zero).
template <typename Word>
ZISHI_INLINE void PoolCellRow(Word r0, Word r1, Word r2, Word r3, Word cell_bits, int offset, CellRow* cells) {
  Word m = Contour(r0, r1, r2) | Contour(r1, r2, r3);
  m = static_cast<Word>((m | (m >> 1)) & cell_bits);
  if (m == 0) return;
  cells->filled = true;
  do {
    int b = CountTrailingZeros(m);
    m = static_cast<Word>(m & (m - 1));
    int s = b - 1;
    uint32_t n0 = static_cast<uint32_t>(r0 >> s) & 15u;
    uint32_t n1 = static_cast<uint32_t>(r1 >> s) & 15u;
    uint32_t n2 = static_cast<uint32_t>(r2 >> s) & 15u;
    uint32_t n3 = static_cast<uint32_t>(r3 >> s) & 15u;
    cells->slot[kCellSlots.slot[b + offset]] =
        kPairBytes.lanes[(n0 << 8) | (n1 << 4) | n2] + kPairBytes.lanes[(n1 << 8) | (n2 << 4) | n3];
  } while (m != 0);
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

// The features from the rows: the pooled cells one cell row at a time, their
// 3- and 5-cell sums around each block column added into the window sums of
// the block rows the cell row falls in, then the weighted sums plane by
// plane.
//
// Block (by, bx) has its centre cell at (3 by + 1, 3 bx + 1): its 5 x 5
// window covers cell rows 3 by - 1 .. 3 by + 3 and its inner 3 x 3 rows
// 3 by .. 3 by + 2, likewise for the columns, the rows and columns -1 and 24
// outside the grid left out.  So cell row 3 k + 1 falls in block row k
// only, and rows 3 k and 3 k + 2 in block row k and, with the outer ring of
// the window only, in block row k - 1 or k + 1.
template <typename Rows>
void FeaturesFromRows(const Rows& rows, float features[256]) {
  // Window sums of the 64 blocks (8 by + bx) in 8-bit lanes: whole 5 x 5,
  // inner 3 x 3, centre cell.
  // Each block row's sums are cleared just before its first cell row, one
  // row above its centre row (a memset of the three tables at once compiled
  // to string stores whose start-up took a tenth of the stage).
  uint32_t outer[64];
  uint32_t inner[64];
  uint32_t centre[64];
  for (int bx = 0; bx < 8; ++bx) outer[bx] = inner[bx] = 0;
  CellRow cells;
  ClearCells(&cells);
  const uint32_t* left = cells.left();
  const uint32_t* middle = cells.centre();
  const uint32_t* right = cells.right();
  for (int y = 0; y < kPooledSide; ++y) {
    cells.filled = false;
    PoolCells(rows, y, &cells);
    int k = y / 3;
    int r = y - 3 * k;
    uint32_t* own5 = outer + 8 * k;
    uint32_t* own3 = inner + 8 * k;
    if (r == 1) {
      for (int bx = 0; bx < 8; ++bx) centre[8 * k + bx] = middle[bx];
    } else if (r == 2 && k < 7) {
      for (int bx = 0; bx < 8; ++bx) own5[8 + bx] = own3[8 + bx] = 0;
    }
    if (!cells.filled) continue;
    // The row's sums for each block column: columns 3 bx .. 3 bx + 2, and
    // with 3 bx - 1 and 3 bx + 3.
    uint32_t sum3[8];
    uint32_t sum5[8];
    for (int bx = 0; bx < 8; ++bx) {
      sum3[bx] = left[bx] + middle[bx] + right[bx + 1];
      sum5[bx] = sum3[bx] + right[bx] + left[bx + 1];
    }
    for (int bx = 0; bx < 8; ++bx) {
      own5[bx] += sum5[bx];
      own3[bx] += sum3[bx];
    }
    if (r != 1 && (r == 0 ? k > 0 : k < 7)) {
      uint32_t* other5 = r == 0 ? own5 - 8 : own5 + 8;
      for (int bx = 0; bx < 8; ++bx) other5[bx] += sum5[bx];
    }
    ClearCells(&cells);
  }

  // The kernel's weights 2, 4 and 8 are 2 on the whole 5 x 5 window, 2 more
  // on its inner 3 x 3 and 4 more at the centre: the window sum is
  // 2 S5 + 2 S3 + 4 C, with cells outside the grid left out of S5.
  for (int p = 0; p < 4; ++p) {
    const int shift = 8 * p;
    for (int i = 0; i < 64; ++i) {
      int32_t v = 2 * static_cast<int32_t>((outer[i] >> shift) & 0xFFu) +
                  2 * static_cast<int32_t>((inner[i] >> shift) & 0xFFu) +
                  4 * static_cast<int32_t>((centre[i] >> shift) & 0xFFu);
      if (v > kFeatureLimit) v = kFeatureLimit;
      features[64 * p + i] = static_cast<float>(v);
    }
  }
}

#if ZISHI_HAVE_AVX2_PATH
ZISHI_BEGIN_AVX512_INTRINSICS
// FeaturesFromRows at the AVX-512 level: the same sums, each cell row's 24
// pooled cells at once.  Cell x of a cell row sits in a 32-bit lane (cells
// 0 to 15 in one register, 16 to 23 in another), its four nibbles of the
// rows r0..r3 shifted out of the narrow rows by a shift per lane, its two
// pair lookups gathered.  A cell without contour pixels looks up zeros (the
// table holds nothing for pixels whose neighbours are all ink or all
// background), so every cell is looked up; a cell row whose two pixel rows
// hold no ink adds nothing and is passed over, as FeaturesFromRows passes
// over rows without contour pixels.  The 3- and 5-cell sums around the eight
// block columns are permutes of the cells; every sum is of whole numbers in
// 8-bit lanes that never carry, so the order of the additions does not
// matter and the window sums are those of FeaturesFromRows to the bit.

// Nibble of cell x: of the upper word at bit 28 - 2 x (cells 0 to 11), of
// the lower word at bit 46 - 2 x (cells 12 to 23).
ZISHI_TARGET_AVX512 ZISHI_INLINE __m512i LowCellNibbles(uint32_t upper, uint32_t lower) {
  const __m512i shifts = _mm512_setr_epi32(28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 22, 20, 18, 16);
  __m512i words = _mm512_mask_blend_epi32(0xF000, _mm512_set1_epi32(static_cast<int>(upper)),
                                          _mm512_set1_epi32(static_cast<int>(lower)));
  return _mm512_and_si512(_mm512_srlv_epi32(words, shifts), _mm512_set1_epi32(15));
}

ZISHI_TARGET_AVX512 ZISHI_INLINE __m256i HighCellNibbles(uint32_t lower) {
  const __m256i shifts = _mm256_setr_epi32(14, 12, 10, 8, 6, 4, 2, 0);
  return _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(lower)), shifts),
                          _mm256_set1_epi32(15));
}

// The pair index of the nibbles of three rows, the top row highest.
ZISHI_TARGET_AVX512 ZISHI_INLINE __m512i PairIndex(__m512i top, __m512i own, __m512i below) {
  return _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(top, 8), _mm512_slli_epi32(own, 4)), below);
}

ZISHI_TARGET_AVX512 ZISHI_INLINE __m256i PairIndex(__m256i top, __m256i own, __m256i below) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(top, 8), _mm256_slli_epi32(own, 4)), below);
}

ZISHI_TARGET_AVX512 void FeaturesAvx512(const NarrowRows& rows, float features[256]) {
  alignas(64) uint32_t outer[64];
  alignas(64) uint32_t inner[64];
  alignas(64) uint32_t centre[64];
  const int* pairs = reinterpret_cast<const int*>(kPairBytes.lanes);
  // Cells 3 bx, 3 bx + 1, 3 bx + 2, 3 bx - 1 and 3 bx + 3 for the block
  // columns bx in lanes 0..7, from cells 0..15 (indices 0..15) and 16..23
  // (16..23); the cells -1 and 24 outside the grid are masked to zero.
  const __m512i at_left = _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i at_centre = _mm512_setr_epi32(1, 4, 7, 10, 13, 16, 19, 22, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i at_right = _mm512_setr_epi32(2, 5, 8, 11, 14, 17, 20, 23, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i at_before = _mm512_setr_epi32(0, 2, 5, 8, 11, 14, 17, 20, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i at_after = _mm512_setr_epi32(3, 6, 9, 12, 15, 18, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i zero = _mm256_setzero_si256();
  _mm256_store_si256(reinterpret_cast<__m256i*>(outer), zero);
  _mm256_store_si256(reinterpret_cast<__m256i*>(inner), zero);
  for (int y = 0; y < kPooledSide; ++y) {
    int k = y / 3;
    int r = y - 3 * k;
    __m256i* own5 = reinterpret_cast<__m256i*>(outer + 8 * k);
    __m256i* own3 = reinterpret_cast<__m256i*>(inner + 8 * k);
    if (r == 2 && k < 7) {
      _mm256_store_si256(own5 + 1, zero);
      _mm256_store_si256(own3 + 1, zero);
    }
    const uint32_t* u = rows.upper + 2 * y;
    const uint32_t* l = rows.lower + 2 * y;
    if ((u[1] | u[2] | l[1] | l[2]) == 0) {
      if (r == 1) _mm256_store_si256(reinterpret_cast<__m256i*>(centre + 8 * k), zero);
      continue;
    }
    __m512i low0 = LowCellNibbles(u[0], l[0]), low1 = LowCellNibbles(u[1], l[1]);
    __m512i low2 = LowCellNibbles(u[2], l[2]), low3 = LowCellNibbles(u[3], l[3]);
    __m256i high0 = HighCellNibbles(l[0]), high1 = HighCellNibbles(l[1]);
    __m256i high2 = HighCellNibbles(l[2]), high3 = HighCellNibbles(l[3]);
    __m512i low = _mm512_add_epi32(_mm512_i32gather_epi32(PairIndex(low0, low1, low2), pairs, 4),
                                   _mm512_i32gather_epi32(PairIndex(low1, low2, low3), pairs, 4));
    __m256i high = _mm256_add_epi32(_mm256_i32gather_epi32(pairs, PairIndex(high0, high1, high2), 4),
                                    _mm256_i32gather_epi32(pairs, PairIndex(high1, high2, high3), 4));
    __m512i high_wide = _mm512_zextsi256_si512(high);
    __m512i left = _mm512_permutex2var_epi32(low, at_left, high_wide);
    __m512i middle = _mm512_permutex2var_epi32(low, at_centre, high_wide);
    __m512i right = _mm512_permutex2var_epi32(low, at_right, high_wide);
    __m512i before = _mm512_maskz_permutex2var_epi32(0xFE, low, at_before, high_wide);
    __m512i after = _mm512_maskz_permutex2var_epi32(0x7F, low, at_after, high_wide);
    __m256i sum3 = _mm512_castsi512_si256(_mm512_add_epi32(_mm512_add_epi32(left, middle), right));
    __m256i sum5 = _mm256_add_epi32(sum3, _mm512_castsi512_si256(_mm512_add_epi32(before, after)));
    if (r == 1) _mm256_store_si256(reinterpret_cast<__m256i*>(centre + 8 * k), _mm512_castsi512_si256(middle));
    _mm256_store_si256(own5, _mm256_add_epi32(_mm256_load_si256(own5), sum5));
    _mm256_store_si256(own3, _mm256_add_epi32(_mm256_load_si256(own3), sum3));
    if (r != 1 && (r == 0 ? k > 0 : k < 7)) {
      __m256i* other5 = r == 0 ? own5 - 1 : own5 + 1;
      _mm256_store_si256(other5, _mm256_add_epi32(_mm256_load_si256(other5), sum5));
    }
  }
  // 2 S5 + 2 S3 + 4 C plane by plane, at most 255.
  const __m512i byte = _mm512_set1_epi32(0xFF);
  for (int p = 0; p < 4; ++p) {
    const __m128i shift = _mm_cvtsi32_si128(8 * p);
    for (int q = 0; q < 4; ++q) {
      __m512i o = _mm512_and_si512(_mm512_srl_epi32(_mm512_load_si512(outer + 16 * q), shift), byte);
      __m512i i = _mm512_and_si512(_mm512_srl_epi32(_mm512_load_si512(inner + 16 * q), shift), byte);
      __m512i c = _mm512_and_si512(_mm512_srl_epi32(_mm512_load_si512(centre + 16 * q), shift), byte);
      __m512i v = _mm512_add_epi32(_mm512_slli_epi32(_mm512_add_epi32(o, i), 1), _mm512_slli_epi32(c, 2));
      v = _mm512_min_epi32(v, byte);
      _mm512_storeu_ps(features + 64 * p + 16 * q, _mm512_cvtepi32_ps(v));
    }
  }
}
ZISHI_END_AVX512_INTRINSICS
#endif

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

void ExtractGlyphFeaturesVector(const uint8_t norm[kNormBytes], float features[256]) {
#if ZISHI_HAVE_AVX2_PATH
  static const bool wide_vectors = DetectSimdLevel() >= SIMD_AVX512;
  if (wide_vectors) {
    NarrowRows rows;
    LoadRows(norm, &rows);
    FeaturesAvx512(rows, features);
    return;
  }
#endif
#if ZISHI_X86_32
  ExtractGlyphFeaturesNarrow(norm, features);
#else
  ExtractGlyphFeaturesWide(norm, features);
#endif
}

void ExtractGlyphFeatures(const uint8_t norm[kNormBytes], float features[256]) {
  ExtractGlyphFeaturesVector(norm, features);
}

void ExtractFeatures(const uint8_t unpacked[kPlaneSize], float features[256]) {
  uint8_t norm[kNormBytes];
  for (int i = 0; i < kNormBytes; ++i) norm[i] = PackEight(unpacked + 8 * i);
  ExtractGlyphFeatures(norm, features);
}

}  // namespace zishi
