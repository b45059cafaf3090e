// Cutting a line of printed text into character boxes: projection profiles,
// runs of ink, splitting of touching characters, and a least-cost grouping of
// the runs into square characters.
#include "segment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace zishi_cli {
namespace {

// One run of ink along the line: positions [start, end) in reading direction.
struct Run {
  int start;
  int end;
};

// Splits a run wider than kSplitPitch line heights into the number of
// characters of height h and gap g that best fills it, cutting near each
// expected boundary at the position with the least ink (the nearest such
// position when several tie).
void SplitWideRun(const Run& run, const std::vector<int>& profile, double h, double g,
                  std::vector<Run>* out) {
  const int width = run.end - run.start;
  if (width <= kSplitPitch * h) {
    out->push_back(run);
    return;
  }
  int parts = 1;
  double best_miss = width - h;
  for (int k = 2; k <= width / h + 1; ++k) {
    double miss = std::fabs(width - (k * h + (k - 1) * g));
    if (miss < best_miss) {
      best_miss = miss;
      parts = k;
    }
  }
  const double step = (width + g) / parts;
  const int reach = static_cast<int>(kSplitReach * h);
  int start = run.start;
  for (int i = 1; i < parts; ++i) {
    int expected = run.start + static_cast<int>(std::lround(step * i - g / 2));
    int best = expected;
    for (int a = expected - reach; a <= expected + reach; ++a) {
      if (a <= start || a >= run.end) continue;
      if (best <= start || best >= run.end || profile[a] < profile[best] ||
          (profile[a] == profile[best] && std::abs(a - expected) < std::abs(best - expected))) {
        best = a;
      }
    }
    if (best <= start || best >= run.end) continue;
    out->push_back(Run{start, best});
    start = best;
  }
  out->push_back(Run{start, run.end});
}

}  // namespace

