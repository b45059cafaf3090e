// Deliberately plain, slow re-implementations of the image and feature stages,
// pixel by pixel and step by step as the rules read, sharing no code or table
// with the library.  The tests hold the fast stages to them on many random
// glyphs.
#ifndef ZISHI_TESTS_IMAGE_PLAIN_REFERENCE_H
#define ZISHI_TESTS_IMAGE_PLAIN_REFERENCE_H

#include <cstdint>
#include <vector>

#include "image/glyph_fixture.h"

namespace zishi_test {
namespace plain {

// Value of a position: ink inside the box, background anywhere else.
inline int At(const TestBitmap& b, const GlyphBox& box, int y, int x) {
  // The box test runs before the bitmap is read, so a neighbour such as i - 2 on the box's top row
  // gives 0 without a call to Get, and ink lying outside the box never counts.
  if (y < box.top || y > box.bottom || x < box.left || x > box.right) return 0;
  return b.Get(y, x) ? 1 : 0;
}

// Both ends are inclusive, and the bitmap is read directly rather than through At, so the caller
// must keep x, top and bottom inside it.
inline bool ColumnHasInk(const TestBitmap& b, int x, int top, int bottom) {
  for (int y = top; y <= bottom; ++y) {
    if (b.Get(y, x)) return true;
  }
  return false;
}

inline bool RowHasInk(const TestBitmap& b, int y, int left, int right) {
  for (int x = left; x <= right; ++x) {
    if (b.Get(y, x)) return true;
  }
  return false;
}

// The trimming walk, edge by edge, then the aspect class.
inline int Trim(const TestBitmap& b, const GlyphBox& in, GlyphBox* out) {
  GlyphBox o = in;
  *out = o;
  // A box one column or one row wide is refused before its ink is looked at, and out already holds
  // the untrimmed input box.
  if (o.right == o.left || o.bottom == o.top) return -1;
  // Each edge stops at the opposite one, so the box never turns inside out. In a blank box the
  // left edge walks all the way to the right and the top all the way to the bottom, which leaves
  // the bottom-right pixel.
  if (o.left < o.right) {
    while (!ColumnHasInk(b, o.left, o.top, o.bottom)) {
      o.left += 1;
      if (!(o.left < o.right)) break;
    }
  }
  if (o.right > o.left) {
    while (!ColumnHasInk(b, o.right, o.top, o.bottom)) {
      o.right -= 1;
      if (!(o.right > o.left)) break;
    }
  }
  if (o.top < o.bottom) {
    while (!RowHasInk(b, o.top, o.left, o.right)) {
      o.top += 1;
      if (!(o.top < o.bottom)) break;
    }
  }
  if (o.bottom > o.top) {
    while (!RowHasInk(b, o.bottom, o.left, o.right)) {
      o.bottom -= 1;
      if (!(o.bottom > o.top)) break;
    }
  }
  *out = o;
  // w and h are one less than the pixel counts. A box trimmed to a single pixel has w = h = 0, and
  // 1 > 0 makes it class 1; so does a blank box, which the caller has to catch by counting ink.
  long long w = o.right - o.left;
  long long h = o.bottom - o.top;
  if (w + 1 > 3 * h) return 1;
  if (4 * w + 4 < h + 1) return 2;
  return 0;
}

// One smoothing pass in scan order, in place.
inline void Smooth(TestBitmap* bm, const GlyphBox& box) {
  // Changes go straight into the bitmap, so a pixel sees the new values above it and to its left
  // but the old ones to its right and below. Another scan order would give other results.
  for (int i = box.top; i <= box.bottom; ++i) {
    for (int j = box.left; j <= box.right; ++j) {
      const TestBitmap& b = *bm;
      int P = At(b, box, i, j);
      int N = At(b, box, i - 1, j), S = At(b, box, i + 1, j);
      int E = At(b, box, i, j + 1), W = At(b, box, i, j - 1);
      int NE = At(b, box, i - 1, j + 1), NW = At(b, box, i - 1, j - 1);
      int SE = At(b, box, i + 1, j + 1), SW = At(b, box, i + 1, j - 1);
      int Q = N + S + E + W + NE + NW + SE + SW;
      if (P == 1) {
        if (Q != 3 && Q != 4) continue;
        bool clear = false;
        // Each clearing pattern fixes seven neighbours and leaves free the one on the open side,
        // hence Q of 3 or 4. The pixel two steps out on that side must be background: a two-pixel
        // spur loses its base, while a longer one keeps it.
        if (!NW && !W && !E && !NE && SW && S && SE) {
          clear = At(b, box, i - 2, j) == 0;
        } else if (!NW && !N && !S && !SW && NE && E && SE) {
          clear = At(b, box, i, j - 2) == 0;
        } else if (!W && !E && !SW && !SE && NW && N && NE) {
          clear = At(b, box, i + 2, j) == 0;
        } else if (!N && !NE && !S && !SE && NW && W && SW) {
          clear = At(b, box, i, j + 2) == 0;
        }
        if (clear) bm->Set(i, j, false);
        continue;
      }
      bool set = false;
      // With Q = 5 just the five listed neighbours are ink; with Q = 6 one pixel of the opposite
      // side is ink too.
      bool notch = (Q == 5 || Q == 6) &&
                   ((NW && N && NE && W && E) ||    // south row off
                    (SW && S && SE && W && E) ||    // north row off
                    (NE && E && SE && N && S) ||    // west column off
                    (NW && W && SW && N && S));     // east column off
      if (notch) {
        set = true;
      } else if (W && E && SW && SE && (Q == 4 || (Q == 5 && !N))) {
        set = At(b, box, i + 2, j) == 1;
      } else if (N && S && NE && SE && (Q == 4 || (Q == 5 && !W))) {
        set = At(b, box, i, j + 2) == 1;
      } else if (Q == 7) {
        // With seven neighbours ink, a gap at a corner is always filled. A gap on a side is filled
        // unless both far pixels diagonally beyond it are ink, which is how a two-pixel hole stays
        // open.
        if (!NW || !NE || !SW || !SE) {
          set = true;
        } else if (!N) {
          set = !(At(b, box, i - 2, j - 1) && At(b, box, i - 2, j + 1));
        } else if (!W) {
          set = !(At(b, box, i - 1, j - 2) && At(b, box, i + 1, j - 2));
        } else if (!E) {
          set = !(At(b, box, i - 1, j + 2) && At(b, box, i + 1, j + 2));
        } else {
          set = !(At(b, box, i + 2, j - 1) && At(b, box, i + 2, j + 1));
        }
      }
      if (set) bm->Set(i, j, true);
    }
  }
}

// The integer line walk.
inline void MapRange(int* map, int i0, int i1, int s0, int s1) {
  int dn = i1 - i0, ds = s1 - s0;
  // This write comes before any range check, so map[i0] is set even when i0 > i1, and i0 must be a
  // valid index.
  map[i0] = s0;
  if (ds <= dn) {
    if (i0 < i1) {
      // Walks the output and moves the source on when e reaches 0. For 0..23 from 0..11, e runs
      // -1, 21, -3, 19, so the entries are 0, 0, 1, 1, 2 and so on. With s1 = s0 - 1, e starts
      // negative and only falls, so s0 is held throughout.
      int e = 2 * ds - dn, s = s0;
      for (int k = i0 + 1; k <= i1; ++k) {
        if (e >= 0) {
          s = s + 1;
          e = e + 2 * (ds - dn);
        } else {
          e = e + 2 * ds;
        }
        map[k] = s;
      }
    }
  } else if (s0 < s1) {
    // Walks the source instead, and later columns overwrite earlier ones in the same entry. For
    // 24..47 from 0..47, e runs -1, 45, -3, so entry 24 ends on 1 and entry 25 on 3. If the output
    // range is empty, e stays negative and map[i0] ends on s1.
    int e = 2 * dn - ds, k = i0;
    for (int s = s0 + 1; s <= s1; ++s) {
      if (e >= 0) {
        k = k + 1;
        e = e + 2 * (dn - ds);
      } else {
        e = e + 2 * dn;
      }
      map[k] = s;
    }
  }
}

// Trim, smooth, centroid and resampling into a 48 x 48 pixel array (one byte
// a pixel).  Returns the result of the normalisation.
inline int Normalise(TestBitmap* bm, const GlyphBox& initial, std::vector<uint8_t>* grid) {
  // Blanking the grid first means that both -1 returns, and any cell outside the placed area,
  // leave background.
  grid->assign(48 * 48, 0);
  GlyphBox box;
  int aspect = Trim(*bm, initial, &box);
  if (aspect == -1) return -1;
  // The box is not trimmed again after smoothing, so its outer rows or columns may now be empty.
  Smooth(bm, box);
  unsigned long long n = 0, sx = 0, sy = 0;
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = box.left; x <= box.right; ++x) {
      if (bm->Get(y, x)) {
        ++n;
        sx += static_cast<unsigned>(x);
        sy += static_cast<unsigned>(y);
      }
    }
  }
  // Catches blank boxes, which Trim reports as class 1, before the divisions by n.
  if (n == 0) return -1;
  int cx = static_cast<int>(sx / n), cy = static_cast<int>(sy / n);
  int cmap[48], rmap[48];
  int x0 = 0, x1 = 47, y0 = 0, y1 = 47;
  if (aspect == 0) {
    // The halves either side of the centroid are stretched separately to 24 entries each. If cx is
    // box.right, the right half starts at box.right + 1, which At reads as background.
    MapRange(cmap, 0, 23, box.left, cx);
    MapRange(rmap, 0, 23, box.top, cy);
    MapRange(cmap, 24, 47, cx + 1, box.right);
    MapRange(rmap, 24, 47, cy + 1, box.bottom);
  } else {
    int lx = cx - box.left + 1, rx = box.right - cx, ty = cy - box.top + 1, by = box.bottom - cy;
    // One scale serves both axes, so the proportions survive. lx is at least 1 because cx is never
    // left of the box, so M cannot be 0.
    int M = std::max(std::max(lx, rx), std::max(ty, by));
    float f = static_cast<float>(24.0 / M);
    // The product is rounded to float and then truncated, so an extent equal to M need not reach
    // 24: for 74 x 10, lx = M = 37 gives 23, and x0 is 1. Rearranging this arithmetic would move
    // edges.
    float plx = static_cast<float>(lx) * f, pty = static_cast<float>(ty) * f;
    float prx = static_cast<float>(rx) * f, pby = static_cast<float>(by) * f;
    x0 = 24 - static_cast<int>(plx);
    y0 = 24 - static_cast<int>(pty);
    x1 = 23 + static_cast<int>(prx);
    y1 = 23 + static_cast<int>(pby);
    // The low halves must be mapped first. When plx is below 1, x0 is 24 and this call still
    // writes cmap[24], which the high half then overwrites if it has any entries.
    MapRange(cmap, x0, 23, box.left, cx);
    MapRange(rmap, y0, 23, box.top, cy);
    MapRange(cmap, 24, x1, cx + 1, box.right);
    MapRange(rmap, 24, y1, cy + 1, box.bottom);
  }
  // Map entries outside these ranges may never have been assigned, so the loops must not go beyond
  // them.
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) (*grid)[48 * y + x] = static_cast<uint8_t>(At(*bm, box, rmap[y], cmap[x]));
  }
  return aspect;
}

