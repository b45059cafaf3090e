// Size normalisation: the trimmed, smoothed glyph is resampled onto the packed
// 48 x 48 grid so that its centre of ink lands on cell 23 of each axis, and
// the packed grid is spread to one byte per pixel.
#include "image/normalise.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/bit_tables.h"
#include "image/smooth.h"
#include "platform/cpu.h"
#include "platform/platform.h"

#if ZISHI_HAVE_AVX2_PATH
#include <immintrin.h>
#endif

namespace zishi {
namespace {

constexpr int32_t kHalf = kNormSide / 2;  // 24 cells on each side of the centre

// Ink count and the sums of the ink's column and row numbers over the box.
// 64 bits hold them for any box of the 65535-pixel bitmap.
struct InkSums {
  uint64_t count;
  uint64_t columns;
  uint64_t rows;
};

InkSums SumInk(const WorkBitmap* bitmap, const GlyphBox& box) {
  InkSums sums = {0, 0, 0};
  int32_t lb = box.left >> 3;
  int32_t rb = box.right >> 3;
  uint8_t lm = ByteFromOffset(box.left & 7);
  uint8_t rm = ByteThroughOffset(box.right & 7);
  for (int32_t y = box.top; y <= box.bottom; ++y) {
    const uint8_t* row = bitmap->bits + static_cast<size_t>(y) * static_cast<size_t>(bitmap->stride);
    // The end bytes masked to the box, the bytes between whole; the
    // columns summed as 8 b per pixel of byte b plus the pixels' offsets.
    // A row's sums fit 32 bits (at most 65535 pixels, 8191 bytes on).
    uint32_t first = row[lb] & lm;
    uint32_t last = row[rb] & rm;
    if (lb == rb) {
      first &= last;
      last = 0;
    }
    uint32_t count = static_cast<uint32_t>(kByteFacts.count[first]) + kByteFacts.count[last];
    uint32_t offsets = static_cast<uint32_t>(kByteFacts.offsets[first]) + kByteFacts.offsets[last];
    uint32_t bytes = static_cast<uint32_t>(kByteFacts.count[last]) * static_cast<uint32_t>(rb - lb);
    for (int32_t b = lb + 1; b < rb; ++b) {
      uint32_t c = kByteFacts.count[row[b]];
      count += c;
      offsets += kByteFacts.offsets[row[b]];
      bytes += c * static_cast<uint32_t>(b - lb);
    }
    uint64_t columns =
        8 * (static_cast<uint64_t>(bytes) + static_cast<uint64_t>(count) * static_cast<uint64_t>(lb)) + offsets;
    sums.count += count;
    sums.columns += columns;
    sums.rows += count * static_cast<uint64_t>(y);
  }
  return sums;
}

#if ZISHI_HAVE_AVX2_PATH
ZISHI_BEGIN_AVX512_INTRINSICS
// Offsets (0..7) of a byte's pixels summed, by nibble: the high nibble holds
// pixels 0 to 3 (bits 7 to 4), the low one pixels 4 to 7.
struct NibbleOffsets {
  alignas(16) int8_t high[16];
  alignas(16) int8_t low[16];
};

constexpr NibbleOffsets MakeNibbleOffsets() {
  NibbleOffsets t{};
  for (int v = 0; v < 16; ++v) {
    for (int j = 0; j < 4; ++j) {
      if ((v & (8 >> j)) == 0) continue;
      t.high[v] = static_cast<int8_t>(t.high[v] + j);
      t.low[v] = static_cast<int8_t>(t.low[v] + 4 + j);
    }
  }
  return t;
}

constexpr NibbleOffsets kNibbleOffsets = MakeNibbleOffsets();

// Byte b at lane b: the weights of the bytes' places.
struct BytePlaces {
  alignas(64) int8_t place[64];
};

constexpr BytePlaces MakeBytePlaces() {
  BytePlaces t{};
  for (int b = 0; b < 64; ++b) t.place[b] = static_cast<int8_t>(b);
  return t;
}

constexpr BytePlaces kBytePlaces = MakeBytePlaces();

// SumInk for a box whose columns lie within 64 bytes, a row a register: the
// row's bytes of the box (the end bytes masked as SumInk masks them), each
// byte's ink count and offsets, their sums and the counts weighted by the
// bytes' places and by the row, all kept in lanes over the rows and added up
// at the end.  Whole numbers throughout (a lane's sums stay far below its
// width for any box of the bitmap), so the totals are SumInk's.
ZISHI_TARGET_BITSHUFFLE InkSums SumInkByVector(const WorkBitmap* bitmap, const GlyphBox& box) {
  const int32_t lb = box.left >> 3;
  const int32_t bytes = (box.right >> 3) - lb + 1;
  const __mmask64 load = bytes == 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
  alignas(64) uint8_t ends[64];
  std::memset(ends, 0xFF, sizeof ends);
  ends[0] = ByteFromOffset(box.left & 7);
  ends[bytes - 1] = static_cast<uint8_t>(ends[bytes - 1] & ByteThroughOffset(box.right & 7));
  const __m512i edge = _mm512_load_si512(ends);
  const __m512i high = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(kNibbleOffsets.high)));
  const __m512i low = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(kNibbleOffsets.low)));
  const __m512i places = _mm512_load_si512(kBytePlaces.place);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i pairs = _mm512_set1_epi16(1);
  const __m512i zero = _mm512_setzero_si512();
  __m512i counts = zero;    // ink pixels, by 64-bit lane
  __m512i offsets = zero;   // their offsets in their bytes
  __m512i weighted = zero;  // counts times their byte's place, by 32-bit lane
  __m512i by_row = zero;    // counts times their row, by 64-bit lane
  for (int32_t y = box.top; y <= box.bottom; ++y) {
    const uint8_t* row = bitmap->bits + static_cast<size_t>(y) * static_cast<size_t>(bitmap->stride);
    __m512i ink = _mm512_and_si512(_mm512_maskz_loadu_epi8(load, row + lb), edge);
    __m512i count = _mm512_popcnt_epi8(ink);
    __m512i offset = _mm512_add_epi8(_mm512_shuffle_epi8(high, _mm512_and_si512(_mm512_srli_epi16(ink, 4), nibble)),
                                     _mm512_shuffle_epi8(low, _mm512_and_si512(ink, nibble)));
    __m512i row_count = _mm512_sad_epu8(count, zero);
    counts = _mm512_add_epi64(counts, row_count);
    offsets = _mm512_add_epi64(offsets, _mm512_sad_epu8(offset, zero));
    weighted = _mm512_add_epi32(weighted, _mm512_madd_epi16(_mm512_maddubs_epi16(count, places), pairs));
    by_row = _mm512_add_epi64(by_row, _mm512_mul_epu32(row_count, _mm512_set1_epi64(y)));
  }
  InkSums sums;
  sums.count = static_cast<uint64_t>(_mm512_reduce_add_epi64(counts));
  uint64_t place_sum = static_cast<uint32_t>(_mm512_reduce_add_epi32(weighted));
  sums.columns = 8 * (place_sum + sums.count * static_cast<uint64_t>(lb)) +
                 static_cast<uint64_t>(_mm512_reduce_add_epi64(offsets));
  sums.rows = static_cast<uint64_t>(_mm512_reduce_add_epi64(by_row));
  return sums;
}
ZISHI_END_AVX512_INTRINSICS
#endif

