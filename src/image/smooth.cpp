// Stroke smoothing: one pass in scan order over the glyph box that removes
// one-pixel protrusions and fills notches, slits and single gaps, in place.
//
// Each pixel P is decided from the 5 x 5 window around it (corners unused), as
// the earlier steps of the pass have left the bitmap; positions outside the box
// count as background.  The pass works on row words (64 bits, or 32 in the
// 32-bit build): the rules are evaluated for all pixels of a word at once,
// which is exact for every pixel up to the first change in the row; after a
// change the two pixels whose windows it altered are decided again from a
// table of the rules.
#include "image/smooth.h"

#include <cstddef>
#include <cstring>

#include "image/bit_tables.h"
#include "platform/cpu.h"
#include "platform/platform.h"

namespace zishi {
namespace {

// Window bit of row offset dy and column offset dx (each -2..2) from P: five
// bits per row, top row first; within a row the leftmost column is the
// highest bit, as in the row words.
constexpr uint32_t At(int dy, int dx) { return 1u << (5 * (dy + 2) + (2 - dx)); }

constexpr uint32_t kN2 = At(-2, 0);
constexpr uint32_t kN2W = At(-2, -1);
constexpr uint32_t kN2E = At(-2, 1);
constexpr uint32_t kS2 = At(2, 0);
constexpr uint32_t kS2W = At(2, -1);
constexpr uint32_t kS2E = At(2, 1);
constexpr uint32_t kW2 = At(0, -2);
constexpr uint32_t kW2N = At(-1, -2);
constexpr uint32_t kW2S = At(1, -2);
constexpr uint32_t kE2 = At(0, 2);
constexpr uint32_t kE2N = At(-1, 2);
constexpr uint32_t kE2S = At(1, 2);

// The decision for one neighbourhood: P is inverted when
// ((window & far) == value) != keep_on_match.  A neighbourhood that never
// changes P has far = value = 0 and keep_on_match = 1.
struct SmoothRule {
  uint32_t far;
  uint32_t value;
  uint32_t keep_on_match;
};

struct SmoothTable {
  SmoothRule rule[512];
};

constexpr SmoothRule kNever = {0, 0, 1};
constexpr SmoothRule kAlways = {0, 0, 0};
constexpr SmoothRule WhenBackground(uint32_t far) { return {far, 0, 0}; }
constexpr SmoothRule WhenInk(uint32_t far) { return {far, far, 0}; }
constexpr SmoothRule UnlessBothInk(uint32_t a, uint32_t b) { return {a | b, a | b, 1}; }

// Neighbourhood index: the 3 x 3 middle of the window, bits 0..2 the row
// above (NE, N, NW), 3..5 the own row (E, P, W), 6..8 the row below (SE, S,
// SW).
constexpr uint32_t NeighbourhoodIndex(uint32_t window) {
  return ((window >> 6) & 0x7u) | ((window >> 8) & 0x38u) | ((window >> 10) & 0x1C0u);
}

// The rules, in their order, for one neighbourhood.
constexpr SmoothRule DecideNeighbourhood(int index) {
  int ne = index & 1, n = (index >> 1) & 1, nw = (index >> 2) & 1;
  int e = (index >> 3) & 1, p = (index >> 4) & 1, w = (index >> 5) & 1;
  int se = (index >> 6) & 1, s = (index >> 7) & 1, sw = (index >> 8) & 1;
  int q = nw + n + ne + w + e + sw + s + se;

  if (p != 0) {
    // Protrusions: a straight run of three ink pixels on one side, background
    // on both flanks and on the diagonals away from it; removed unless the
    // pixel two steps out on the far side is ink.
    if (q != 3 && q != 4) return kNever;
    if (!nw && !w && !e && !ne && sw && s && se) return WhenBackground(kN2);  // run below
    if (!nw && !n && !s && !sw && ne && e && se) return WhenBackground(kW2);  // run right
    if (!w && !e && !sw && !se && nw && n && ne) return WhenBackground(kS2);  // run above
    if (!n && !ne && !s && !se && nw && w && sw) return WhenBackground(kE2);  // run left
    return kNever;
  }

  // Notch: all five neighbours off one side of the 3 x 3 square are ink.
  if (q == 5 || q == 6) {
    bool off_north = w && e && sw && s && se;
    bool off_south = w && e && nw && n && ne;
    bool off_west = n && ne && e && se && s;
    bool off_east = n && nw && w && sw && s;
    if (off_north || off_south || off_west || off_east) return kAlways;
  }
  // Vertical slit.
  if (w && e && sw && se && (q == 4 || (q == 5 && !n))) return WhenInk(kS2);
  // Horizontal slit.
  if (n && s && ne && se && (q == 4 || (q == 5 && !w))) return WhenInk(kE2);
  // Single gap: the one background neighbour decides.
  if (q == 7) {
    if (!n) return UnlessBothInk(kN2W, kN2E);
    if (!w) return UnlessBothInk(kW2N, kW2S);
    if (!e) return UnlessBothInk(kE2N, kE2S);
    if (!s) return UnlessBothInk(kS2W, kS2E);
    return kAlways;  // the gap is a diagonal neighbour
  }
  return kNever;
}

constexpr SmoothTable MakeSmoothTable() {
  SmoothTable t{};
  for (int i = 0; i < 512; ++i) t.rule[i] = DecideNeighbourhood(i);
  return t;
}

constexpr SmoothTable kSmoothTable = MakeSmoothTable();

// A row word of W bits (64, or 32 in the 32-bit build) holds columns
// 8 a .. 8 a + W - 1, column 8 a + n at bit W - 1 - n.  Each word decides the
// pixels n = 2 .. W - 7, so that the whole 5-column window of each lies in
// the word; the next word starts W / 8 - 1 bytes on.
template <typename Word>
struct RowWords {
  static constexpr int kBits = static_cast<int>(8 * sizeof(Word));
  static constexpr int kBytes = static_cast<int>(sizeof(Word));
  static constexpr int kFirstDecided = 2;
  static constexpr int kLastDecided = kBits - 7;
  static constexpr int32_t kStepBytes = kBytes - 1;