// The contour features: planes from the ring walk, 2 x 2 pooling, weighted
// windows with one float addition per product, the clip at 255.
inline std::vector<float> Features(const std::vector<uint8_t>& glyph) {
  // Indexed by the ring position where an ink run ends, less one, then by the clockwise distance
  // to the start of the next run, then by plane.
  static const int kTable[8][8][4] = {
      {{0, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 2, 0}, {0, 0, 2, 0}, {0, 1, 2, 0}, {0, 1, 1, 0}, {0, 0, 0, 0}},
      {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 2, 0}, {0, 1, 2, 0}, {0, 2, 2, 0}, {0, 2, 1, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}},
      {{1, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 2, 1, 0}, {0, 2, 0, 0}, {0, 2, 0, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}},
      {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 2, 0, 0}, {0, 2, 0, 1}, {0, 2, 0, 2}, {0, 1, 0, 2}, {0, 0, 0, 2}, {0, 0, 0, 0}},
      {{0, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 2}, {0, 0, 0, 2}, {1, 0, 0, 2}, {1, 0, 0, 1}, {0, 0, 0, 0}},
      {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 2}, {1, 0, 0, 2}, {2, 0, 0, 2}, {2, 0, 0, 1}, {2, 0, 0, 0}, {0, 0, 0, 0}},
      {{1, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 0, 1}, {2, 0, 0, 0}, {2, 0, 1, 0}, {1, 0, 1, 0}, {0, 0, 0, 0}},
      {{1, 1, 1, 1}, {0, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 1, 0}, {2, 0, 2, 0}, {1, 0, 2, 0}, {0, 0, 2, 0}, {0, 0, 0, 0}},
  };
  static const int kShift[5][5] = {
      {1, 1, 1, 1, 1}, {1, 2, 2, 2, 1}, {1, 2, 3, 2, 1}, {1, 2, 2, 2, 1}, {1, 1, 1, 1, 1}};
  auto ink = [&](int y, int x) { return y >= 0 && y < 48 && x >= 0 && x < 48 && glyph[48 * y + x] != 0; };
  std::vector<int> planes(4 * 2304, 0);
  // Positions 1 to 8 run clockwise from north; entry 0 is unused.
  const int dy[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
  const int dx[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      if (!ink(y, x)) continue;
      int r[10];
      for (int k = 1; k <= 8; ++k) r[k] = ink(y + dy[k], x + dx[k]) ? 1 : 0;
      // The ring is closed at both ends so that r[k - 1] and r[k + 1] need no wrapping.
      r[0] = r[8];
      r[9] = r[1];
      // g is the end of a run whose following gap is still open, 0 if none; f is the start of the
      // first run. With ink only at 3 and 7, k = 7 adds kTable[2][4], and the gap from 7 round to
      // 3 adds kTable[6][4] after the loop. A ring all ink or all background adds nothing.
      int g = 0, f = 0;
      for (int k = 1; k <= 8; ++k) {
        if (!r[k]) continue;
        if (!r[k - 1]) {
          if (g != 0) {
            for (int p = 0; p < 4; ++p) planes[2304 * p + 48 * y + x] += kTable[g - 1][((k - g) % 8 + 8) % 8][p];
            g = 0;
          } else {
            f = k;
          }
        }
        if (!r[k + 1]) g = k;
      }
      if (g != 0) {
        for (int p = 0; p < 4; ++p) planes[2304 * p + 48 * y + x] += kTable[g - 1][((f - g) % 8 + 8) % 8][p];
      }
    }
  }
  std::vector<float> features(256, 0.0f);
  for (int p = 0; p < 4; ++p) {
    int pooled[24][24];
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) {
        const int* plane = &planes[2304 * p];
        pooled[y][x] = plane[48 * (2 * y) + 2 * x] + plane[48 * (2 * y) + 2 * x + 1] +
                       plane[48 * (2 * y + 1) + 2 * x] + plane[48 * (2 * y + 1) + 2 * x + 1];
      }
    }
    for (int by = 0; by < 8; ++by) {
      for (int bx = 0; bx < 8; ++bx) {
        // Windows are five cells wide at a step of three, so neighbours share two rows or columns.
        // The first starts at -1 and the last ends at 24, and cells off the grid are skipped.
        for (int yy = 3 * by - 1; yy <= 3 * by + 3; ++yy) {
          for (int xx = 3 * bx - 1; xx <= 3 * bx + 3; ++xx) {
            if (yy < 0 || yy > 23 || xx < 0 || xx > 23) continue;
            features[64 * p + 8 * by + bx] +=
                static_cast<float>(pooled[yy][xx] << kShift[yy - 3 * by + 1][xx - 3 * bx + 1]);
          }
        }
      }
    }
  }
  for (float& v : features) {
    if (v > 255.0f) v = 255.0f;
  }
  return features;
}

}  // namespace plain
}  // namespace zishi_test

#endif  // ZISHI_TESTS_IMAGE_PLAIN_REFERENCE_H