// The ink sums, a row a register where the AVX-512 byte operations run and
// the box's columns lie within 64 bytes.
InkSums SumBoxInk(const WorkBitmap* bitmap, const GlyphBox& box);

// Truncation toward zero of a placement product.  A half-extent is at most M
// and f at most 24 / M rounded up, so the product stays below 25; the range is
// still tested first (NaN included), and the result kept within 0..24 so that
// the placements never leave the 48 map entries.
int32_t TruncateProduct(float v) {
  if (!(v >= 0.0f)) return 0;
  if (!(v < 24.0f)) return kHalf;
  return static_cast<int32_t>(v);
}

// The resampling of one row is a fixed map from source columns to NormGlyph
// columns, the same for every row: it is tabled once per glyph by source
// nibble (four columns of one byte half), each table giving, for the 16
// values of its nibble, the NormGlyph pixels they set.  A row then costs one
// lookup per nibble that holds a sampled column, whatever the glyph's width.
//
// The 48 NormGlyph pixels of a row are held in Word parts: one 64-bit word
// (pixel x at bit 47 - x), or two 32-bit words in 32-bit builds (pixels 0 to
// 15 in bits 15..0 of the first, 16 to 47 in bits 31..0 of the second).
template <typename Word>
struct NormRow {
  static constexpr int kParts = static_cast<int>(sizeof(uint64_t) / sizeof(Word));
  static constexpr int kBits = static_cast<int>(8 * sizeof(Word));
  Word part[kParts];
};

template <typename Word>
struct ResampleTables {
  int32_t count;               // nibbles that hold sampled columns
  int32_t byte[kNormSide];     // each nibble's byte of the source row
  int32_t shift[kNormSide];    // 4 for the byte's leftmost four columns, else 0
  NormRow<Word> pixels[kNormSide][16];
};

template <typename Word>
ZISHI_INLINE void SetNormPixel(NormRow<Word>* row, int32_t x) {
  constexpr int kParts = NormRow<Word>::kParts;
  constexpr int kBits = NormRow<Word>::kBits;
  int32_t g = kNormSide - 1 - x;
  row->part[kParts - 1 - g / kBits] |= static_cast<Word>(Word{1} << (g % kBits));
}

template <typename Word>
void WriteNormRow(const NormRow<Word>& row, uint8_t* out) {
  if constexpr (NormRow<Word>::kParts == 1) {
    for (int b = 0; b < kNormRowBytes; ++b) out[b] = static_cast<uint8_t>(row.part[0] >> (40 - 8 * b));
  } else {
    out[0] = static_cast<uint8_t>(row.part[0] >> 8);
    out[1] = static_cast<uint8_t>(row.part[0]);
    for (int b = 0; b < 4; ++b) out[2 + b] = static_cast<uint8_t>(row.part[1] >> (24 - 8 * b));
  }
}

