// Cleaning steps over a packed copy of the box (64 pixels to a word): the
// noise filter, the stroke-width estimate, pinhole filling and speck removal,
// each on whole words where it can (neighbour tests by shifts, runs found by
// counting zero bits, components joined run by run).  The box is written back
// only when a step has changed it.
#include "clean/clean.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

namespace zishi_clean {
namespace {

using Word = uint64_t;
constexpr int32_t kBits = 64;

// Counted in the word (no call out to the compiler's library where the
// processor's count instruction is not assumed).
inline int Popcount(Word v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((v * 0x0101010101010101ull) >> 56);
}
int LeadingZeros(Word v) { return __builtin_clzll(v); }  // v != 0

// Pixels x0..x1 (0 <= x0 <= x1) within word k of a row: bit 63 - x % 64.
Word SpanMask(int32_t k, int32_t x0, int32_t x1) {
  const int32_t lo = std::max(x0 - k * kBits, 0);
  const int32_t hi = std::min(x1 - k * kBits, kBits - 1);
  if (lo > hi) return 0;
  const Word from = ~Word{0} >> lo;                  // bits of pixels lo..63
  const Word upto = ~Word{0} << (kBits - 1 - hi);    // bits of pixels 0..hi
  return from & upto;
}

// A box as packed rows, pixel x of a row at bit 63 - x % 64 of word x / 64;
// two rows of paper above and below, the bits past the width always paper.
struct Plane {
  int32_t w = 0, h = 0, words = 0;
  Word last = 0;  // the pixels of a row's last word
  std::vector<Word> data;