  static Word PixelBit(int n) { return static_cast<Word>(Word{1} << (kBits - 1 - n)); }

  // The bits of pixels lo..hi (0 <= lo, hi <= W - 1); empty when hi < lo.
  static Word PixelRange(int32_t lo, int32_t hi) {
    if (hi < lo) return 0;
    Word from_lo = static_cast<Word>(~Word{0} >> lo);
    Word through_hi = hi >= kBits - 1 ? static_cast<Word>(~Word{0}) : static_cast<Word>(~(~Word{0} >> (hi + 1)));
    return static_cast<Word>(from_lo & through_hi);
  }

  // The box's columns in the word from column base, and the pixels of them
  // that the word decides.
  static void Masks(const GlyphBox& box, int32_t base, Word* columns, Word* decided) {
    int32_t lo = box.left - base < 0 ? 0 : box.left - base;
    int32_t hi = box.right - base > kBits - 1 ? kBits - 1 : box.right - base;
    *columns = PixelRange(lo, hi);
    *decided = PixelRange(lo < kFirstDecided ? kFirstDecided : lo, hi > kLastDecided ? kLastDecided : hi);
  }

  // kBytes packed bytes, the first on top.
  static Word BigEndian(const uint8_t* bytes) {
    if constexpr (kBytes == 8) {
      return BigEndianWord(bytes);
    } else {
      return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
             (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
    }
  }

  // A row of fewer than kBytes bytes as the word of a = 0 (null row: zero),
  // read in pieces of 4, 2 and 1 bytes.
  static Word ShortRow(const uint8_t* row, int32_t stride) {
    if (row == nullptr) return 0;
    Word v = 0;
    int32_t at = 0;
    if constexpr (kBytes == 8) {
      if ((stride & 4) != 0) {
        uint32_t four = (static_cast<uint32_t>(row[0]) << 24) | (static_cast<uint32_t>(row[1]) << 16) |
                        (static_cast<uint32_t>(row[2]) << 8) | row[3];
        v = static_cast<Word>(static_cast<Word>(four) << 32);
        at = 4;
      }
    }
    if ((stride & 2) != 0) {
      uint32_t two = (static_cast<uint32_t>(row[at]) << 8) | row[at + 1];
      v = static_cast<Word>(v | (static_cast<Word>(two) << (kBits - 16 - 8 * at)));
      at += 2;
    }
    if ((stride & 1) != 0) v = static_cast<Word>(v | (static_cast<Word>(row[at]) << (kBits - 8 - 8 * at)));
    return v;
  }

  // The pixels of row (null for a row outside the box) on bytes a ..
  // a + kBytes - 1, masked to the box's columns; short_row is the row's
  // ShortRow when the rows are fewer than kBytes bytes.  Bytes outside the
  // row count as background and are never read.
  static ZISHI_INLINE Word Load(const uint8_t* row, Word short_row, int32_t stride, int32_t a, Word columns) {
    if (row == nullptr) return 0;
    if (stride < kBytes) {
      return static_cast<Word>((a >= 0 ? short_row << (8 * a) : short_row >> (8 * -a)) & columns);
    }
    if (ZISHI_LIKELY(a >= 0 && a + kBytes <= stride)) return static_cast<Word>(BigEndian(row + a) & columns);
    // The row's first or last kBytes bytes, moved into place.
    if (a < 0) return static_cast<Word>((BigEndian(row) >> (8 * -a)) & columns);
    return static_cast<Word>((BigEndian(row + stride - kBytes) << (8 * (a + kBytes - stride))) & columns);
  }
};

// The word rules below also run on vectors of words (DecideRowsAtOnce);
// they are always inlined, so GCC's note that a vector argument would be
// passed differently without AVX-512 concerns no call.  GCC gives it where
// the templates are emitted, at the end of the file, so it stays off for the
// rest of the file.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// At most one of three.
template <typename Word>
ZISHI_INLINE Word AtMostOne(Word a, Word b, Word c) { return static_cast<Word>(~((a & b) | (a & c) | (b & c))); }

// The pixels of a word that the rules would change, each decided as if no
// other pixel of its row had changed before it (rows above are final).  The
// rules are those of the table, written over whole words: the bit of pixel n
// in each neighbour word is that neighbour of pixel n.
template <typename Word>
ZISHI_INLINE Word RuleChanges(Word up2, Word up, Word mid, Word down, Word down2) {
  const Word p = mid, w = mid >> 1, e = static_cast<Word>(mid << 1), w2 = mid >> 2, e2 = static_cast<Word>(mid << 2);
  const Word n = up, nw = up >> 1, ne = static_cast<Word>(up << 1), w2n = up >> 2, e2n = static_cast<Word>(up << 2);
  const Word s = down, sw = down >> 1, se = static_cast<Word>(down << 1);
  const Word w2s = down >> 2, e2s = static_cast<Word>(down << 2);
  const Word n2 = up2, n2w = up2 >> 1, n2e = static_cast<Word>(up2 << 1);
  const Word s2 = down2, s2w = down2 >> 1, s2e = static_cast<Word>(down2 << 1);

  // Protrusions of an ink pixel.
  Word i1 = ~nw & ~w & ~e & ~ne & sw & s & se & ~n2;
  Word i2 = ~nw & ~n & ~s & ~sw & ne & e & se & ~w2;
  Word i3 = ~w & ~e & ~sw & ~se & nw & n & ne & ~s2;
  Word i4 = ~n & ~ne & ~s & ~se & nw & w & sw & ~e2;
  Word clear = p & (i1 | i2 | i3 | i4);

  // Background rules.  Their conditions exclude one another except that a
  // notch may also meet a slit's condition, and the notch, tried first, sets
  // P in any case.  Q = 5 or 6 with the five neighbours off one side ink
  // means at most one ink pixel on that side.
  Word notch = (w & e & sw & s & se & AtMostOne(nw, n, ne)) | (w & e & nw & n & ne & AtMostOne(sw, s, se)) |
                   (n & ne & e & se & s & AtMostOne(nw, w, sw)) | (n & nw & w & sw & s & AtMostOne(ne, e, se));
  // Q = 4, or Q = 5 with N (W) background: N (W) is background and at most
  // one of the other three untested neighbours is ink.
  Word vertical = w & e & sw & se & ~n & AtMostOne(nw, ne, s) & s2;
  Word horizontal = n & s & ne & se & ~w & AtMostOne(nw, e, sw) & e2;
  // Q = 7.
  Word sides = n & s & e & w;
  Word corners = nw & ne & sw & se;
  Word corner_gap = sides & ~corners & ((nw & ne & (sw | se)) | (sw & se & (nw | ne)));
  Word side_gap = corners & ((~n & s & e & w & ~(n2w & n2e)) | (~w & n & s & e & ~(w2n & w2s)) |
                                 (~e & n & s & w & ~(e2n & e2s)) | (~s & n & e & w & ~(s2w & s2e)));
  Word set = ~p & (notch | vertical | horizontal | corner_gap | side_gap);
  return static_cast<Word>(clear | set);
}

// Five window bits (columns n - 2 .. n + 2, the leftmost highest) of a word.
template <typename Word>
uint32_t Five(Word word, int n) {
  return static_cast<uint32_t>(word >> (RowWords<Word>::kBits - 3 - n)) & 31u;
}

// Whether the rules change pixel n, from the table and its 5 x 5 window.
template <typename Word>
bool TableChanges(Word up2, Word up, Word mid, Word down, Word down2, int n) {
  uint32_t window = Five(up2, n) | (Five(up, n) << 5) | (Five(mid, n) << 10) | (Five(down, n) << 15) |
                    (Five(down2, n) << 20);
  const SmoothRule& rule = kSmoothTable.rule[NeighbourhoodIndex(window)];
  return ((window & rule.far) == rule.value) != (rule.keep_on_match != 0);
}

// Whether a word may hold a change at all (nonzero: the decided pixels that
// may).  Every rule that sets P needs W and E, or N and S, ink; every rule
// that clears it needs W and E, or N and S, background and ink on one of the
// other two sides.  Words with neither skip the rules.
template <typename Word>
ZISHI_INLINE Word MayChange(Word up, Word mid, Word down, Word decided) {
  Word w = mid >> 1, e = static_cast<Word>(mid << 1);
  Word across = w & e, along = up & down;
  Word open_across = static_cast<Word>(~(w | e)), open_along = static_cast<Word>(~(up | down));
  Word may_set = static_cast<Word>(~mid & (across | along));
  Word may_clear = static_cast<Word>(mid & ((open_across & (up | down)) | (open_along & (w | e))));
  return static_cast<Word>((may_set | may_clear) & decided);
}

// Makes the changes the word-wide rules found (changes: the decided pixels
// they change, each as if no other pixel of its row had changed) in the word
// and in the bitmap; returns the word as it leaves it.  The word-wide rules
// hold for every pixel up to the first change.  A change at n alters the
// windows of n + 1 (its W) and n + 2 (its W2) only, so those two are decided
// again, one at a time, from the table; every other pixel keeps its
// word-wide decision.
template <typename Word>
ZISHI_INLINE Word ApplyChanges(Word changes, Word up2, Word up, Word mid, Word down, Word down2, Word decided,
                               uint8_t* row, int32_t base) {
  using Row = RowWords<Word>;
  Word recheck = 0;
  while ((changes | recheck) != 0) {
    int n = Row::kBits - 1 - HighestSetBit(static_cast<Word>(changes | recheck));
    Word bit = Row::PixelBit(n);
    bool change = (recheck & bit) != 0 ? TableChanges(up2, up, mid, down, down2, n) : true;
    changes = static_cast<Word>(changes & ~bit);
    recheck = static_cast<Word>(recheck & ~bit);
    if (!change) continue;
    mid = static_cast<Word>(mid ^ bit);
    int32_t x = base + n;
    if ((mid & bit) != 0) {
      row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | BitMask[x & 7]);
    } else {
      row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & BitClear[x & 7]);
    }
    Word affected = static_cast<Word>(((bit >> 1) | (bit >> 2)) & decided);
    recheck = static_cast<Word>(recheck | affected);
    changes = static_cast<Word>(changes & ~affected);
  }
  return mid;
}

// Decides the pixels of one word of row y (row: its bytes, base: the word's
// first column) from the rows around it, changing them in the bitmap; returns
// the word as it leaves it.
template <typename Word>
ZISHI_INLINE Word SmoothWord(Word up2, Word up, Word mid, Word down, Word down2, Word decided, uint8_t* row,
                             int32_t base) {
  if (MayChange(up, mid, down, decided) == 0) return mid;
  Word changes = static_cast<Word>(RuleChanges(up2, up, mid, down, down2) & decided);
  return ApplyChanges(changes, up2, up, mid, down, down2, decided, row, base);
}

// The pass reading the five rows of each word as it goes, for rows of any
// width (never shorter than a word).
template <typename Word>
void SmoothAnyWidth(WorkBitmap* bitmap, const GlyphBox* box) {
  using Row = RowWords<Word>;
  // First word: the one whose decided pixels start at or before column left.
  int32_t a_first = (box->left + 6) / 8 - 1;
  int32_t stride = bitmap->stride;
  for (int32_t y = box->top; y <= box->bottom; ++y) {
    // Rows y - 2 .. y + 2, null outside the box.
    const uint8_t* rows[5];
    for (int k = 0; k < 5; ++k) {
      int32_t r = y - 2 + k;
      rows[k] = r < box->top || r > box->bottom ? nullptr
                                                : bitmap->bits + static_cast<size_t>(r) * static_cast<size_t>(stride);
    }
    uint8_t* row = bitmap->bits + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int32_t a = a_first; 8 * a + Row::kFirstDecided <= box->right; a += Row::kStepBytes) {
      int32_t base = 8 * a;
      Word columns, decided;
      Row::Masks(*box, base, &columns, &decided);
      Word w[5];
      for (int k = 0; k < 5; ++k) w[k] = Row::Load(rows[k], 0, stride, a, columns);
      SmoothWord<Word>(w[0], w[1], w[2], w[3], w[4], decided, row, base);
    }
  }
}

