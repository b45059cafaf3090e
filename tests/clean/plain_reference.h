// The cleaning as first written, over an unpacked copy of the box (one byte a
// pixel): the plain reference the packed cleaning is held against, to the bit
// and to the report.  Kept as it was; only the entry point is named apart.
#ifndef ZISHI_TESTS_CLEAN_PLAIN_REFERENCE_H
#define ZISHI_TESTS_CLEAN_PLAIN_REFERENCE_H

#include <algorithm>
#include <cstddef>
#include <new>
#include <numeric>
#include <vector>

#include "clean/clean.h"

namespace zishi_clean {
namespace plain {


// One byte per pixel, 1 = ink; outside the grid counts as background.
struct Grid {
  int32_t w = 0;
  int32_t h = 0;
  std::vector<uint8_t> px;
  uint8_t At(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return px[static_cast<size_t>(y) * w + x];
  }
};

// A pixel position; searches carry positions rather than indices, which
// would cost a division each to take apart.
struct Pt {
  int32_t x, y;
  bool operator==(const Pt& o) const { return x == o.x && y == o.y; }
};

inline bool Valid(const InkBitmap* b) {
  return b != nullptr && b->width >= 0 && b->height >= 0 &&
         (b->width == 0 || b->height == 0 ||
          (b->bits != nullptr && b->stride >= (b->width + 7) / 8));
}

inline void Unpack(const InkBitmap& b, int32_t top, int32_t bottom, int32_t left, int32_t right, Grid* g) {
  g->w = right - left;
  g->h = bottom - top;
  g->px.assign(static_cast<size_t>(g->w) * g->h, 0);
  for (int32_t y = 0; y < g->h; ++y) {
    const uint8_t* row = b.bits + static_cast<size_t>(top + y) * b.stride;
    for (int32_t x = 0; x < g->w; ++x) {
      int32_t bx = left + x;
      g->px[static_cast<size_t>(y) * g->w + x] = (row[bx >> 3] >> (7 - (bx & 7))) & 1;
    }
  }
}

inline void Pack(const Grid& g, int32_t top, int32_t left, InkBitmap* b) {
  for (int32_t y = 0; y < g.h; ++y) {
    uint8_t* row = b->bits + static_cast<size_t>(top + y) * b->stride;
    for (int32_t x = 0; x < g.w; ++x) {
      int32_t bx = left + x;
      uint8_t mask = static_cast<uint8_t>(0x80u >> (bx & 7));
      if (g.px[static_cast<size_t>(y) * g.w + x]) {
        row[bx >> 3] = static_cast<uint8_t>(row[bx >> 3] | mask);
      } else {
        row[bx >> 3] = static_cast<uint8_t>(row[bx >> 3] & ~mask);
      }
    }
  }
}

inline int InkNeighbours(const Grid& g, int32_t x, int32_t y) {
  if (x > 0 && y > 0 && x < g.w - 1 && y < g.h - 1) {
    const uint8_t* up = &g.px[static_cast<size_t>(y - 1) * g.w + x];
    const uint8_t* mid = up + g.w;
    const uint8_t* down = mid + g.w;
    return up[-1] + up[0] + up[1] + mid[-1] + mid[1] + down[-1] + down[0] + down[1];
  }
  return g.At(x - 1, y - 1) + g.At(x, y - 1) + g.At(x + 1, y - 1) + g.At(x - 1, y) +
         g.At(x + 1, y) + g.At(x - 1, y + 1) + g.At(x, y + 1) + g.At(x + 1, y + 1);
}

// Salt in the open: ink pixels with no other ink within two pixels, and the
// background pixels.  The loose pixels on the edges of blurred, noisy or
// eroded strokes lie close to other ink and are not counted.
inline void CountSalt(const Grid& g, int64_t* salt, int64_t* background) {
  *salt = 0;
  *background = 0;
  for (int32_t y = 0; y < g.h; ++y) {
    for (int32_t x = 0; x < g.w; ++x) {
      if (!g.px[static_cast<size_t>(y) * g.w + x]) {
        ++*background;
        continue;
      }
      if (InkNeighbours(g, x, y) != 0) continue;
      int n = 0;
      for (int32_t dy = -2; dy <= 2; ++dy)
        for (int32_t dx = -2; dx <= 2; ++dx) n += g.At(x + dx, y + dy);
      *salt += n == 1;
    }
  }
}

// One pass of a rank filter: ink with at most ink_max ink neighbours becomes
// background, background with at least ink_min ink neighbours becomes ink.
inline int32_t RankPass(Grid* g, int ink_max, int ink_min) {
  Grid src = *g;
  int32_t changed = 0;
  for (int32_t y = 0; y < g->h; ++y) {
    for (int32_t x = 0; x < g->w; ++x) {
      uint8_t& p = g->px[static_cast<size_t>(y) * g->w + x];
      int k = InkNeighbours(src, x, y);
      if (p && k <= ink_max) {
        p = 0;
        ++changed;
      } else if (!p && k >= ink_min) {
        p = 1;
        ++changed;
      }
    }
  }
  return changed;
}

// Salt and pepper: a hit-or-miss filter takes out every isolated pixel (ink
// with no ink neighbour, background walled in by ink on all eight sides).
// The pairs and triples that are left stand apart as specks.  A stronger
// majority filter would also eat the loose edge pixels of thin strokes,
// which the library's own smoothing handles better.
inline int32_t RemoveNoise(Grid* g) { return RankPass(g, 0, 8); }

// Median over the ink pixels of the shorter of the horizontal and vertical
// ink runs through the pixel: the width of the strokes, since a stroke's
// length runs along one direction only.
inline int32_t StrokeWidth(const Grid& g) {
  size_t n = g.px.size();
  std::vector<int32_t> hrun(n, 0);
  for (int32_t y = 0; y < g.h; ++y) {
    int32_t x = 0;
    while (x < g.w) {
      if (!g.px[static_cast<size_t>(y) * g.w + x]) {
        ++x;
        continue;
      }
      int32_t end = x;
      while (end < g.w && g.px[static_cast<size_t>(y) * g.w + end]) ++end;
      for (int32_t k = x; k < end; ++k) hrun[static_cast<size_t>(y) * g.w + k] = end - x;
      x = end;
    }
  }
  std::vector<int64_t> histogram(static_cast<size_t>(std::max(g.w, g.h)) + 1, 0);
  int64_t ink = 0;
  for (int32_t x = 0; x < g.w; ++x) {
    int32_t y = 0;
    while (y < g.h) {
      if (!g.px[static_cast<size_t>(y) * g.w + x]) {
        ++y;
        continue;
      }
      int32_t end = y;
      while (end < g.h && g.px[static_cast<size_t>(end) * g.w + x]) ++end;
      for (int32_t k = y; k < end; ++k) {
        ++histogram[static_cast<size_t>(std::min(end - y, hrun[static_cast<size_t>(k) * g.w + x]))];
      }
      ink += end - y;
      y = end;
    }
  }
  if (ink == 0) return 0;
  int64_t half = (ink + 1) / 2, seen = 0;
  for (size_t r = 1; r < histogram.size(); ++r) {
    seen += histogram[r];
    if (seen >= half) return static_cast<int32_t>(r);
  }
  return 1;
}

constexpr double kPinholeSpan = 1.2;

// Fills the background components that touch no edge of the grid and have at
// most max_area pixels.  Background is taken 8-connected, so a gap that
// reaches the open background through a corner (where strokes cross thinly)
// is no hole: a pinhole is walled in on every side, within one stroke.
inline int32_t FillPinholes(Grid* g, int32_t max_area, int32_t stroke) {
  size_t n = g->px.size();
  // 0: not looked at, 1: part of a large or open region, 2: a small hole.
  // A search starts only where few neighbours are background, and gives up
  // as soon as its region is too large or reaches the edge or a region
  // already known to be so; what it saw is marked 1.
  std::vector<uint8_t> state(n, 0);
  std::vector<Pt> stack, members;
  std::vector<size_t> seen;
  int32_t filled = 0;
  for (size_t start = 0; start < n; ++start) {
    if (g->px[start] || state[start]) continue;
    // A pixel with max_area background neighbours or more lies in a region
    // larger than max_area (outside the grid counts as background).
    int32_t sx = static_cast<int32_t>(start % static_cast<size_t>(g->w));
    int32_t sy = static_cast<int32_t>(start / static_cast<size_t>(g->w));
    if (8 - InkNeighbours(*g, sx, sy) >= max_area) continue;
    bool open = false;
    members.clear();
    seen.assign(1, start);
    stack.assign(1, Pt{sx, sy});
    state[start] = 3;  // in this search
    while (!stack.empty() && !open) {
      Pt p = stack.back();
      stack.pop_back();
      members.push_back(p);
      int32_t x = p.x, y = p.y;
      if (x == 0 || y == 0 || x == g->w - 1 || y == g->h - 1 ||
          static_cast<int32_t>(members.size()) > max_area) {
        open = true;
        break;
      }
      for (int32_t dy = -1; dy <= 1 && !open; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          size_t i = static_cast<size_t>(y + dy) * g->w + (x + dx);
          if (g->px[i] || state[i] == 3) continue;
          if (state[i] != 0) {
            open = true;
            break;
          }
          state[i] = 3;
          seen.push_back(i);
          stack.push_back(Pt{x + dx, y + dy});
        }
      }
    }
    for (size_t q : seen) state[q] = open ? 1 : 2;
    if (open) continue;
    int64_t area = static_cast<int64_t>(members.size());
    // Walled in by solid ink: around the hole (its box widened by two
    // pixels) at least three quarters ink.  The small gaps that strokes leave
    // where they meet have background close beyond their thin walls.
    int32_t x0 = g->w, y0 = g->h, x1 = -1, y1 = -1;
    for (const Pt& p : members) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
    int64_t around = 0, ink = 0;
    for (int32_t y = std::max(0, y0 - 2); y <= std::min(g->h - 1, y1 + 2); ++y) {
      for (int32_t x = std::max(0, x0 - 2); x <= std::min(g->w - 1, x1 + 2); ++x) {
        size_t i = static_cast<size_t>(y) * g->w + x;
        if (!g->px[i] && state[i] == 2 && x >= x0 && x <= x1 && y >= y0 && y <= y1 &&
            std::find(members.begin(), members.end(), Pt{x, y}) != members.end()) {
          continue;
        }
        ++around;
        ink += g->px[i];
      }
    }
    if (4 * ink < 3 * around) continue;
    // Inside one stroke: across the hole's middle row or column, the ink
    // from background to background spans no more than kPinholeSpan stroke
    // widths.  A counter that thick print has narrowed lies between two
    // strokes, each a stroke wide.
    const int32_t mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    int32_t left = x0, right = x1, up = y0, down = y1;
    while (left > 0 && g->px[static_cast<size_t>(my) * g->w + left - 1]) --left;
    while (right < g->w - 1 && g->px[static_cast<size_t>(my) * g->w + right + 1]) ++right;
    while (up > 0 && g->px[static_cast<size_t>(up - 1) * g->w + mx]) --up;
    while (down < g->h - 1 && g->px[static_cast<size_t>(down + 1) * g->w + mx]) ++down;
    if (std::min(right - left + 1, down - up + 1) > kPinholeSpan * stroke) continue;
    for (const Pt& p : members) g->px[static_cast<size_t>(p.y) * g->w + p.x] = 1;
    filled += static_cast<int32_t>(area);
  }
  return filled;
}

inline int32_t Find(std::vector<int32_t>* parent, int32_t a) {
  while ((*parent)[a] != a) {
    (*parent)[a] = (*parent)[(*parent)[a]];
    a = (*parent)[a];
  }
  return a;
}

// Drops specks: 8-connected components of at most a speck's area (below) with no
// pixel of a larger component within reach (Chebyshev distance), gathered
// with the small components within reach of them, when the whole gathering
// still has at most speck_area pixels (so that the pieces of a broken thin
// stroke stay).  keep_without_large (a glyph): when no component is larger
// than a speck nothing is dropped, and specks within the body's box stay.
inline void DropSpecks(Grid* g, int32_t w, int32_t reach, bool keep_without_large, const CleanOptions& options,
                       CleanReport* report) {
  size_t n = g->px.size();
  std::vector<int32_t> label(n, -1);
  std::vector<Pt> order;        // ink pixels, component by component
  std::vector<int32_t> first;   // component c: order[first[c] .. first[c + 1])
  std::vector<Pt> stack;
  for (size_t start = 0; start < n; ++start) {
    if (!g->px[start] || label[start] >= 0) continue;
    int32_t c = static_cast<int32_t>(first.size());
    first.push_back(static_cast<int32_t>(order.size()));
    stack.assign(1, Pt{static_cast<int32_t>(start % static_cast<size_t>(g->w)),
                       static_cast<int32_t>(start / static_cast<size_t>(g->w))});
    label[start] = c;
    while (!stack.empty()) {
      Pt p = stack.back();
      stack.pop_back();
      order.push_back(p);
      int32_t x = p.x, y = p.y;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          int32_t qx = x + dx, qy = y + dy;
          if (qx < 0 || qy < 0 || qx >= g->w || qy >= g->h) continue;
          size_t i = static_cast<size_t>(qy) * g->w + qx;
          if (!g->px[i] || label[i] >= 0) continue;
          label[i] = c;
          stack.push_back(Pt{qx, qy});
        }
      }
    }
  }
  int32_t count = static_cast<int32_t>(first.size());
  first.push_back(static_cast<int32_t>(order.size()));
  auto area = [&](int32_t c) { return first[c + 1] - first[c]; };
  // A real dot is at least a stroke wide both ways; a speck is at most half
  // of that.  A blot of 2 x 2 is a speck at any stroke width beside print of
  // about 32 pixels or more: a glyph whose ink spans 24 pixels, or a page
  // whose components of more than 4 pixels span 16 pixels at the median.
  // In smaller print it may be a full stop.
  struct Extent {
    int32_t x0, y0, x1, y1;
    void Add(const Extent& o) {
      x0 = std::min(x0, o.x0);
      y0 = std::min(y0, o.y0);
      x1 = std::max(x1, o.x1);
      y1 = std::max(y1, o.y1);
    }
    int32_t Side() const { return std::max(x1 - x0, y1 - y0) + 1; }
  };
  const Extent kEmpty{g->w, g->h, -1, -1};
  std::vector<Extent> extent(count, kEmpty);
  std::vector<int32_t> sides;
  Extent ink = kEmpty;
  for (int32_t c = 0; c < count; ++c) {
    for (int32_t k = first[c]; k < first[c + 1]; ++k) {
      extent[c].Add(Extent{order[k].x, order[k].y, order[k].x, order[k].y});
    }
    if (area(c) > 4) sides.push_back(extent[c].Side());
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
    if (area(c) > 8) writing.Add(extent[c]);
  }
  const bool run_together = options.blots_run_together && keep_without_large && writing.x1 >= 0 && writing.Side() >= 40;
  const int32_t speck_area = std::max({large_print ? 4 : 1, w * w / 2, run_together ? 8 : 0});
  bool any_large = false;
  for (int32_t c = 0; c < count; ++c) any_large = any_large || area(c) > speck_area;
  if (!any_large && keep_without_large) return;

  // The body: the box of the components larger than a speck.  In a glyph,
  // small components within it stay (a thin stroke's tip can come apart from
  // it): what moves the box is a speck outside it.
  Extent body = kEmpty;
  if (keep_without_large) {
    for (int32_t c = 0; c < count; ++c) {
      if (area(c) > speck_area) body.Add(extent[c]);
    }
  }
  // A glyph's reach by its stroke width (reach 0) is at most an eighth of
  // its body's side: the "stroke width" of a filled shape (a black circle,
  // a square) is the shape's own.
  if (reach == 0) reach = keep_without_large ? std::max(2, std::min(w, body.Side() / 8)) : std::max(2, w);
  // A glyph whose small components outside the body hold no blot of dust
  // (a lone pixel or a solid 2 x 2 square) has no specks: its small
  // components are the pieces of strokes that blur or a threshold broke,
  // and they all stay.
  bool dusty = false;
  if (keep_without_large) {
    for (int32_t c = 0; c < count && !dusty; ++c) {
      const Extent& e = extent[c];
      if (area(c) > speck_area || (e.x1 >= body.x0 && e.x0 <= body.x1 && e.y1 >= body.y0 && e.y0 <= body.y1)) {
        continue;
      }
      const int32_t bw = e.x1 - e.x0 + 1, bh = e.y1 - e.y0 + 1;
      if (bw > 2 || bh > 2) continue;
      // A blot with no other ink within two pixels.
      dusty = true;
      for (int32_t qy = std::max(0, e.y0 - 2); qy <= std::min(g->h - 1, e.y1 + 2) && dusty; ++qy) {
        for (int32_t qx = std::max(0, e.x0 - 2); qx <= std::min(g->w - 1, e.x1 + 2); ++qx) {
          const int32_t l = label[static_cast<size_t>(qy) * g->w + qx];
          if (l >= 0 && l != c) {
            dusty = false;
            break;
          }
        }
      }
    }
    if (!dusty && !report->noise_found) return;
  }
  // With dust or noise in a glyph, a blot (within a 2 x 2 square) is not
  // kept by the body's box, nor by small components out of line with it.
  const bool blots_go = keep_without_large && (dusty || report->noise_found);
  auto blot = [&](int32_t c) {
    return blots_go && area(c) <= speck_area && extent[c].x1 - extent[c].x0 < 2 && extent[c].y1 - extent[c].y0 < 2;
  };
  auto gather = [&](int32_t a, int32_t b) {
    const Extent& p = extent[a];
    const Extent& q = extent[b];
    return (!blot(a) && !blot(b)) || (p.y0 <= q.y1 && q.y0 <= p.y1) || (p.x0 <= q.x1 && q.x0 <= p.x1);
  };
  std::vector<int32_t> parent(count);
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<uint8_t> attached(count, 0);
  for (int32_t c = 0; c < count; ++c) {
    if (area(c) > speck_area) continue;
    for (int32_t k = first[c]; k < first[c + 1] && !attached[c]; ++k) {
      int32_t x = order[k].x, y = order[k].y;
      if (!blot(c) && x >= body.x0 && x <= body.x1 && y >= body.y0 && y <= body.y1) {
        attached[c] = 1;
        break;
      }
      int32_t y0 = std::max(0, y - reach), y1 = std::min(g->h - 1, y + reach);
      int32_t x0 = std::max(0, x - reach), x1 = std::min(g->w - 1, x + reach);
      for (int32_t qy = y0; qy <= y1 && !attached[c]; ++qy) {
        for (int32_t qx = x0; qx <= x1; ++qx) {
          int32_t l = label[static_cast<size_t>(qy) * g->w + qx];
          if (l < 0 || l == c) continue;
          if (area(l) > speck_area) {
            attached[c] = 1;
            break;
          }
          if (!gather(c, l)) continue;
          int32_t a = Find(&parent, c), b = Find(&parent, l);
          if (a != b) parent[std::max(a, b)] = std::min(a, b);
        }
      }
    }
  }
  std::vector<int64_t> group_area(count, 0);
  std::vector<uint8_t> group_attached(count, 0);
  for (int32_t c = 0; c < count; ++c) {
    if (area(c) > speck_area) continue;
    int32_t r = Find(&parent, c);
    group_area[r] += area(c);
    group_attached[r] = static_cast<uint8_t>(group_attached[r] | attached[c]);
  }
  for (int32_t c = 0; c < count; ++c) {
    if (area(c) > speck_area) continue;
    int32_t r = Find(&parent, c);
    if (group_attached[r] || group_area[r] > speck_area) continue;
    for (int32_t k = first[c]; k < first[c + 1]; ++k) g->px[static_cast<size_t>(order[k].y) * g->w + order[k].x] = 0;
    ++report->specks;
    report->speck_pixels += area(c);
  }
}