// Tables of the columns x in x0..x1 whose mapped column lies inside the box;
// false when there are none.
template <typename Word>
bool BuildResampleTables(const GlyphBox& box, const int32_t* column_map, int32_t x0, int32_t x1,
                         ResampleTables<Word>* t) {
  constexpr int kParts = NormRow<Word>::kParts;
  // single[k][j]: the pixels that value bit j (column 4 n + 3 - j of nibble
  // n) of the k-th nibble sets.
  NormRow<Word> single[kNormSide][4];
  int32_t nibble[kNormSide];
  int32_t count = 0;
  for (int32_t x = x0; x <= x1; ++x) {
    int32_t c = column_map[x];
    if (c < box.left || c > box.right) continue;
    if (count == 0 || nibble[count - 1] != c >> 2) {
      nibble[count] = c >> 2;
      for (int j = 0; j < 4; ++j) {
        for (int p = 0; p < kParts; ++p) single[count][j].part[p] = 0;
      }
      ++count;
    }
    SetNormPixel(&single[count - 1][3 - (c & 3)], x);
  }
  t->count = count;
  for (int32_t k = 0; k < count; ++k) {
    t->byte[k] = nibble[k] >> 1;
    t->shift[k] = (nibble[k] & 1) != 0 ? 0 : 4;
    NormRow<Word>* pixels = t->pixels[k];
    for (int p = 0; p < kParts; ++p) pixels[0].part[p] = 0;
    for (int v = 1; v < 16; ++v) {
      const NormRow<Word>& rest = pixels[v & (v - 1)];
      const NormRow<Word>& bit = single[k][CountTrailingZeros(static_cast<uint32_t>(v))];
      for (int p = 0; p < kParts; ++p) pixels[v].part[p] = static_cast<Word>(rest.part[p] | bit.part[p]);
    }
  }
  return count > 0;
}

// Calls pick(row, out) for each NormGlyph row y in y0..y1 whose mapped row
// lies inside the box, with that work bitmap row and the y-th NormGlyph row;
// a row mapped from the same source row as the one before is copied instead.
template <typename Pick>
ZISHI_INLINE void ForEachSampledRow(const WorkBitmap* bitmap, const GlyphBox& box, const int32_t* row_map, int32_t y0,
                       int32_t y1, uint8_t norm[kNormBytes], const Pick& pick) {
  int32_t previous = -1;
  for (int32_t y = y0; y <= y1; ++y) {
    int32_t r = row_map[y];
    if (r < box.top || r > box.bottom) {
      previous = -1;
      continue;
    }
    uint8_t* out = norm + kNormRowBytes * y;
    if (r == previous) {
      std::memcpy(out, out - kNormRowBytes, kNormRowBytes);
      continue;
    }
    previous = r;
    pick(bitmap->bits + static_cast<size_t>(r) * static_cast<size_t>(bitmap->stride), out);
  }
}

#if ZISHI_HAVE_AVX2_PATH
// The resampling of a row by bit gather and deposit, where the sampled
// columns lie within 64 columns from a byte boundary (any glyph of up to 57
// columns) and the column map never decreases (as MapRange leaves it): the
// sampled columns are gathered to the low bits, each bit is deposited, as its
// difference from the next, at the NormGlyph pixel its column first falls
// on, and a running exclusive-or from the top fills each column's run of
// pixels.
struct GatherMasks {
  int32_t first;     // the window's first byte
  int32_t stride;    // bytes of a work bitmap row
  uint64_t source;   // the sampled columns, column 8 first + n at bit 63 - n
  uint64_t starts;   // NormGlyph pixel x at bit 47 - x where a column's run starts
  uint64_t inside;   // NormGlyph pixels that sample inside the box
  // The same in 32-bit halves, for the 32-bit build: the window's first and
  // last four bytes, the pixels 0 to 15 and 16 to 47; the sampled columns of
  // the last four bytes, and the run starts of pixels 16 to 47.
  uint32_t source_high, source_low;
  uint32_t starts_high, starts_low;
  uint32_t inside_high, inside_low;
  int32_t low_columns;  // sampled columns in the window's last four bytes
  int32_t low_starts;   // run starts among pixels 16 to 47
};