// The count words of row r from byte a_first on, every kStepBytes bytes,
// masked to their columns; zero for a row outside the box.
template <typename Word>
ZISHI_INLINE void LoadRowWords(const WorkBitmap& bitmap, const GlyphBox& box, int32_t r, int32_t a_first,
                               int32_t count, const Word* columns, Word* words) {
  using Row = RowWords<Word>;
  if (r < box.top || r > box.bottom) {
    for (int32_t i = 0; i < count; ++i) words[i] = 0;
    return;
  }
  const int32_t stride = bitmap.stride;
  const size_t row_at = static_cast<size_t>(r) * static_cast<size_t>(stride);
  const uint8_t* bytes = bitmap.bits + row_at;
  if (stride >= Row::kBytes) {
    for (int32_t i = 0; i < count; ++i) words[i] = Row::Load(bytes, 0, stride, a_first + Row::kStepBytes * i, columns[i]);
    return;
  }
  // Rows shorter than a word: a word that lies within the bitmap is read
  // whole, its bytes of the rows before and after masked away with the
  // columns outside the box; only a word reaching past either end of the
  // bitmap is put together from the row's own bytes.
  const size_t end = static_cast<size_t>(bitmap.side) * static_cast<size_t>(stride);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t a = a_first + Row::kStepBytes * i;
    const bool inside = a >= 0 ? row_at + static_cast<size_t>(a) + Row::kBytes <= end
                               : row_at >= static_cast<size_t>(-a) && row_at + Row::kBytes - static_cast<size_t>(-a) <= end;
    if (ZISHI_LIKELY(inside)) {
      words[i] = static_cast<Word>(Row::BigEndian(bytes + a) & columns[i]);
    } else {
      words[i] = Row::Load(bytes, Row::ShortRow(bytes, stride), stride, a, columns[i]);
    }
  }
}

