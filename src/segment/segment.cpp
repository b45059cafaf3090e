// Line parts by projection profile, splitting of touching characters, and
// the least-cost grouping of parts.
#include "segment/segment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zishi_read {
namespace {

// Splits a part longer than kSplitPitch pitches into the number of
// characters of size h and gap g that best fills it.
void SplitWidePart(const LinePart& part, const std::vector<int>& profile, double h, double g,
                   std::vector<LinePart>* out) {
  const int length = part.end - part.start;
  if (length <= kSplitPitch * h) {
    out->push_back(part);
    return;
  }
  int pieces = 1;
  double best_miss = length - h;
  for (int k = 2; k <= length / h + 1; ++k) {
    double miss = std::fabs(length - (k * h + (k - 1) * g));
    if (miss < best_miss) {
      best_miss = miss;
      pieces = k;
    }
  }
  const double step = (length + g) / pieces;
  const int reach = static_cast<int>(kSplitReach * h);
  int start = part.start;
  for (int i = 1; i < pieces; ++i) {
    int expected = part.start + static_cast<int>(std::lround(step * i - g / 2));
    int best = expected;
    for (int a = expected - reach; a <= expected + reach; ++a) {
      if (a <= start || a >= part.end) continue;
      if (best <= start || best >= part.end || profile[a] < profile[best] ||
          (profile[a] == profile[best] && std::abs(a - expected) < std::abs(best - expected))) {
        best = a;
      }
    }
    if (best <= start || best >= part.end) continue;
    LinePart piece = part;
    piece.start = start;
    piece.end = best;
    out->push_back(piece);
    start = best;
  }
  LinePart last = part;
  last.start = start;
  out->push_back(last);
}

// Where a run of about a character's length holds two narrow glyphs that
// touch (++, rn): the thin neck of its middle, or -1.
int FindNeck(const LinePart& r, const std::vector<int>& profile) {
  const int length = r.end - r.start;
  // Of the thinnest places the one nearest the middle; where the neck is
  // a stretch of that thinness (the arms of two plus signs, joined), the
  // cut goes to the stretch's middle, not to its first column.
  int best = -1, peak = 0;
  for (int a = r.start; a < r.end; ++a) peak = std::max(peak, profile[a]);
  const int centre = r.start + length / 2;
  for (int a = r.start + length * 3 / 10; a < r.start + length * 7 / 10; ++a) {
    if (best < 0 || profile[a] < profile[best] ||
        (profile[a] == profile[best] && std::abs(a - centre) < std::abs(best - centre))) {
      best = a;
    }
  }
  if (best > r.start) {
    int from = best, to = best;
    while (from - 1 > r.start && profile[from - 1] <= profile[best]) --from;
    while (to + 1 < r.end - 1 && profile[to + 1] <= profile[best]) ++to;
    best = (from + to + 1) / 2;
  }
  return best > r.start && profile[best] <= kNeckDepth * peak ? best : -1;
}

}  // namespace