  void Reset(int32_t width, int32_t height) {
    w = width;
    h = height;
    words = (w + kBits - 1) / kBits;
    last = w % kBits == 0 ? ~Word{0} : ~Word{0} << (kBits - w % kBits);
    data.assign(static_cast<size_t>(h + 4) * static_cast<size_t>(words), 0);
  }
  Word* Row(int32_t y) { return data.data() + static_cast<size_t>(y + 2) * words; }
  const Word* Row(int32_t y) const { return data.data() + static_cast<size_t>(y + 2) * words; }
  Word Mask(int32_t k) const { return k + 1 < words ? ~Word{0} : last; }
  bool Get(int32_t x, int32_t y) const { return (Row(y)[x / kBits] >> (kBits - 1 - x % kBits)) & 1; }
  void Set(int32_t x, int32_t y) { Row(y)[x / kBits] |= Word{1} << (kBits - 1 - x % kBits); }
  void Clear(int32_t x, int32_t y) { Row(y)[x / kBits] &= ~(Word{1} << (kBits - 1 - x % kBits)); }
  // Sets or clears pixels x0..x1 of row y.
  void Span(int32_t y, int32_t x0, int32_t x1, bool ink) {
    Word* r = Row(y);
    for (int32_t k = x0 / kBits; k <= x1 / kBits; ++k) {
      const Word m = SpanMask(k, x0, x1);
      r[k] = ink ? (r[k] | m) : (r[k] & ~m);
    }
  }
  // Ink pixels in columns x0..x1 of rows y0..y1 (all within the box).
  int64_t Count(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    int64_t n = 0;
    for (int32_t y = y0; y <= y1; ++y) {
      const Word* r = Row(y);
      for (int32_t k = x0 / kBits; k <= x1 / kBits; ++k) n += Popcount(r[k] & SpanMask(k, x0, x1));
    }
    return n;
  }
  int64_t Ink() const {
    int64_t n = 0;
    for (int32_t y = 0; y < h; ++y) {
      const Word* r = Row(y);
      for (int32_t k = 0; k < words; ++k) n += Popcount(r[k]);
    }
    return n;
  }
  // The first ink pixel at or after x in row y, w when there is none.
  int32_t NextInk(int32_t y, int32_t x) const {
    if (x >= w) return w;
    const Word* r = Row(y);
    int32_t k = x / kBits;
    Word v = r[k] & (~Word{0} >> (x % kBits));
    while (v == 0) {
      if (++k == words) return w;
      v = r[k];
    }
    return k * kBits + LeadingZeros(v);
  }
  // The first paper pixel at or after x in row y, w when there is none.
  int32_t NextPaper(int32_t y, int32_t x) const {
    if (x >= w) return w;
    const Word* r = Row(y);
    int32_t k = x / kBits;
    Word v = ~r[k] & (~Word{0} >> (x % kBits));
    while (v == 0) {
      if (++k == words) return w;
      v = ~r[k];
    }
    return std::min(w, k * kBits + LeadingZeros(v));
  }
};

// Word k of row r moved so that each pixel holds the pixel s to its right
// (s > 0) or -s to its left (s < 0); paper beyond the row's ends.
inline Word Fetch(const Word* r, int32_t words, int32_t k, int32_t s) {
  if (s >= 0) {
    const int32_t q = k + s / kBits, b = s % kBits;
    const Word hi = q < words ? r[q] : 0;
    if (b == 0) return hi;
    const Word lo = q + 1 < words ? r[q + 1] : 0;
    return (hi << b) | (lo >> (kBits - b));
  }
  const int32_t t = -s, q = k - t / kBits, b = t % kBits;
  const Word hi = q >= 0 ? r[q] : 0;
  if (b == 0) return hi;
  const Word lo = q - 1 >= 0 ? r[q - 1] : 0;
  return (hi >> b) | (lo << (kBits - b));
}
// The pixel to the left of each (x - 1) and to the right (x + 1).
inline Word West(const Word* r, int32_t k) { return (r[k] >> 1) | (k > 0 ? r[k - 1] << (kBits - 1) : 0); }
inline Word East(const Word* r, int32_t words, int32_t k) {
  return (r[k] << 1) | (k + 1 < words ? r[k + 1] >> (kBits - 1) : 0);
}
// Two pixels to the left, to the right.
inline Word West2(const Word* r, int32_t k) { return (r[k] >> 2) | (k > 0 ? r[k - 1] << (kBits - 2) : 0); }
inline Word East2(const Word* r, int32_t words, int32_t k) {
  return (r[k] << 2) | (k + 1 < words ? r[k + 1] >> (kBits - 2) : 0);
}

bool Valid(const InkBitmap* b) {
  return b != nullptr && b->width >= 0 && b->height >= 0 &&
         (b->width == 0 || b->height == 0 ||
          (b->bits != nullptr && b->stride >= (b->width + 7) / 8));
}

// The box's pixels into the plane: byte j of a row holds pixels 8j..8j+7 with
// the first in its top bit, so word k is the bytes from the box's pixel 64k on
// read as one big-endian number.
void Load(const InkBitmap& b, int32_t top, int32_t left, Plane* p) {
  const int32_t last_byte = (left + p->w - 1) >> 3;
  for (int32_t y = 0; y < p->h; ++y) {
    const uint8_t* row = b.bits + static_cast<size_t>(top + y) * b.stride;
    Word* out = p->Row(y);
    for (int32_t k = 0; k < p->words; ++k) {
      const int32_t x = left + k * kBits, first = x >> 3, shift = x & 7;
      Word v = 0;
      if (first + 7 <= last_byte) {
        std::memcpy(&v, row + first, sizeof v);
        v = __builtin_bswap64(v);
      } else {
        for (int32_t j = 0; j < 8; ++j) {
          v <<= 8;
          if (first + j <= last_byte) v |= row[first + j];
        }
      }
      if (shift != 0 && first + 8 <= last_byte) v = (v << shift) | (row[first + 8] >> (8 - shift));
      else if (shift != 0) v <<= shift;
      out[k] = v & p->Mask(k);
    }
  }
}

// The plane back into the box; the bits around it in the same bytes stay.
void Store(const Plane& p, int32_t top, int32_t left, InkBitmap* b) {
  const int32_t right = left + p.w;
  for (int32_t y = 0; y < p.h; ++y) {
    uint8_t* row = b->bits + static_cast<size_t>(top + y) * b->stride;
    const Word* in = p.Row(y);
    for (int32_t j = left >> 3; j <= (right - 1) >> 3; ++j) {
      const int32_t x0 = std::max(left, 8 * j), x1 = std::min(right, 8 * j + 8) - 1;
      const uint8_t m = static_cast<uint8_t>((0xFFu >> (x0 - 8 * j)) & (0xFFu << (8 * j + 7 - x1)));
      // Pixels 8j..8j+7 of the image are the box's pixels 8j - left on.
      const int32_t s = 8 * j - left;
      Word v = s >= 0 ? Fetch(in, p.words, s / kBits, s % kBits) : in[0] >> (-s);
      const uint8_t bits = static_cast<uint8_t>(v >> (kBits - 8));
      row[j] = static_cast<uint8_t>((row[j] & ~m) | (bits & m));
    }
  }
}

struct Extent {
  int32_t x0, y0, x1, y1;
  void Add(const Extent& o) {
    x0 = std::min(x0, o.x0);
    y0 = std::min(y0, o.y0);
    x1 = std::max(x1, o.x1);
    y1 = std::max(y1, o.y1);
  }
  int32_t Side() const { return std::max(x1 - x0, y1 - y0) + 1; }
  bool Overlaps(const Extent& o) const { return x1 >= o.x0 && x0 <= o.x1 && y1 >= o.y0 && y0 <= o.y1; }
};

// The working memory of one thread, kept for its next box.
struct Scratch {
  Plane ink, other, done, mark, column;
  std::vector<int32_t> runs_x0, runs_x1, runs_y, row_first, parent, comp_of_run;
  std::vector<int32_t> area, sides;
  std::vector<Extent> extent;
  std::unique_ptr<int32_t[]> label;
  size_t label_size = 0;
};

// Salt in the open: ink pixels with no other ink within two pixels, and the
// background pixels.  The loose pixels on the edges of blurred, noisy or
// eroded strokes lie close to other ink and are not counted.
// Ink within two pixels to the left or right of each pixel of word k (the
// pixel itself not counted).
inline Word Beside2(const Word* r, int32_t words, int32_t k) {
  return West2(r, k) | West(r, k) | East(r, words, k) | East2(r, words, k);
}

void CountSalt(const Plane& g, int64_t* salt, int64_t* background) {
  int64_t ink = 0, open = 0;
  for (int32_t y = 0; y < g.h; ++y) {
    const Word* c = g.Row(y);
    for (int32_t k = 0; k < g.words; ++k) {
      if (c[k] == 0) continue;
      ink += Popcount(c[k]);
      Word near = Beside2(c, g.words, k);
      for (int32_t dy : {-2, -1, 1, 2}) {
        const Word* r = g.Row(y + dy);
        near |= r[k] | Beside2(r, g.words, k);
      }
      open += Popcount(c[k] & ~near);
    }
  }
  *salt = open;
  *background = static_cast<int64_t>(g.w) * g.h - ink;
}

// One pass of a rank filter over the plane: keep(c, n) gives, for each word
// c of a row and the words n of its eight neighbours, the pixels that are
// ink after the pass.  Returns the pixels changed.
template <typename Keep>
int32_t RankPass(Plane* g, Plane* out, Keep keep) {
  out->Reset(g->w, g->h);
  int64_t changed = 0;
  for (int32_t y = 0; y < g->h; ++y) {
    const Word* u = g->Row(y - 1);
    const Word* c = g->Row(y);
    const Word* d = g->Row(y + 1);
    Word* o = out->Row(y);
    for (int32_t k = 0; k < g->words; ++k) {
      const Word n[8] = {West(u, k), u[k], East(u, g->words, k), West(c, k),
                         East(c, g->words, k), West(d, k), d[k], East(d, g->words, k)};
      o[k] = keep(c[k], n) & g->Mask(k);
      changed += Popcount(o[k] ^ c[k]);
    }
  }
  std::swap(g->data, out->data);
  return static_cast<int32_t>(changed);
}

// Salt and pepper: a hit-or-miss filter takes out every isolated pixel (ink
// with no ink neighbour, background walled in by ink on all eight sides).
// The pairs and triples that are left stand apart as specks.  A stronger
// majority filter would also eat the loose edge pixels of thin strokes,
// which the library's own smoothing handles better.
int32_t RemoveNoise(Plane* g, Plane* out) {
  return RankPass(g, out, [](Word c, const Word (&n)[8]) {
    Word any = 0, all = ~Word{0};
    for (Word v : n) {
      any |= v;
      all &= v;
    }
    return (c & any) | (~c & all);
  });
}

// A majority pass that smooths the edges salt and pepper leaves behind:
// ink with at most one ink neighbour of eight (a grain stuck to a stroke, a
// spur) becomes paper, paper with six or more (a notch or a pit in a stroke)
// becomes ink.  The eight neighbour words are summed bit-sliced, four bits a
// pixel.
int32_t SmoothEdges(Plane* g, Plane* out) {
  return RankPass(g, out, [](Word c, const Word (&n)[8]) {
    Word count[4] = {0, 0, 0, 0};
    for (Word carry : n) {
      for (Word& bit : count) {
        const Word next = bit & carry;
        bit ^= carry;
        carry = next;
      }
    }
    const Word at_least_two = count[1] | count[2] | count[3];
    const Word at_least_six = count[3] | (count[2] & count[1]);
    return (c & at_least_two) | (~c & at_least_six);
  });
}

// The stroke width counted pixel by pixel, for strokes too thick for the
// word-wise count below: the run lengths of every ink pixel.
int32_t StrokeWidthByRuns(const Plane& g, int64_t ink) {
  std::vector<int32_t> hrun(static_cast<size_t>(g.w) * g.h, 0);
  for (int32_t y = 0; y < g.h; ++y) {
    for (int32_t x = g.NextInk(y, 0); x < g.w; x = g.NextInk(y, x)) {
      const int32_t end = g.NextPaper(y, x);
      std::fill(hrun.begin() + static_cast<ptrdiff_t>(y) * g.w + x,
                hrun.begin() + static_cast<ptrdiff_t>(y) * g.w + end, end - x);
      x = end;
    }
  }
  std::vector<int64_t> histogram(static_cast<size_t>(std::max(g.w, g.h)) + 1, 0);
  for (int32_t x = 0; x < g.w; ++x) {
    int32_t y = 0;
    while (y < g.h) {
      if (!g.Get(x, y)) {
        ++y;
        continue;
      }
      int32_t end = y;
      while (end < g.h && g.Get(x, end)) ++end;
      for (int32_t k = y; k < end; ++k) {
        ++histogram[static_cast<size_t>(std::min(end - y, hrun[static_cast<size_t>(k) * g.w + x]))];
      }
      y = end;
    }
  }
  const int64_t half = (ink + 1) / 2;
  int64_t seen = 0;
  for (size_t r = 1; r < histogram.size(); ++r) {
    seen += histogram[r];
    if (seen >= half) return static_cast<int32_t>(r);
  }
  return 1;
}

constexpr int32_t kWordwiseWidth = 24;

// Median over the ink pixels of the shorter of the horizontal and vertical
// ink runs through the pixel: the width of the strokes, since a stroke's
// length runs along one direction only.  Counted for r = 2, 3, ... as the
// ink pixels whose runs both ways are r long or more: those of the windows
// of r ink pixels in a row (h) and in a column (v), each window spread back
// over its r pixels.  The median is the first r whose count for r + 1 leaves
// half the ink or more below it.
int32_t StrokeWidth(const Plane& g, Scratch* s) {
  const int64_t ink = g.Ink();
  if (ink == 0) return 0;
  const int64_t half = (ink + 1) / 2;
  // The rows lie one after another: the planes' insides as flat arrays.
  const int32_t words = g.words;
  const size_t m = static_cast<size_t>(g.h) * static_cast<size_t>(words);
  s->other = g;
  s->done = g;
  s->mark.Reset(g.w, g.h);
  s->column.Reset(g.w, g.h);
  const Word* ink_at = g.Row(0);
  Word* h = s->other.Row(0);   // windows of n in a row, at their first pixel
  Word* v = s->done.Row(0);    // windows of n in a column, at their top pixel
  Word* spread = s->mark.Row(0);
  Word* column = s->column.Row(0);
  for (int32_t r = 1; r < std::max(g.w, g.h); ++r) {
    if (r >= kWordwiseWidth) return StrokeWidthByRuns(g, ink);
    const int32_t n = r + 1;  // the window length counted now
    // Windows of n: those of r whose pixel r on is ink.
    Word any = 0;
    if (words == 1) {
      for (size_t i = 0; i < m; ++i) any |= h[i] &= ink_at[i] << r;
    } else {
      for (size_t y = 0; y < static_cast<size_t>(g.h); ++y) {
        for (int32_t k = 0; k < words; ++k) any |= h[y * words + k] &= Fetch(ink_at + y * words, words, k, r);
      }
    }
    const size_t down = static_cast<size_t>(r) * static_cast<size_t>(words);
    for (size_t i = 0; i < m; ++i) any |= v[i] &= i + down < m ? ink_at[i + down] : 0;
    int64_t count = 0;
    if (any != 0) {
      // Each horizontal window over its n pixels (doubling the spread), the
      // vertical ones the same way over rows, and the two met.
      std::memcpy(spread, h, sizeof(Word) * m);
      std::memcpy(column, v, sizeof(Word) * m);
      for (int32_t span = 1; span < n;) {
        const int32_t step = std::min(span, n - span);
        if (words == 1) {
          for (size_t i = 0; i < m; ++i) spread[i] |= spread[i] >> step;
        } else {
          for (size_t y = 0; y < static_cast<size_t>(g.h); ++y) {
            Word* o = spread + y * words;
            for (int32_t k = words - 1; k >= 0; --k) o[k] |= Fetch(o, words, k, -step);
          }
        }
        const size_t up = static_cast<size_t>(step) * static_cast<size_t>(words);
        for (size_t i = m; i-- > up;) column[i] |= column[i - up];
        span += step;
      }
      for (size_t i = 0; i < m; ++i) count += Popcount(spread[i] & column[i]);
    }
    if (ink - count >= half) return r;
  }
  return std::max(g.w, g.h);
}

constexpr double kPinholeSpan = 1.2;

// Bit-sliced count of up to eight neighbour masks: planes of 1, 2, 4, 8.
struct Count4 {
  Word b0 = 0, b1 = 0, b2 = 0, b3 = 0;
  void Add(Word m) {
    Word c0 = b0 & m;
    b0 ^= m;
    Word c1 = b1 & c0;
    b1 ^= c0;
    Word c2 = b2 & c1;
    b2 ^= c1;
    b3 |= c2;
  }
  // The pixels whose count is at least t (0 <= t <= 15).
  Word AtLeast(int t) const {
    const Word b[4] = {b0, b1, b2, b3};
    Word greater = 0, equal = ~Word{0};
    for (int i = 3; i >= 0; --i) {
      if ((t >> i) & 1) {
        equal &= b[i];
      } else {
        greater |= equal & b[i];
        equal &= ~b[i];
      }
    }
    return greater | equal;
  }
};

struct Pt {
  int32_t x, y;
};

// Fills the background components that touch no edge of the grid and have at
// most max_area pixels.  Background is taken 8-connected, so a gap that
// reaches the open background through a corner (where strokes cross thinly)
// is no hole: a pinhole is walled in on every side, within one stroke.
// A search starts only where fewer than max_area neighbours are background
// (outside the box counts as background; a pixel with more lies in a region
// larger than max_area), found for a whole word at once; it gives up as soon
// as its region is too large or reaches the edge or a region already known to
// be so.  A hole filled changes the neighbours of no other background pixel
// (they all belong to it), so the starts can be found before any is filled.
int32_t FillPinholes(Plane* g, int32_t max_area, int32_t stroke, Scratch* s) {
  if (g->w < 3 || g->h < 3) return 0;
  Plane& done = s->done;   // looked at: part of a large or open region, or a hole
  Plane& mark = s->mark;   // in this search
  bool reset = false;
  std::vector<Pt> stack, members, seen;
  int32_t filled = 0;
  const int need = std::max(0, 9 - max_area);  // ink neighbours of a start
  for (int32_t y = 1; y < g->h - 1; ++y) {
    for (int32_t k = 0; k < g->words; ++k) {
      const Word* u = g->Row(y - 1);
      const Word* c = g->Row(y);
      const Word* d = g->Row(y + 1);
      Count4 n;
      n.Add(West(u, k));
      n.Add(u[k]);
      n.Add(East(u, g->words, k));
      n.Add(West(c, k));
      n.Add(East(c, g->words, k));
      n.Add(West(d, k));
      n.Add(d[k]);
      n.Add(East(d, g->words, k));
      // Not the first or last column: a start there is open at once.
      Word starts = ~c[k] & n.AtLeast(need) & SpanMask(k, 1, g->w - 2);
      while (starts != 0) {
        const int32_t bit = LeadingZeros(starts);
        starts &= ~(Word{1} << (kBits - 1 - bit));
        const int32_t sx = k * kBits + bit, sy = y;
        if (!reset) {
          done.Reset(g->w, g->h);
          mark.Reset(g->w, g->h);
          reset = true;
        }
        if (g->Get(sx, sy) || done.Get(sx, sy)) continue;
        bool open = false;
        members.clear();
        seen.assign(1, Pt{sx, sy});
        stack.assign(1, Pt{sx, sy});
        mark.Set(sx, sy);
        while (!stack.empty() && !open) {
          const Pt p = stack.back();
          stack.pop_back();
          members.push_back(p);
          if (p.x == 0 || p.y == 0 || p.x == g->w - 1 || p.y == g->h - 1 ||
              static_cast<int32_t>(members.size()) > max_area) {
            open = true;
            break;
          }
          for (int32_t dy = -1; dy <= 1 && !open; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
              const int32_t qx = p.x + dx, qy = p.y + dy;
              if (g->Get(qx, qy) || mark.Get(qx, qy)) continue;
              if (done.Get(qx, qy)) {
                open = true;
                break;
              }
              mark.Set(qx, qy);
              seen.push_back(Pt{qx, qy});
              stack.push_back(Pt{qx, qy});
            }
          }
        }
        for (const Pt& q : seen) {
          mark.Clear(q.x, q.y);
          done.Set(q.x, q.y);
        }
        if (open) continue;
        const int64_t area = static_cast<int64_t>(members.size());
        // Walled in by solid ink: around the hole (its box widened by two
        // pixels) at least three quarters ink.  The small gaps that strokes
        // leave where they meet have background close beyond their thin walls.
        int32_t x0 = g->w, y0 = g->h, x1 = -1, y1 = -1;
        for (const Pt& p : members) {
          x0 = std::min(x0, p.x);
          x1 = std::max(x1, p.x);
          y0 = std::min(y0, p.y);
          y1 = std::max(y1, p.y);
        }
        const int32_t ax0 = std::max(0, x0 - 2), ax1 = std::min(g->w - 1, x1 + 2);
        const int32_t ay0 = std::max(0, y0 - 2), ay1 = std::min(g->h - 1, y1 + 2);
        const int64_t around = static_cast<int64_t>(ax1 - ax0 + 1) * (ay1 - ay0 + 1) - area;
        const int64_t ink = g->Count(ax0, ay0, ax1, ay1);
        if (4 * ink < 3 * around) continue;
        // Inside one stroke: across the hole's middle row or column, the ink
        // from background to background spans no more than kPinholeSpan
        // stroke widths.  A counter that thick print has narrowed lies
        // between two strokes, each a stroke wide.
        const int32_t mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
        int32_t left = x0, right = x1, up = y0, down = y1;
        while (left > 0 && g->Get(left - 1, my)) --left;
        while (right < g->w - 1 && g->Get(right + 1, my)) ++right;
        while (up > 0 && g->Get(mx, up - 1)) --up;
        while (down < g->h - 1 && g->Get(mx, down + 1)) ++down;
        if (std::min(right - left + 1, down - up + 1) > kPinholeSpan * stroke) continue;
        for (const Pt& p : members) g->Set(p.x, p.y);
        filled += static_cast<int32_t>(area);
      }
    }
  }
  return filled;
}

int32_t Find(std::vector<int32_t>* parent, int32_t a) {
  while ((*parent)[a] != a) {
    (*parent)[a] = (*parent)[(*parent)[a]];
    a = (*parent)[a];
  }
  return a;
}


// Whether some ink pixel has no ink at a distance of exactly two pixels
// (Chebyshev) from it.
bool AnyClearRing(const Plane& g) {
  for (int32_t y = 0; y < g.h; ++y) {
    const Word* c = g.Row(y);
    for (int32_t k = 0; k < g.words; ++k) {
      if (c[k] == 0) continue;
      Word ring = West2(c, k) | East2(c, g.words, k);
      for (int32_t dy : {-1, 1}) {
        const Word* r = g.Row(y + dy);
        ring |= West2(r, k) | East2(r, g.words, k);
      }
      for (int32_t dy : {-2, 2}) {
        const Word* r = g.Row(y + dy);
        ring |= r[k] | Beside2(r, g.words, k);
      }
      if ((c[k] & ~ring) != 0) return true;
    }
  }
  return false;
}

// Drops specks: 8-connected components of at most a speck's area (below) with no
// pixel of a larger component within reach (Chebyshev distance), gathered
// with the small components within reach of them, when the whole gathering
// still has at most speck_area pixels (so that the pieces of a broken thin
// stroke stay).  keep_without_large (a glyph): when no component is larger
// than a speck nothing is dropped, and specks within the body's box stay.
// The components are labelled run by run: a run joins the runs of the row
// above that it overlaps or touches at a corner.
void DropSpecks(Plane* g, int32_t w, int32_t reach, bool keep_without_large, const CleanOptions& options, Scratch* s,
                CleanReport* report) {
  // A blot of dust holds a pixel with no ink two pixels away from it (the
  // blot lies within the pixels next to it, and its surroundings are clear).
  // A glyph with no such pixel, and no noise taken out, has no specks.
  if (keep_without_large && !report->noise_found && !AnyClearRing(*g)) return;
  std::vector<int32_t>& rx0 = s->runs_x0;
  std::vector<int32_t>& rx1 = s->runs_x1;
  std::vector<int32_t>& ry = s->runs_y;
  std::vector<int32_t>& row_first = s->row_first;  // row y: runs row_first[y] .. row_first[y + 1]
  std::vector<int32_t>& parent = s->parent;
  rx0.clear();
  rx1.clear();
  ry.clear();
  row_first.assign(1, 0);
  parent.clear();
  for (int32_t y = 0; y < g->h; ++y) {
    for (int32_t x = g->NextInk(y, 0); x < g->w; x = g->NextInk(y, x)) {
      const int32_t end = g->NextPaper(y, x);
      rx0.push_back(x);
      rx1.push_back(end - 1);
      ry.push_back(y);
      parent.push_back(static_cast<int32_t>(parent.size()));
      x = end;
    }
    row_first.push_back(static_cast<int32_t>(rx0.size()));
    if (y == 0) continue;
    int32_t i = row_first[y - 1], j = row_first[y];
    const int32_t i_end = row_first[y], j_end = row_first[y + 1];
    while (i < i_end && j < j_end) {
      if (rx0[i] <= rx1[j] + 1 && rx0[j] <= rx1[i] + 1) {
        const int32_t a = Find(&parent, i), b = Find(&parent, j);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
      if (rx1[i] < rx1[j]) {
        ++i;
      } else {
        ++j;
      }
    }
  }
  const int32_t runs = static_cast<int32_t>(rx0.size());
  // Components numbered in the order of their first pixel.
  std::vector<int32_t>& comp = s->comp_of_run;
  comp.assign(static_cast<size_t>(runs), -1);
  std::vector<int32_t>& area = s->area;
  area.clear();
  const Extent kEmpty{g->w, g->h, -1, -1};
  std::vector<Extent>& extent = s->extent;
  extent.clear();
  for (int32_t r = 0; r < runs; ++r) {
    const int32_t root = Find(&parent, r);
    if (comp[root] < 0) {
      comp[root] = static_cast<int32_t>(area.size());
      area.push_back(0);
      extent.push_back(kEmpty);
    }
    const int32_t c = comp[root];
    comp[r] = c;
    area[c] += rx1[r] - rx0[r] + 1;
    extent[c].Add(Extent{rx0[r], ry[r], rx1[r], ry[r]});
  }
  const int32_t count = static_cast<int32_t>(area.size());
  // A real dot is at least a stroke wide both ways; a speck is at most half
  // of that.  A blot of 2 x 2 is a speck at any stroke width beside print of
  // about 32 pixels or more: a glyph whose ink spans 24 pixels, or a page
  // whose components of more than 4 pixels span 16 pixels at the median.
  // In smaller print it may be a full stop.
  std::vector<int32_t>& sides = s->sides;
  sides.clear();
  Extent ink = kEmpty;
  for (int32_t c = 0; c < count; ++c) {
    if (area[c] > 4) sides.push_back(extent[c].Side());
    ink.Add(extent[c]);
  }
  bool large_print;
  if (keep_without_large) {
    large_print = ink.Side() >= 24;
  } else {
    std::nth_element(sides.begin(), sides.begin() + static_cast<ptrdiff_t>(sides.size() / 2), sides.end());
    large_print = !sides.empty() && sides[sides.size() / 2] >= 16;
  }
  // Two blots of dust run together hold up to 8 pixels; in large print
  // (the components of more than 8 pixels spanning 40 or more) no part of a
  // stroke is that small.
  Extent writing = kEmpty;
  for (int32_t c = 0; c < count; ++c) {
    if (area[c] > 8) writing.Add(extent[c]);
  }
  const bool run_together = options.blots_run_together && keep_without_large && writing.x1 >= 0 && writing.Side() >= 40;
  const int32_t speck_area = std::max({large_print ? 4 : 1, w * w / 2, run_together ? 8 : 0});
  bool any_large = false;
  for (int32_t c = 0; c < count; ++c) any_large = any_large || area[c] > speck_area;
  if (!any_large && keep_without_large) return;

  // The body: the box of the components larger than a speck.  In a glyph,
  // small components within it stay (a thin stroke's tip can come apart from
  // it): what moves the box is a speck outside it.
  Extent body = kEmpty;
  if (keep_without_large) {
    for (int32_t c = 0; c < count; ++c) {
      if (area[c] > speck_area) body.Add(extent[c]);
    }
  }
  // A glyph's reach by its stroke width (reach 0) is at most an eighth of
  // its body's side: the "stroke width" of a filled shape (a black circle,
  // a square) is the shape's own.
  if (reach == 0) reach = keep_without_large ? std::max(2, std::min(w, body.Side() / 8)) : std::max(2, w);
  // A glyph whose small components outside the body hold no blot of dust
  // (a lone pixel or a solid 2 x 2 square) has no specks: its small
  // components are the pieces of strokes that blur or a threshold broke,
  // and they all stay.  A blot stands alone when the ink within two pixels
  // of its box is its own (any ink in a box of 2 x 2 touches the blot).
  bool dusty = false;
  if (keep_without_large) {
    for (int32_t c = 0; c < count && !dusty; ++c) {
      const Extent& e = extent[c];
      if (area[c] > speck_area || e.Overlaps(body)) continue;
      if (e.x1 - e.x0 + 1 > 2 || e.y1 - e.y0 + 1 > 2) continue;
      dusty = g->Count(std::max(0, e.x0 - 2), std::max(0, e.y0 - 2), std::min(g->w - 1, e.x1 + 2),
                       std::min(g->h - 1, e.y1 + 2)) == area[c];
    }
    if (!dusty && !report->noise_found) return;
  }
  // In a glyph that holds dust or had noise taken out, a blot (a small
  // component within a 2 x 2 square) out of reach of the larger components
  // goes wherever it lies, inside the body's box too and beside other
  // blots out of line with it: dust falls in clusters, and a stroke's own
  // dots are larger than a blot in print of this size (speck_area).
  const bool blots_go = keep_without_large && (dusty || report->noise_found);
  auto blot = [&](int32_t c) {
    return blots_go && area[c] <= speck_area && extent[c].x1 - extent[c].x0 < 2 && extent[c].y1 - extent[c].y0 < 2;
  };
  // Two small components gather when neither is a blot, or when they lie in
  // line (rows or columns in common): the pieces of a broken thin stroke.
  auto gather = [&](int32_t a, int32_t b) {
    const Extent& p = extent[a];
    const Extent& q = extent[b];
    return (!blot(a) && !blot(b)) || (p.y0 <= q.y1 && q.y0 <= p.y1) || (p.x0 <= q.x1 && q.x0 <= p.x1);
  };

  // Attached: a small component with a pixel in the body's box or within
  // reach of a larger component (the larger ones spread by reach both ways).
  std::vector<uint8_t> attached(static_cast<size_t>(count), 0);
  Plane& near = s->other;
  Plane& across = s->mark;
  near.Reset(g->w, g->h);
  across.Reset(g->w, g->h);
  for (int32_t r = 0; r < runs; ++r) {
    if (area[comp[r]] > speck_area) across.Span(ry[r], rx0[r], rx1[r], true);
  }
  for (int32_t y = 0; y < g->h; ++y) {
    Word* o = near.Row(y);
    const Word* a = across.Row(y);
    for (int32_t k = 0; k < g->words; ++k) {
      Word v = a[k];
      for (int32_t d = 1; d <= reach; ++d) v |= Fetch(a, g->words, k, d) | Fetch(a, g->words, k, -d);
      o[k] = v;
    }
  }
  for (int32_t y = 0; y < g->h; ++y) {
    Word* o = across.Row(y);
    for (int32_t k = 0; k < g->words; ++k) {
      Word v = 0;
      for (int32_t yy = std::max(0, y - reach); yy <= std::min(g->h - 1, y + reach); ++yy) v |= near.Row(yy)[k];
      o[k] = v;
    }
  }
  for (int32_t r = 0; r < runs; ++r) {
    const int32_t c = comp[r];
    if (area[c] > speck_area || attached[c]) continue;
    const Extent run{rx0[r], ry[r], rx1[r], ry[r]};
    if ((run.Overlaps(body) && !blot(c)) || across.Count(rx0[r], ry[r], rx1[r], ry[r]) != 0) attached[c] = 1;
  }
  // The small components within reach of each other: the pixels of the
  // other small components in the window of each run of one not attached.
  const size_t n = static_cast<size_t>(g->w) * g->h;
  if (s->label_size < n) {
    s->label.reset(new int32_t[n]);
    s->label_size = n;
  }
  int32_t* label = s->label.get();  // set at the pixels of small components only
  for (int32_t r = 0; r < runs; ++r) {
    if (area[comp[r]] > speck_area) continue;
    std::fill(label + static_cast<size_t>(ry[r]) * g->w + rx0[r], label + static_cast<size_t>(ry[r]) * g->w + rx1[r] + 1,
              comp[r]);
  }
  std::vector<int32_t> group(static_cast<size_t>(count));
  std::iota(group.begin(), group.end(), 0);
  for (int32_t r = 0; r < runs; ++r) {
    const int32_t c = comp[r];
    if (area[c] > speck_area || attached[c]) continue;
    const int32_t x0 = std::max(0, rx0[r] - reach), x1 = std::min(g->w - 1, rx1[r] + reach);
    for (int32_t y = std::max(0, ry[r] - reach); y <= std::min(g->h - 1, ry[r] + reach); ++y) {
      for (int32_t x = g->NextInk(y, x0); x <= x1; x = g->NextInk(y, x + 1)) {
        const int32_t l = label[static_cast<size_t>(y) * g->w + x];
        if (l == c || !gather(c, l)) continue;
        const int32_t a = Find(&group, c), b = Find(&group, l);
        if (a != b) group[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  std::vector<int64_t> group_area(static_cast<size_t>(count), 0);
  std::vector<uint8_t> group_attached(static_cast<size_t>(count), 0);
  for (int32_t c = 0; c < count; ++c) {
    if (area[c] > speck_area) continue;
    const int32_t r = Find(&group, c);
    group_area[r] += area[c];
    group_attached[r] = static_cast<uint8_t>(group_attached[r] | attached[c]);
  }
  std::vector<uint8_t> drop(static_cast<size_t>(count), 0);
  for (int32_t c = 0; c < count; ++c) {
    if (area[c] > speck_area) continue;
    const int32_t r = Find(&group, c);
    if (group_attached[r] || group_area[r] > speck_area) continue;
    drop[c] = 1;
    ++report->specks;
    report->speck_pixels += area[c];
  }
  for (int32_t r = 0; r < runs; ++r) {
    if (drop[comp[r]]) g->Span(ry[r], rx0[r], rx1[r], false);
  }
}

// The steps over one plane.  page: specks may go even when nothing larger
// stands beside them.
void CleanPlane(Plane* g, const CleanOptions& options, bool page, Scratch* s, CleanReport* report) {
  int64_t isolated = 0, background = 0;
  CountSalt(*g, &isolated, &background);
  report->isolated_density = background ? static_cast<double>(isolated) / static_cast<double>(background) : 0.0;
  if (options.remove_noise && isolated >= kMinIsolated &&
      report->isolated_density > options.noise_density) {
    report->noise_found = true;
    report->noise_pixels = RemoveNoise(g, &s->other);
  }
  int32_t w = StrokeWidth(*g, s);
  report->stroke_width = w;
  if (w == 0) return;

  // In strokes thinner than four pixels a pinhole is never walled in, while
  // the gaps where such strokes meet are: only thicker strokes are mended,
  // and only by holes of a sixteenth of a stroke's square (the counters that
  // heavy print closes up stay open).
  if (options.fill_pinholes && w >= 4) report->pinhole_pixels = FillPinholes(g, w * w / 16, w, s);
  // On a page of print with strokes of one pixel a speck cannot be told from
  // the print's own dots: such a page keeps them.  (A glyph keeps whatever
  // lies within its body's box.)
  if (options.drop_specks && (w >= 2 || !page)) DropSpecks(g, w, std::max(0, options.reach), !page, options, s, report);
}

// A thread keeps its working memory for the next box unless the box was
// larger than a megapixel (a page: its labels alone are 4 bytes a pixel).
constexpr size_t kKeptPixels = size_t{1} << 20;

Scratch& ThreadScratch() {
  thread_local Scratch kept;
  return kept;
}

bool CleanRegion(InkBitmap* image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                 const CleanOptions& options, bool page, CleanReport* report) {
  CleanReport local;
  if (report == nullptr) report = &local;
  *report = CleanReport();
  if (!Valid(image) || top < 0 || left < 0 || top > bottom || left > right ||
      bottom > image->height || right > image->width) {
    return false;
  }
  if (bottom - top < options.min_side || right - left < options.min_side) return true;
  Scratch& kept = ThreadScratch();
  bool ok = true;
  try {
    Plane& g = kept.ink;
    g.Reset(right - left, bottom - top);
    Load(*image, top, left, &g);
    CleanPlane(&g, options, page, &kept, report);
    if (report->noise_pixels != 0 || report->pinhole_pixels != 0 || report->specks != 0) {
      Store(g, top, left, image);
    }
  } catch (const std::bad_alloc&) {
    *report = CleanReport();
    ok = false;
  }
  if (static_cast<size_t>(right - left) * static_cast<size_t>(bottom - top) > kKeptPixels) kept = Scratch();
  return ok;
}

}  // namespace

bool CleanGlyphBitmap(InkBitmap* glyph, const CleanOptions& options, CleanReport* report) {
  if (!Valid(glyph)) return false;
  return CleanRegion(glyph, 0, glyph->height, 0, glyph->width, options, false, report);
}

bool CleanGlyphBox(InkBitmap* image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                   const CleanOptions& options, CleanReport* report) {
  return CleanRegion(image, top, bottom, left, right, options, false, report);
}

int32_t SmoothGlyphBox(InkBitmap* image, int32_t top, int32_t bottom, int32_t left, int32_t right) {
  if (!Valid(image) || top < 0 || left < 0 || top > bottom || left > right || bottom > image->height ||
      right > image->width) {
    return -1;
  }
  if (top == bottom || left == right) return 0;
  Scratch& kept = ThreadScratch();
  int32_t changed = -1;
  try {
    Plane& g = kept.ink;
    g.Reset(right - left, bottom - top);
    Load(*image, top, left, &g);
    changed = SmoothEdges(&g, &kept.other);
    if (changed != 0) Store(g, top, left, image);
  } catch (const std::bad_alloc&) {
    changed = -1;
  }
  if (static_cast<size_t>(right - left) * static_cast<size_t>(bottom - top) > kKeptPixels) kept = Scratch();
  return changed;
}

bool CleanPageBitmap(InkBitmap* page, const CleanOptions& options, CleanReport* report) {
  if (!Valid(page)) return false;
  return CleanRegion(page, 0, page->height, 0, page->width, options, true, report);
}

}  // namespace zishi_clean