// Rows of at most this many words keep the words of the rows around the
// current one in a ring, so that each row is read about twice instead of
// five times; wider rows read them as they go.
constexpr int32_t kRingWords = 16;

// At the AVX-512 level, boxes of at most 64 rows and kPassWords words a row
// (any glyph of up to 225 columns, or 93 in 32-bit words) take the pass
// in two steps.  First the word-wide decisions of every row, a register of
// rows at a time, from the rows as the bitmap holds them before the pass:
// those are the decisions the pass itself takes in every row whose two rows
// above it left unchanged, up to the row's first changed word.  Then only
// the rows whose decisions change a pixel, and the two rows below each row
// the pass changed, are visited, in order; a visited row below a changed one
// is decided from its rows as they are then.  Every other row keeps its
// pixels, as the pass would leave them.
constexpr int32_t kPassRows = 64;
constexpr int32_t kPassWords = 4;
constexpr int32_t kVectorBytes = 64;

template <typename Word>
struct PassRows {
  static constexpr int32_t kLanes = kVectorBytes / static_cast<int32_t>(sizeof(Word));
  // Rows top - 2 .. bottom + 2 of each word, then zeros up to whole
  // registers; the pass writes each row it changes back.
  static constexpr int32_t kLength = kPassRows + kLanes + 4;
  Word words[kPassWords][kLength];
  Word changes[kPassWords][kLength];
};