void FindLineParts(const BitImage& line, bool vertical, bool cut_necks, LineParts* out) {
  *out = LineParts();
  const int along_size = vertical ? line.height : line.width;
  const int cross_size = vertical ? line.width : line.height;
  std::vector<int> profile(along_size, 0);
  std::vector<int> first(along_size, cross_size), last(along_size, -1);
  for (int y = 0; y < line.height; ++y) {
    const uint8_t* row = line.Row(y);
    for (int b = 0; b < line.stride; ++b) {
      if (row[b] == 0) continue;
      for (int bit = 0; bit < 8; ++bit) {
        if (!((row[b] >> (7 - bit)) & 1)) continue;
        const int x = b * 8 + bit;
        const int a = vertical ? y : x;
        const int c = vertical ? x : y;
        ++profile[a];
        first[a] = std::min(first[a], c);
        last[a] = std::max(last[a], c);
      }
    }
  }
  std::vector<LinePart> runs;
  int cross_start = cross_size, cross_end = 0;
  for (int a = 0; a < along_size; ++a) {
    if (profile[a] == 0) continue;
    cross_start = std::min(cross_start, first[a]);
    cross_end = std::max(cross_end, last[a] + 1);
    if (a > 0 && profile[a - 1] > 0) {
      LinePart& r = runs.back();
      r.end = a + 1;
      r.cross_start = std::min(r.cross_start, first[a]);
      r.cross_end = std::max(r.cross_end, last[a] + 1);
    } else {
      LinePart r;
      r.start = a;
      r.end = a + 1;
      r.cross_start = first[a];
      r.cross_end = last[a] + 1;
      runs.push_back(r);
    }
  }
  if (runs.empty()) return;
  double h = cross_end - cross_start;
  double g = h / 8;
  if (runs.size() >= 2) {
    std::vector<int> lengths, gaps;
    for (size_t r = 0; r < runs.size(); ++r) {
      lengths.push_back(runs[r].end - runs[r].start);
      if (r > 0) gaps.push_back(runs[r].start - runs[r - 1].end);
    }
    size_t middle = (lengths.size() - 1) / 2;
    std::nth_element(lengths.begin(), lengths.begin() + middle, lengths.end());
    h = std::max(h, static_cast<double>(lengths[middle]));
    middle = (gaps.size() - 1) / 2;
    std::nth_element(gaps.begin(), gaps.begin() + middle, gaps.end());
    g = std::min(static_cast<double>(gaps[middle]), h / 2);
  }
  auto low = [&](const LinePart& p) {
    int low_start = cross_size, low_end = 0;
    for (int a = p.start; a < p.end; ++a) {
      if (profile[a] == 0) continue;
      low_start = std::min(low_start, first[a]);
      low_end = std::max(low_end, last[a] + 1);
    }
    return low_end - low_start <= kNeckCross * h;
  };
  // A run lower than a hanzi of about a character's length may be two narrow
  // glyphs that touch: it is cut at a thin neck in its middle, and the
  // grouping may join the halves again.  In a horizontal line a longer such
  // run (C++, digits that the thresholds joined) is cut at its necks again
  // and again while its pieces are that long, and split at the pitch where
  // it has none.
  std::function<void(const LinePart&, int)> cut = [&](const LinePart& r, int depth) {
    const int length = r.end - r.start;
    const bool is_low = cut_necks && low(r);
    const bool longer = length > kSplitPitch * h;
    const int neck = is_low && length >= kNeckPitch * h && (!longer || (!vertical && depth < kMaxNeckCuts))
                         ? FindNeck(r, profile) : -1;
    if (neck < 0) {
      SplitWidePart(r, profile, h, g, &out->parts);
      return;
    }
    LinePart left = r, right = r;
    left.end = neck;
    right.start = neck;
    right.neck_before = true;
    if (longer) {
      cut(left, depth + 1);
      cut(right, depth + 1);
    } else {
      out->parts.push_back(left);
      out->parts.push_back(right);
    }
  };
  for (const LinePart& r : runs) cut(r, 0);
  // Split pieces take their own ink extent across.
  for (LinePart& p : out->parts) {
    p.cross_start = cross_size;
    p.cross_end = 0;
    for (int a = p.start; a < p.end; ++a) {
      if (profile[a] == 0) continue;
      p.cross_start = std::min(p.cross_start, first[a]);
      p.cross_end = std::max(p.cross_end, last[a] + 1);
    }
  }
  out->cross_start = cross_start;
  out->cross_end = cross_end;
  out->pitch = h;
  out->gap = g;
}

std::vector<std::pair<size_t, size_t>> GroupParts(const LineParts& parts, const GroupCost& cost,
                                                  double max_pitch) {
  const size_t n = parts.parts.size();
  std::vector<double> best(n + 1, std::numeric_limits<double>::infinity());
  std::vector<size_t> from(n + 1, 0);
  best[0] = 0;
  for (size_t j = 1; j <= n; ++j) {
    bool necks = true;  // every boundary inside the group is a neck cut
    for (size_t i = j; i-- > 0;) {
      const double length = parts.parts[j - 1].end - parts.parts[i].start;
      const bool single = i == j - 1;
      if (!single) necks = necks && parts.parts[i + 1].neck_before;
      if (!single && length > max_pitch * parts.pitch && !necks) break;
      if (best[i] == std::numeric_limits<double>::infinity()) continue;
      double c = best[i] + cost(i, j);
      if (c < best[j]) {
        best[j] = c;
        from[j] = i;
      }
    }
    // A part that no cost allows stands alone.
    if (best[j] == std::numeric_limits<double>::infinity()) {
      best[j] = best[j - 1];
      from[j] = j - 1;
    }
  }
  std::vector<std::pair<size_t, size_t>> groups;
  for (size_t j = n; j > 0; j = from[j]) groups.emplace_back(from[j], j);
  std::reverse(groups.begin(), groups.end());
  return groups;
}

double SquareCost(const LineParts& parts, size_t first, size_t last) {
  const double length = parts.parts[last - 1].end - parts.parts[first].start;
  const double d = length / parts.pitch - 1.0;
  return d * d;
}

Rect GroupBox(const LineParts& parts, size_t first, size_t last, bool vertical) {
  const int start = parts.parts[first].start;
  const int end = parts.parts[last - 1].end;
  if (vertical) return Rect{parts.cross_start, start, parts.cross_end, end};
  return Rect{start, parts.cross_start, end, parts.cross_end};
}

bool InkBounds(const BitImage& image, const Rect& box, Rect* ink) {
  Rect b{box.right, box.bottom, box.left, box.top};
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      if (!image.Ink(x, y)) continue;
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y + 1);
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x + 1);
    }
  }
  if (b.top >= b.bottom) return false;
  *ink = b;
  return true;
}

}  // namespace zishi_read