int32_t CountBits(uint64_t v) {
  int32_t n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

bool BuildGatherMasks(const GlyphBox& box, const int32_t* column_map, int32_t x0, int32_t x1, int32_t stride,
                      GatherMasks* m) {
  int32_t base = -1;  // the window's first column
  int32_t last = -1;
  m->source = m->starts = m->inside = 0;
  for (int32_t x = x0; x <= x1; ++x) {
    int32_t c = column_map[x];
    if (c < box.left || c > box.right) continue;
    if (base < 0) base = c & ~7;
    if (c < last || c - base > 63) return false;
    uint64_t pixel = 1ull << (kNormSide - 1 - x);
    m->inside |= pixel;
    if (c != last) {
      m->starts |= pixel;
      m->source |= 1ull << (63 - (c - base));
    }
    last = c;
  }
  m->first = base >> 3;
  m->stride = stride;
  m->source_high = static_cast<uint32_t>(m->source >> 32);
  m->source_low = static_cast<uint32_t>(m->source);
  m->starts_high = static_cast<uint32_t>(m->starts >> 32);
  m->starts_low = static_cast<uint32_t>(m->starts);
  m->inside_high = static_cast<uint32_t>(m->inside >> 32);
  m->inside_low = static_cast<uint32_t>(m->inside);
  m->low_columns = CountBits(m->source_low);
  m->low_starts = CountBits(m->starts_low);
  return base >= 0;
}

// Four bytes of a row from first on, first byte on top; bytes past the
// row's end read as zero and are never touched.
uint32_t RowHalfAt(const uint8_t* row, int32_t first, int32_t stride) {
  if (first + 4 <= stride) {
    return (static_cast<uint32_t>(row[first]) << 24) | (static_cast<uint32_t>(row[first + 1]) << 16) |
           (static_cast<uint32_t>(row[first + 2]) << 8) | static_cast<uint32_t>(row[first + 3]);
  }
  uint32_t v = 0;
  for (int32_t b = first; b < stride; ++b) v |= static_cast<uint32_t>(row[b]) << (24 - 8 * (b - first));
  return v;
}

// The running exclusive-or from the top bit down of a 32-bit word.
ZISHI_INLINE uint32_t RunningXor(uint32_t v) {
  v ^= v >> 1;
  v ^= v >> 2;
  v ^= v >> 4;
  v ^= v >> 8;
  v ^= v >> 16;
  return v;
}

template <typename Word>
struct GatherRow;

#if ZISHI_X86_64
// Bytes first .. first + 7 of a row as one word, as above.
uint64_t RowWordAt(const uint8_t* row, int32_t first, int32_t stride) {
  if (first + 8 <= stride) return BigEndianWord(row + first);
  uint64_t v = 0;
  for (int32_t b = first; b < stride; ++b) v |= static_cast<uint64_t>(row[b]) << (56 - 8 * (b - first));
  return v;
}

template <>
struct GatherRow<uint64_t> {
  const GatherMasks& m;
  ZISHI_TARGET_BMI2 void operator()(const uint8_t* row, uint8_t* out) const {
    uint64_t sampled = _pext_u64(RowWordAt(row, m.first, m.stride), m.source);
    uint64_t pixels = _pdep_u64(sampled ^ (sampled >> 1), m.starts);
    pixels ^= pixels >> 1;
    pixels ^= pixels >> 2;
    pixels ^= pixels >> 4;
    pixels ^= pixels >> 8;
    pixels ^= pixels >> 16;
    pixels ^= pixels >> 32;
    pixels &= m.inside;
    for (int b = 0; b < kNormRowBytes; ++b) out[b] = static_cast<uint8_t>(pixels >> (40 - 8 * b));
  }
};
#endif

// The same on 32-bit words: the sampled bits gathered from each half of the
// window and joined, their differences deposited into each half of the
// pixels (the high half taking those past the low half's run starts), and
// the running exclusive-or of the low pixels started from the high ones'.
template <>
struct GatherRow<uint32_t> {
  const GatherMasks& m;
  ZISHI_TARGET_BMI2 void operator()(const uint8_t* row, uint8_t* out) const {
    uint32_t high = _pext_u32(RowHalfAt(row, m.first, m.stride), m.source_high);
    uint32_t low = _pext_u32(RowHalfAt(row, m.first + 4, m.stride), m.source_low);
    uint64_t sampled = (static_cast<uint64_t>(high) << m.low_columns) | low;
    uint64_t diff = sampled ^ (sampled >> 1);
    uint32_t pixels_low = RunningXor(_pdep_u32(static_cast<uint32_t>(diff), m.starts_low));
    uint32_t pixels_high = RunningXor(_pdep_u32(static_cast<uint32_t>(diff >> m.low_starts), m.starts_high));
    pixels_low ^= 0u - (pixels_high & 1u);
    pixels_low &= m.inside_low;
    pixels_high &= m.inside_high;
    out[0] = static_cast<uint8_t>(pixels_high >> 8);
    out[1] = static_cast<uint8_t>(pixels_high);
    for (int b = 0; b < 4; ++b) out[2 + b] = static_cast<uint8_t>(pixels_low >> (24 - 8 * b));
  }
};

template <typename Word>
ZISHI_TARGET_BMI2 void ResampleByGather(const WorkBitmap* bitmap, const GlyphBox& box, const int32_t* row_map,
                                        int32_t y0, int32_t y1, const GatherMasks& m, uint8_t norm[kNormBytes]) {
  ForEachSampledRow(bitmap, box, row_map, y0, y1, norm, GatherRow<Word>{m});
}

// The resampling of a row by byte permute and bit shuffle, where the
// sampled columns' bytes lie within 64 bytes (any glyph of up to 505
// columns; the column map in any order): the window's bytes are loaded,
// each NormGlyph pixel's byte is moved into a lane of its own, and one bit
// shuffle picks each pixel's bit from its lane.  Lane 8 q + j (byte j of
// 64-bit lane q) serves pixel 8 q + 7 - j, whose bit lands at bit 8 q + j of
// the result: byte q of the result is byte q of the NormGlyph row as it is
// stored.  The same in both builds (no word of the machine's width is used).
struct ShuffleMasks {
  alignas(64) uint8_t permute[64];  // lane 8 q + j: the window byte of that pixel's column
  alignas(64) uint8_t select[64];   // lane 8 q + j: 8 j + the column's bit in its byte
  int32_t first;                    // the window's first byte
  uint64_t bytes;                   // the window's bytes, a bit each: what a row's load reads
  uint64_t inside;                  // the lanes whose pixel samples inside the box
};

constexpr int ShuffleLane(int32_t x) { return 8 * (x >> 3) + 7 - (x & 7); }

// The masks by a loop over the columns; the way of 32-bit builds, whose
// eight vector registers would not hold the vector form's constants.
bool BuildShuffleMasksByLoop(const GlyphBox& box, const int32_t* column_map, int32_t x0, int32_t x1,
                             ShuffleMasks* m) {
  int32_t lo = -1;
  int32_t hi = -1;
  for (int32_t x = x0; x <= x1; ++x) {
    int32_t c = column_map[x];
    if (c < box.left || c > box.right) continue;
    if (lo < 0 || c < lo) lo = c;
    if (c > hi) hi = c;
  }
  if (lo < 0) return false;
  int32_t span = (hi >> 3) - (lo >> 3) + 1;
  if (span > 64) return false;
  m->first = lo >> 3;
  m->bytes = span == 64 ? ~uint64_t{0} : (uint64_t{1} << span) - 1;
  m->inside = 0;
  std::memset(m->permute, 0, sizeof m->permute);
  std::memset(m->select, 0, sizeof m->select);
  for (int32_t x = x0; x <= x1; ++x) {
    int32_t c = column_map[x];
    if (c < box.left || c > box.right) continue;
    int lane = ShuffleLane(x);
    m->permute[lane] = static_cast<uint8_t>((c >> 3) - m->first);
    m->select[lane] = static_cast<uint8_t>(8 * (lane & 7) + 7 - (c & 7));
    m->inside |= uint64_t{1} << lane;
  }
  return true;
}

#if ZISHI_X86_64
ZISHI_BEGIN_AVX512_INTRINSICS
// Byte lane of the masks to the pixel whose value it takes: the pixels of
// each byte in reverse (ShuffleLane), lanes past the row their own (zero).
struct LaneSources {
  alignas(64) uint8_t source[64];
};

constexpr LaneSources MakeLaneSources() {
  LaneSources t{};
  for (int lane = 0; lane < 64; ++lane) {
    t.source[lane] = static_cast<uint8_t>(lane < kNormSide ? ShuffleLane(lane) : lane);
  }
  return t;
}

constexpr LaneSources kLaneSources = MakeLaneSources();

// The bits of each byte of v in reverse order.
constexpr uint64_t ReverseBitsOfBytes(uint64_t v) {
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// BuildShuffleMasksByLoop on the 48 columns at once, 16 to a register: the
// columns sampled inside the box by compares, their smallest and largest,
// each pixel's byte and bit as 32-bit lanes narrowed to bytes and moved to
// the pixel's lane by one byte permute.  Only the map's entries x0 .. x1
// are read.
ZISHI_TARGET_BITSHUFFLE bool BuildShuffleMasks(const GlyphBox& box, const int32_t* column_map, int32_t x0,
                                               int32_t x1, ShuffleMasks* m) {
  static_assert(kNormSide == 48, "three registers of sixteen columns");
  if (x0 < 0 || x1 >= kNormSide || x0 > x1) return BuildShuffleMasksByLoop(box, column_map, x0, x1, m);
  const uint64_t wanted = (~uint64_t{0} >> (63 - x1)) & (~uint64_t{0} << x0);
  const __m512i left = _mm512_set1_epi32(box.left);
  const __m512i right = _mm512_set1_epi32(box.right);
  __m512i c[3];
  __mmask16 in[3];
  __m512i lo = _mm512_set1_epi32(INT32_MAX);
  __m512i hi = _mm512_set1_epi32(-1);
  for (int q = 0; q < 3; ++q) {
    const __mmask16 k = static_cast<__mmask16>(wanted >> (16 * q));
    c[q] = _mm512_maskz_loadu_epi32(k, column_map + 16 * q);
    in[q] = _mm512_mask_cmple_epi32_mask(_mm512_mask_cmpge_epi32_mask(k, c[q], left), c[q], right);
    lo = _mm512_mask_min_epi32(lo, in[q], lo, c[q]);
    hi = _mm512_mask_max_epi32(hi, in[q], hi, c[q]);
  }
  const uint64_t inside = static_cast<uint64_t>(in[0]) | (static_cast<uint64_t>(in[1]) << 16) |
                          (static_cast<uint64_t>(in[2]) << 32);
  if (inside == 0) return false;
  const int32_t low = _mm512_reduce_min_epi32(lo);
  const int32_t high = _mm512_reduce_max_epi32(hi);
  const int32_t span = (high >> 3) - (low >> 3) + 1;
  if (span > 64) return false;
  m->first = low >> 3;
  m->bytes = span == 64 ? ~uint64_t{0} : (uint64_t{1} << span) - 1;
  m->inside = ReverseBitsOfBytes(inside);
  const __m512i first = _mm512_set1_epi32(m->first);
  const __m512i seven = _mm512_set1_epi32(7);
  // Lane x of each register: 8 (7 - x mod 8) + 7, the select value of the
  // pixel's lane before its column's bit is taken off.
  const __m512i select_base = _mm512_setr_epi32(63, 55, 47, 39, 31, 23, 15, 7, 63, 55, 47, 39, 31, 23, 15, 7);
  __m128i byte_of[3];
  __m128i bit_of[3];
  for (int q = 0; q < 3; ++q) {
    byte_of[q] = _mm512_cvtepi32_epi8(_mm512_maskz_sub_epi32(in[q], _mm512_srai_epi32(c[q], 3), first));
    bit_of[q] = _mm512_cvtepi32_epi8(_mm512_maskz_sub_epi32(in[q], select_base, _mm512_and_si512(c[q], seven)));
  }
  const __m512i sources = _mm512_load_si512(kLaneSources.source);
  // Bytes 48 to 63 stay zero.
  __m512i bytes = _mm512_inserti32x4(_mm512_zextsi128_si512(byte_of[0]), byte_of[1], 1);
  bytes = _mm512_inserti32x4(bytes, byte_of[2], 2);
  __m512i bits = _mm512_inserti32x4(_mm512_zextsi128_si512(bit_of[0]), bit_of[1], 1);
  bits = _mm512_inserti32x4(bits, bit_of[2], 2);
  _mm512_store_si512(m->permute, _mm512_permutexvar_epi8(sources, bytes));
  _mm512_store_si512(m->select, _mm512_permutexvar_epi8(sources, bits));
  return true;
}
ZISHI_END_AVX512_INTRINSICS
#else
bool BuildShuffleMasks(const GlyphBox& box, const int32_t* column_map, int32_t x0, int32_t x1, ShuffleMasks* m) {
  return BuildShuffleMasksByLoop(box, column_map, x0, x1, m);
}
#endif

struct ShuffleRow {
  const ShuffleMasks& m;
  ZISHI_TARGET_BITSHUFFLE void operator()(const uint8_t* row, uint8_t* out) const {
    // Only the window's bytes are read: a masked load touches no others.
    __m512i bytes = _mm512_maskz_loadu_epi8(m.bytes, row + m.first);
    // (The zero-masked form: the plain one leaves its merge source undefined.)
    __m512i placed = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, _mm512_load_si512(m.permute), bytes);
    __mmask64 pixels = _mm512_mask_bitshuffle_epi64_mask(m.inside, placed, _mm512_load_si512(m.select));
    // Bytes 0 to 5 of the result, lowest first (x86 is little-endian).
    __mmask64 bits;
    _store_mask64(&bits, pixels);
    std::memcpy(out, &bits, kNormRowBytes);
  }
};

ZISHI_TARGET_BITSHUFFLE void ResampleByShuffle(const WorkBitmap* bitmap, const GlyphBox& box, const int32_t* row_map,
                                               int32_t y0, int32_t y1, const ShuffleMasks& m,
                                               uint8_t norm[kNormBytes]) {
  ForEachSampledRow(bitmap, box, row_map, y0, y1, norm, ShuffleRow{m});
}
#endif

// Sets NormGlyph pixel (y, x) for y in y0..y1 and x in x0..x1 wherever the
// work bitmap pixel at (row_map[y], column_map[x]) is ink.  A mapped position
// outside the box is background by test and is never read.  The way asked
// for is taken where the glyph allows it, else the tables.
template <typename Word>
void Resample(const WorkBitmap* bitmap, const GlyphBox& box, const int32_t* column_map,
              const int32_t* row_map, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
              uint8_t norm[kNormBytes], ResampleWay way) {
#if ZISHI_HAVE_AVX2_PATH
  if (way == RESAMPLE_SHUFFLE) {
    ShuffleMasks m;
    if (BuildShuffleMasks(box, column_map, x0, x1, &m)) {
      ResampleByShuffle(bitmap, box, row_map, y0, y1, m, norm);
      return;
    }
  }
  // 64-bit gathers exist in 64-bit builds only.
  if constexpr (sizeof(Word) == 4 || ZISHI_X86_64) {
    if (way == RESAMPLE_GATHER) {
      GatherMasks m;
      if (BuildGatherMasks(box, column_map, x0, x1, bitmap->stride, &m)) {
        ResampleByGather<Word>(bitmap, box, row_map, y0, y1, m, norm);
        return;
      }
    }
  }
#else
  (void)way;
#endif
  constexpr int kParts = NormRow<Word>::kParts;
  ResampleTables<Word> t;
  if (!BuildResampleTables(box, column_map, x0, x1, &t)) return;
  ForEachSampledRow(bitmap, box, row_map, y0, y1, norm, [&t](const uint8_t* row, uint8_t* out) {
    NormRow<Word> pixels;
    for (int p = 0; p < kParts; ++p) pixels.part[p] = 0;
    for (int32_t k = 0; k < t.count; ++k) {
      const NormRow<Word>& add = t.pixels[k][(row[t.byte[k]] >> t.shift[k]) & 15];
      for (int p = 0; p < kParts; ++p) pixels.part[p] = static_cast<Word>(pixels.part[p] | add.part[p]);
    }
    WriteNormRow(pixels, out);
  });
}

// Unpacked bytes of each packed byte value.
struct UnpackTable {
  uint8_t bytes[256][8];
};

constexpr UnpackTable MakeUnpackTable() {
  UnpackTable t{};
  for (int v = 0; v < 256; ++v) {
    for (int k = 0; k < 8; ++k) t.bytes[v][k] = static_cast<uint8_t>((v >> (7 - k)) & 1);
  }
  return t;
}

constexpr UnpackTable kUnpackTable = MakeUnpackTable();

}  // namespace

