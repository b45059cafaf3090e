// Stroke smoothing: one pass in scan order over the glyph box that removes
// one-pixel protrusions and fills notches, slits and single gaps, in place.
//
// Each pixel P is decided from the 5 x 5 window around it (corners unused), as
// the earlier steps of the pass have left the bitmap; positions outside the box
// count as background.  Which rule applies depends on P and its eight
// neighbours only, so a 512-entry table, built at compile time from the rules,
// gives for each neighbourhood the far pixels that decide and how.  The pass
// works on 64-pixel row words: a pixel whose 3 x 3 neighbourhood is all ink or
// all background never changes, so only the others are looked up.
#include "image/smooth.h"

#include <cstddef>

#include "image/bit_tables.h"
#include "image/bitmask.h"

namespace zishi {
namespace {

// Window bit of row offset dy and column offset dx (each -2..2) from P.
constexpr uint32_t At(int dy, int dx) { return 1u << (5 * (dy + 2) + (dx + 2)); }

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

// Neighbourhood index: bits 0..2 the row above (NW, N, NE), 3..5 the own row
// (W, P, E), 6..8 the row below (SW, S, SE).
constexpr SmoothRule DecideNeighbourhood(int index) {
  int nw = index & 1, n = (index >> 1) & 1, ne = (index >> 2) & 1;
  int w = (index >> 3) & 1, p = (index >> 4) & 1, e = (index >> 5) & 1;
  int sw = (index >> 6) & 1, s = (index >> 7) & 1, se = (index >> 8) & 1;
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

// A word's pixels lie on columns 8 a .. 8 a + 63, bit n for column 8 a + n.
// Each word decides the pixels at bits 2..57 (56 columns), so that the whole
// 5-column window of each lies in the word; the next word starts 7 bytes on.
constexpr int kFirstDecided = 2;
constexpr int kLastDecided = 57;
constexpr int32_t kWordStepBytes = 7;

// Row y's pixels on bytes a .. a + 7, in pixel order, masked to the box's
// columns; zero for a row outside the box.  Bytes outside the row are never
// read.
uint64_t LoadWord(const WorkBitmap* bitmap, const GlyphBox* box, int32_t y, int32_t a,
                  uint64_t columns) {
  if (y < box->top || y > box->bottom) return 0;
  const uint8_t* row = bitmap->bits + static_cast<size_t>(y) * static_cast<size_t>(bitmap->stride);
  if (a >= 0 && a + 8 <= bitmap->stride) return PixelOrderWord(row + a) & columns;
  uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int b = 0; b < 8; ++b) {
    int32_t at = a + b;
    if (at >= 0 && at < bitmap->stride) bytes[b] = row[at];
  }
  return PixelOrderWord(bytes) & columns;
}

// Bits lo..hi of a word (0 <= lo, hi <= 63); empty when hi < lo.
uint64_t BitRange(int32_t lo, int32_t hi) {
  if (hi < lo) return 0;
  uint64_t upto = hi >= 63 ? ~0ull : (1ull << (hi + 1)) - 1;
  return upto & ~((1ull << lo) - 1);
}

uint64_t Spread3(uint64_t v) { return v | (v << 1) | (v >> 1); }
uint64_t Common3(uint64_t v) { return v & (v << 1) & (v >> 1); }

// Five window bits (columns t - 2 .. t + 2) of a row word.
uint32_t Five(uint64_t word, int t) { return static_cast<uint32_t>(word >> (t - 2)) & 31u; }

}  // namespace

void SmoothStrokes(WorkBitmap* bitmap, const GlyphBox* box) {
  if (box->left > box->right || box->top > box->bottom) return;
  // First word: the one whose decided bits start at or before column left.
  int32_t a_first = (box->left + 6) / 8 - 1;
  for (int32_t y = box->top; y <= box->bottom; ++y) {
    uint8_t* row = bitmap->bits + static_cast<size_t>(y) * static_cast<size_t>(bitmap->stride);
    for (int32_t a = a_first; 8 * a + kFirstDecided <= box->right; a += kWordStepBytes) {
      int32_t base = 8 * a;
      int32_t lo = box->left - base < 0 ? 0 : box->left - base;
      int32_t hi = box->right - base > 63 ? 63 : box->right - base;
      uint64_t columns = BitRange(lo, hi);
      int32_t decided_lo = lo < kFirstDecided ? kFirstDecided : lo;
      int32_t decided_hi = hi > kLastDecided ? kLastDecided : hi;
      uint64_t decided = BitRange(decided_lo, decided_hi);

      uint64_t up2 = LoadWord(bitmap, box, y - 2, a, columns);
      uint64_t up = LoadWord(bitmap, box, y - 1, a, columns);
      uint64_t mid = LoadWord(bitmap, box, y, a, columns);
      uint64_t down = LoadWord(bitmap, box, y + 1, a, columns);
      uint64_t down2 = LoadWord(bitmap, box, y + 2, a, columns);

      // Pixels whose 3 x 3 neighbourhood is mixed.  A change to a pixel makes
      // its east neighbour mixed too, which the loop adds as it goes.
      uint64_t any = Spread3(up) | Spread3(mid) | Spread3(down);
      uint64_t all = Common3(up) & Common3(mid) & Common3(down);
      uint64_t pending = any & ~all & decided;
      while (pending != 0) {
        int t = LowestBit(pending);
        pending &= pending - 1;
        uint32_t window = Five(up2, t) | (Five(up, t) << 5) | (Five(mid, t) << 10) |
                          (Five(down, t) << 15) | (Five(down2, t) << 20);
        uint32_t index = ((window >> 6) & 0x7u) | ((window >> 8) & 0x38u) | ((window >> 10) & 0x1C0u);
        const SmoothRule& rule = kSmoothTable.rule[index];
        if (((window & rule.far) == rule.value) == (rule.keep_on_match != 0)) continue;
        uint64_t bit = 1ull << t;
        mid ^= bit;
        int32_t x = base + t;
        if ((mid & bit) != 0) {
          row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | BitMask[x & 7]);
        } else {
          row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & BitClear[x & 7]);
        }
        pending |= (bit << 1) & decided;
      }
    }
  }
}

}  // namespace zishi