// The steps over one grid.  page: specks may go even when nothing larger
// stands beside them.
inline void CleanGrid(Grid* g, const CleanOptions& options, bool page, CleanReport* report) {
  int64_t isolated = 0, background = 0;
  CountSalt(*g, &isolated, &background);
  report->isolated_density = background ? static_cast<double>(isolated) / static_cast<double>(background) : 0.0;
  if (options.remove_noise && isolated >= kMinIsolated &&
      report->isolated_density > options.noise_density) {
    report->noise_found = true;
    report->noise_pixels = RemoveNoise(g);
  }
  int32_t w = StrokeWidth(*g);
  report->stroke_width = w;
  if (w == 0) return;

  // In strokes thinner than four pixels a pinhole is never walled in, while
  // the gaps where such strokes meet are: only thicker strokes are mended,
  // and only by holes of a sixteenth of a stroke's square (the counters that
  // heavy print closes up stay open).
  if (options.fill_pinholes && w >= 4) report->pinhole_pixels = FillPinholes(g, w * w / 16, w);
  // On a page of print with strokes of one pixel a speck cannot be told from
  // the print's own dots: such a page keeps them.  (A glyph keeps whatever
  // lies within its body's box.)
  if (options.drop_specks && (w >= 2 || !page)) DropSpecks(g, w, std::max(0, options.reach), !page, options, report);
}

inline bool CleanRegion(InkBitmap* image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                 const CleanOptions& options, bool page, CleanReport* report) {
  CleanReport local;
  if (report == nullptr) report = &local;
  *report = CleanReport();
  if (!Valid(image) || top < 0 || left < 0 || top > bottom || left > right ||
      bottom > image->height || right > image->width) {
    return false;
  }
  if (bottom - top < options.min_side || right - left < options.min_side) return true;
  try {
    Grid g;
    Unpack(*image, top, bottom, left, right, &g);
    CleanGrid(&g, options, page, report);
    Pack(g, top, left, image);
  } catch (const std::bad_alloc&) {
    *report = CleanReport();
    return false;
  }
  return true;
}


// The box form of the reference: CleanGlyphBox (page false) or, over the
// whole bitmap, CleanPageBitmap (page true).
inline bool Clean(InkBitmap* image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                  const CleanOptions& options, bool page, CleanReport* report) {
  return CleanRegion(image, top, bottom, left, right, options, page, report);
}

}  // namespace plain
}  // namespace zishi_clean

#endif  // ZISHI_TESTS_CLEAN_PLAIN_REFERENCE_H