void MapRange(int32_t* map, int32_t i0, int32_t i1, int32_t s0, int32_t s1) {
  int32_t dn = i1 - i0;
  int32_t ds = s1 - s0;
  map[i0] = s0;
  if (ds <= dn) {
    if (i0 >= i1) return;
    int32_t e = 2 * ds - dn;
    int32_t s = s0;
    for (int32_t k = i0 + 1; k <= i1; ++k) {
      if (e >= 0) {
        ++s;
        e += 2 * (ds - dn);
      } else {
        e += 2 * ds;
      }
      map[k] = s;
    }
  } else {
    if (s0 >= s1) return;
    int32_t e = 2 * dn - ds;
    int32_t k = i0;
    for (int32_t s = s0 + 1; s <= s1; ++s) {
      if (e >= 0) {
        ++k;
        e += 2 * (dn - ds);
      } else {
        e += 2 * dn;
      }
      map[k] = s;
    }
  }
}

namespace {

// The normalisation with the smoothing and resampling of one word form.
template <typename Word>
int32_t NormaliseWith(WorkBitmap* bitmap, const GlyphBox* initial, uint8_t norm[kNormBytes], ResampleWay way) {
  std::memset(norm, 0, kNormBytes);
  GlyphBox box;
  int32_t aspect = TrimGlyphBox(bitmap, initial, &box);
  if (aspect == ASPECT_NONE) return -1;
  SmoothStrokesIn<Word>(bitmap, &box);

  InkSums sums = SumBoxInk(bitmap, box);
  if (sums.count == 0) return -1;
  // The centroid lies inside the box, so it fits 16 bits.
  int32_t cx = static_cast<uint16_t>(sums.columns / sums.count);
  int32_t cy = static_cast<uint16_t>(sums.rows / sums.count);

  int32_t column_map[kNormSide];
  int32_t row_map[kNormSide];
  if (aspect == ASPECT_NORMAL) {
    // Each half of each axis is stretched on its own over 24 cells.
    MapRange(column_map, 0, kHalf - 1, box.left, cx);
    MapRange(row_map, 0, kHalf - 1, box.top, cy);
    MapRange(column_map, kHalf, kNormSide - 1, cx + 1, box.right);
    MapRange(row_map, kHalf, kNormSide - 1, cy + 1, box.bottom);
    Resample<Word>(bitmap, box, column_map, row_map, 0, kNormSide - 1, 0, kNormSide - 1, norm, way);
    return ASPECT_NORMAL;
  }

  // One scale factor: the longest half-extent spans 24 cells.  M is held in
  // 32 bits, so even a 65535-pixel glyph keeps a positive scale.
  int32_t lx = cx - box.left + 1;
  int32_t rx = box.right - cx;
  int32_t ty = cy - box.top + 1;
  int32_t by = box.bottom - cy;
  int32_t m = lx;
  if (rx > m) m = rx;
  if (ty > m) m = ty;
  if (by > m) m = by;
  float f = static_cast<float>(24.0 / static_cast<double>(m));
  int32_t h = kHalf - TruncateProduct(static_cast<float>(lx) * f);
  int32_t k = kHalf - TruncateProduct(static_cast<float>(ty) * f);
  int32_t h2 = kHalf - 1 + TruncateProduct(static_cast<float>(rx) * f);
  int32_t k2 = kHalf - 1 + TruncateProduct(static_cast<float>(by) * f);
  MapRange(column_map, h, kHalf - 1, box.left, cx);
  MapRange(row_map, k, kHalf - 1, box.top, cy);
  MapRange(column_map, kHalf, h2, cx + 1, box.right);
  MapRange(row_map, kHalf, k2, cy + 1, box.bottom);
  Resample<Word>(bitmap, box, column_map, row_map, h, h2, k, k2, norm, way);
  return aspect;
}

}  // namespace