#if ZISHI_HAVE_AVX2_PATH
// The decided pixels of one word of rows 0 .. rows - 1 that the rules change
// (words: that word of rows -2 .. rows + 1), kLanes rows at once: SmoothWord's
// test and rules, lane by lane.
template <typename Word>
ZISHI_TARGET_AVX512 void DecideRowsAtOnce(const Word* words, int32_t rows, Word decided, Word* changes) {
  typedef Word Vector __attribute__((vector_size(kVectorBytes)));
  constexpr int32_t kLanes = PassRows<Word>::kLanes;
  const Vector decided_all = Vector{} | decided;
  for (int32_t n = 0; n < rows; n += kLanes) {
    Vector w[5];
    for (int k = 0; k < 5; ++k) std::memcpy(&w[k], words + n + k, sizeof(Vector));
    Vector may = MayChange<Vector>(w[1], w[2], w[3], decided_all);
    Vector found = RuleChanges<Vector>(w[0], w[1], w[2], w[3], w[4]) & decided_all;
    found &= reinterpret_cast<Vector>(may != 0);
    std::memcpy(changes + n, &found, sizeof(Vector));
  }
}
#endif

// The pass in two steps, as above; false (nothing done) where the box is
// too large or the level lacks the registers.
template <typename Word>
bool SmoothByDecidedRows(WorkBitmap* bitmap, const GlyphBox& box, int32_t a_first, int32_t count,
                         const Word* columns, const Word* decided) {
#if ZISHI_HAVE_AVX2_PATH
  using Row = RowWords<Word>;
  static const bool wide_vectors = DetectSimdLevel() >= SIMD_AVX512;
  const int32_t rows = box.bottom - box.top + 1;
  if (!wide_vectors || count > kPassWords || rows > kPassRows) return false;
  PassRows<Word> pass;
  constexpr int32_t kLanes = PassRows<Word>::kLanes;
  const int32_t padded = (rows + kLanes - 1) / kLanes * kLanes + 4;
  Word row_words[kPassWords];
  for (int32_t n = 0; n < rows + 4; ++n) {
    LoadRowWords<Word>(*bitmap, box, box.top - 2 + n, a_first, count, columns, row_words);
    for (int32_t i = 0; i < count; ++i) pass.words[i][n] = row_words[i];
  }
  uint64_t pending = 0;  // bit n: row top + n is to be visited
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t n = rows + 4; n < padded; ++n) pass.words[i][n] = 0;
    DecideRowsAtOnce<Word>(pass.words[i], rows, decided[i], pass.changes[i]);
    for (int32_t n = 0; n < rows; ++n) pending |= static_cast<uint64_t>(pass.changes[i][n] != 0) << n;
  }
  constexpr int kShared = Row::kBits - 8;
  constexpr Word kLastByte = 0xFF;
  uint64_t changed_rows = 0;
  const int32_t stride = bitmap->stride;
  while (pending != 0) {
    const int32_t n = CountTrailingZeros(pending);
    pending &= pending - 1;
    const int32_t y = box.top + n;
    uint8_t* row = bitmap->bits + static_cast<size_t>(y) * static_cast<size_t>(stride);
    // Whether the pass changed one of the two rows above.
    const uint64_t above = (n >= 1 ? (changed_rows >> (n - 1)) & 1 : 0) | (n >= 2 ? (changed_rows >> (n - 2)) & 1 : 0);
    const bool as_decided = above == 0;
    bool changed = false;
    Word own[kPassWords];
    for (int32_t i = 0; i < count; ++i) {
      const Word* w = pass.words[i] + n;  // rows y - 2 .. y + 2
      Word mid = w[2];
      if (i > 0) mid = static_cast<Word>((mid & ~(kLastByte << kShared)) | ((own[i - 1] & kLastByte) << kShared));
      const int32_t base = 8 * (a_first + Row::kStepBytes * i);
      Word out;
      if (as_decided && !changed) {
        Word changes = pass.changes[i][n];
        out = changes == 0 ? mid : ApplyChanges<Word>(changes, w[0], w[1], mid, w[3], w[4], decided[i], row, base);
      } else {
        out = SmoothWord<Word>(w[0], w[1], mid, w[3], w[4], decided[i], row, base);
      }
      if (out != mid) changed = true;
      own[i] = out;
    }
    if (!changed) continue;
    // The shared bytes as the word after left them; the row is final.
    for (int32_t i = 0; i + 1 < count; ++i) {
      own[i] = static_cast<Word>((own[i] & ~kLastByte) | (own[i + 1] >> kShared));
    }
    for (int32_t i = 0; i < count; ++i) pass.words[i][n + 2] = own[i];
    changed_rows |= uint64_t{1} << n;
    if (n + 1 < rows) pending |= uint64_t{1} << (n + 1);
    if (n + 2 < rows) pending |= uint64_t{1} << (n + 2);
  }
  return true;