std::vector<Box> SegmentLine(const Bitmap& bitmap, bool vertical) {
  // along: the reading direction (columns for horizontal text).
  const int along_size = vertical ? bitmap.height : bitmap.width;
  const int cross_size = vertical ? bitmap.width : bitmap.height;
  auto ink = [&](int along, int cross) {
    return vertical ? bitmap.Ink(cross, along) : bitmap.Ink(along, cross);
  };

  // The profile along the line, the line's extent across it, and the runs.
  std::vector<int> profile(along_size, 0);
  std::vector<Run> runs;
  int line_start = cross_size;
  int line_end = 0;
  for (int a = 0; a < along_size; ++a) {
    for (int c = 0; c < cross_size; ++c) {
      if (!ink(a, c)) continue;
      ++profile[a];
      if (c < line_start) line_start = c;
      if (c + 1 > line_end) line_end = c + 1;
    }
    if (profile[a] == 0) continue;
    if (a > 0 && profile[a - 1] > 0) {
      runs.back().end = a + 1;
    } else {
      runs.push_back(Run{a, a + 1});
    }
  }
  if (runs.empty()) return {};
  // The character height: the line's ink height, or the lower median run
  // length when there are several runs and that is larger (a line of flat
  // characters such as 一 is lower than its characters are wide).  The gap:
  // the lower median gap between runs, or an eighth of the height.
  double h = static_cast<double>(line_end - line_start);
  double g = h / 8;
  if (runs.size() >= 2) {
    std::vector<int> lengths;
    std::vector<int> gaps;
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
  std::vector<Run> parts;
  for (const Run& run : runs) SplitWideRun(run, profile, h, g, &parts);

  // Least-cost grouping: cost[j] is the best cost of parts 0..j-1 grouped, a
  // group costs (width / h - 1)^2, and from[j] is where the last group starts.
  const size_t n = parts.size();
  std::vector<double> cost(n + 1, std::numeric_limits<double>::infinity());
  std::vector<size_t> from(n + 1, 0);
  cost[0] = 0;
  for (size_t j = 1; j <= n; ++j) {
    for (size_t i = j; i-- > 0;) {
      double width = parts[j - 1].end - parts[i].start;
      bool single = i == j - 1;
      if (!single && width > kMaxMergedPitch * h) break;
      double d = width / h - 1.0;
      double c = cost[i] + d * d;
      if (c < cost[j]) {
        cost[j] = c;
        from[j] = i;
      }
    }
  }
  std::vector<Box> boxes;
  for (size_t j = n; j > 0; j = from[j]) {
    Box box;
    int start = parts[from[j]].start;
    int end = parts[j - 1].end;
    if (vertical) {
      box.top = start;
      box.bottom = end;
      box.left = line_start;
      box.right = line_end;
    } else {
      box.left = start;
      box.right = end;
      box.top = line_start;
      box.bottom = line_end;
    }
    boxes.push_back(box);
  }
  return std::vector<Box>(boxes.rbegin(), boxes.rend());
}

bool InkBounds(const Bitmap& bitmap, const Box& box, Box* ink) {
  Box b;
  b.top = box.bottom;
  b.bottom = box.top;
  b.left = box.right;
  b.right = box.left;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      if (!bitmap.Ink(x, y)) continue;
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

void LineBody(const std::vector<Box>& inks, int line_top, int line_bottom, int* body_top,
              int* body_bottom) {
  std::vector<int> tops;
  std::vector<int> bottoms;
  for (const Box& ink : inks) {
    if (2 * (ink.bottom - ink.top) <= line_bottom - line_top) continue;
    tops.push_back(ink.top);
    bottoms.push_back(ink.bottom);
  }
  if (tops.empty()) {
    *body_top = line_top;
    *body_bottom = line_bottom;
    return;
  }
  std::sort(tops.begin(), tops.end());
  std::sort(bottoms.begin(), bottoms.end());
  *body_top = tops[(tops.size() - 1) / 2];
  *body_bottom = bottoms[bottoms.size() / 2];
}

MarkZone SmallMarkZone(const Box& ink, int body_top, int body_bottom) {
  const double h = body_bottom - body_top;
  if (h <= 0) return MarkZone::kNone;
  if (ink.bottom - ink.top > kSmallMark * h || ink.right - ink.left > kSmallMark * h) {
    return MarkZone::kNone;
  }
  double centre = ((ink.top + ink.bottom) / 2.0 - body_top) / h;
  if (centre < kHighZone) return MarkZone::kHigh;
  if (centre > kLowZone) return MarkZone::kLow;
  return MarkZone::kMiddle;
}

bool MarkBelongsTo(uint16_t code, MarkZone zone) {
  static const uint16_t kLow[] = {0xFF0C, 0x3002, 0x3001, 0xFF0E, 0x002C, 0x002E, 0xFF61, 0xFF64};
  static const uint16_t kHigh[] = {0x2018, 0x2019, 0x201C, 0x201D, 0xFF07, 0xFF02, 0x00B0,
                                   0x2032, 0x2033, 0xFF40, 0xFF3E, 0x0027, 0x0022, 0x0060};
  static const uint16_t kMiddle[] = {0x00B7, 0x30FB, 0xFF0D, 0x2014, 0x2015, 0x2500, 0xFF5E,
                                     0x30FC, 0x2022, 0x2219, 0x22C5, 0x002D, 0xFF65};
  const uint16_t* begin = nullptr;
  const uint16_t* end = nullptr;
  switch (zone) {
    case MarkZone::kLow: begin = std::begin(kLow); end = std::end(kLow); break;
    case MarkZone::kHigh: begin = std::begin(kHigh); end = std::end(kHigh); break;
    case MarkZone::kMiddle: begin = std::begin(kMiddle); end = std::end(kMiddle); break;
    case MarkZone::kNone:
    case MarkZone::kAnywhere: return false;
  }
  return std::find(begin, end, code) != end;
}

MarkZone VerticalMarkZone(const Box& ink, int line_width) {
  if (line_width <= 0) return MarkZone::kNone;
  if (ink.bottom - ink.top > kSmallMark * line_width || ink.right - ink.left > kSmallMark * line_width) {
    return MarkZone::kNone;
  }
  return MarkZone::kAnywhere;
}

int ChooseMarkCandidate(const uint16_t* codes, int count, MarkZone zone) {
  if (zone == MarkZone::kNone) return 0;
  const MarkZone order[3] = {MarkZone::kLow, MarkZone::kMiddle, MarkZone::kHigh};
  const MarkZone* first = zone == MarkZone::kAnywhere ? order : &zone;
  const int tries = zone == MarkZone::kAnywhere ? 3 : 1;
  for (int t = 0; t < tries; ++t) {
    for (int p = 0; p < count; ++p) {
      if (MarkBelongsTo(codes[p], first[t])) return p;
    }
  }
  return 0;
}

}  // namespace zishi_cli