namespace {

// Whether the processor runs the AVX-512 level (ZISHI_SIMD not lowering it)
// and has the instructions `has` looks for.
bool AtAvx512With(bool (*has)()) {
#if ZISHI_HAVE_AVX2_PATH
  return DetectSimdLevel() >= SIMD_AVX512 && has();
#else
  (void)has;
  return false;
#endif
}

}  // namespace

bool GatherPays() {
  static const bool pays = AtAvx512With(ProcessorHasBmi2);
  return pays;
}

bool ShufflePays() {
  static const bool pays = AtAvx512With(ProcessorHasBitShuffle);
  return pays;
}

namespace {

InkSums SumBoxInk(const WorkBitmap* bitmap, const GlyphBox& box) {
#if ZISHI_HAVE_AVX2_PATH
  if ((box.right >> 3) - (box.left >> 3) < 64 && ShufflePays()) return SumInkByVector(bitmap, box);
#endif
  return SumInk(bitmap, box);
}

}  // namespace

ResampleWay BestResampleWay() {
  if (ShufflePays()) return RESAMPLE_SHUFFLE;
  if (GatherPays()) return RESAMPLE_GATHER;
  return RESAMPLE_TABLES;
}

namespace {

// The way asked for where this processor runs it, else the tables.
ResampleWay UsableWay(ResampleWay way) {
  if (way == RESAMPLE_SHUFFLE && ShufflePays()) return way;
  if (way == RESAMPLE_GATHER && GatherPays()) return way;
  return RESAMPLE_TABLES;
}

}  // namespace