#else
  (void)bitmap, (void)box, (void)a_first, (void)count, (void)columns, (void)decided;
  return false;
#endif
}

}  // namespace

template <typename Word>
void SmoothStrokesIn(WorkBitmap* bitmap, const GlyphBox* box) {
  using Row = RowWords<Word>;
  if (box->left > box->right || box->top > box->bottom) return;
  // First word: the one whose decided pixels start at or before column left.
  const int32_t a_first = (box->left + 6) / 8 - 1;
  const int32_t stride = bitmap->stride;
  int32_t count = 0;
  for (int32_t a = a_first; 8 * a + Row::kFirstDecided <= box->right; a += Row::kStepBytes) ++count;
  if (count > kRingWords) {
    SmoothAnyWidth<Word>(bitmap, box);
    return;
  }
  // The box's columns and decided pixels of each word of a row.
  Word columns[kRingWords];
  Word decided[kRingWords];
  for (int32_t i = 0; i < count; ++i) {
    Row::Masks(*box, 8 * (a_first + Row::kStepBytes * i), &columns[i], &decided[i]);
  }
  if (SmoothByDecidedRows<Word>(bitmap, *box, a_first, count, columns, decided)) return;
  // ring[k]: the words of row y - 2 + k; rows above y are final.
  Word storage[5][kRingWords];
  Word* ring[5];
  for (int k = 0; k < 5; ++k) {
    ring[k] = storage[k];
    LoadRowWords<Word>(*bitmap, *box, box->top - 2 + k, a_first, count, columns, ring[k]);
  }
  // Word i + 1 starts W - 8 columns after word i: the last byte of word i
  // is the first byte of word i + 1.
  constexpr int kShared = Row::kBits - 8;
  constexpr Word kLastByte = 0xFF;
  for (int32_t y = box->top; y <= box->bottom; ++y) {
    uint8_t* row = bitmap->bits + static_cast<size_t>(y) * static_cast<size_t>(stride);
    Word* own = ring[2];
    for (int32_t i = 0; i < count; ++i) {
      // The shared byte as the word before left it.
      Word mid = own[i];
      if (i > 0) mid = static_cast<Word>((mid & ~(kLastByte << kShared)) | ((own[i - 1] & kLastByte) << kShared));
      own[i] = SmoothWord<Word>(ring[0][i], ring[1][i], mid, ring[3][i], ring[4][i], decided[i], row,
                                8 * (a_first + Row::kStepBytes * i));
    }
    // The shared bytes as the word after left them: the row is final, and
    // becomes the row above the next one.
    for (int32_t i = 0; i + 1 < count; ++i) {
      own[i] = static_cast<Word>((own[i] & ~kLastByte) | (own[i + 1] >> kShared));
    }
    Word* oldest = ring[0];
    for (int k = 0; k < 4; ++k) ring[k] = ring[k + 1];
    ring[4] = oldest;
    LoadRowWords<Word>(*bitmap, *box, y + 3, a_first, count, columns, ring[4]);
  }
}

template void SmoothStrokesIn<uint64_t>(WorkBitmap* bitmap, const GlyphBox* box);
template void SmoothStrokesIn<uint32_t>(WorkBitmap* bitmap, const GlyphBox* box);

void SmoothStrokes(WorkBitmap* bitmap, const GlyphBox* box) { SmoothStrokesIn<MachineWord>(bitmap, box); }

}  // namespace zishi