template <typename Word>
int32_t NormaliseGlyphIn(WorkBitmap* bitmap, const GlyphBox* initial, uint8_t norm[kNormBytes], ResampleWay way) {
  return NormaliseWith<Word>(bitmap, initial, norm, UsableWay(way));
}

template int32_t NormaliseGlyphIn<uint64_t>(WorkBitmap* bitmap, const GlyphBox* initial, uint8_t norm[kNormBytes],
                                            ResampleWay way);
template int32_t NormaliseGlyphIn<uint32_t>(WorkBitmap* bitmap, const GlyphBox* initial, uint8_t norm[kNormBytes],
                                            ResampleWay way);

int32_t NormaliseGlyph(WorkBitmap* bitmap, const GlyphBox* initial, uint8_t norm[kNormBytes]) {
  static const ResampleWay best = BestResampleWay();
  return NormaliseWith<MachineWord>(bitmap, initial, norm, best);
}
namespace {

#if ZISHI_HAVE_AVX2_PATH
// Lane 8 q + j of the bit shuffle: bit 7 - j of byte q, pixel 8 q + j.
struct UnpackSelect {
  alignas(64) uint8_t lane[64];
};

constexpr UnpackSelect MakeUnpackSelect() {
  UnpackSelect t{};
  for (int i = 0; i < 64; ++i) t.lane[i] = static_cast<uint8_t>(8 * (i >> 3) + 7 - (i & 7));
  return t;
}

constexpr UnpackSelect kUnpackSelect = MakeUnpackSelect();

// Eight packed bytes (64 pixels) at a time: the bit shuffle gives each
// pixel's bit at its lane, the masked move a byte of one there.
ZISHI_TARGET_BITSHUFFLE void UnpackByShuffle(const uint8_t norm[kNormBytes], uint8_t unpacked[kUnpackedBytes]) {
  const __m512i select = _mm512_load_si512(kUnpackSelect.lane);
  const __m512i one = _mm512_set1_epi8(1);
  for (int i = 0; i < kNormBytes; i += 8) {
    // (Zero-masked, as in the resampling.)
    __m512i bytes =
        _mm512_maskz_broadcastq_epi64(0xFF, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(norm + i)));
    __mmask64 pixels = _mm512_bitshuffle_epi64_mask(bytes, select);
    _mm512_storeu_si512(unpacked + 8 * i, _mm512_maskz_mov_epi8(pixels, one));
  }
}
#endif

}  // namespace

void UnpackGlyph(const uint8_t norm[kNormBytes], uint8_t unpacked[kUnpackedBytes]) {
#if ZISHI_HAVE_AVX2_PATH
  if (ShufflePays()) {
    UnpackByShuffle(norm, unpacked);
    return;
  }
#endif
  for (int i = 0; i < kNormBytes; ++i) std::memcpy(unpacked + 8 * i, kUnpackTable.bytes[norm[i]], 8);
}

}  // namespace zishi
