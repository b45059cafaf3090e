// Cutting a line of printed text into character boxes: projection profiles,
// runs of ink, splitting of touching characters, and a least-cost grouping of
// the runs into square characters.
#include "segment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
      bool fewer = best <= start || best >= run.end || profile[a] < profile[best];
      bool nearer = profile[a] == profile[best] && std::abs(a - expected) < std::abs(best - expected);
      if (fewer || nearer) best = a;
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

}  // namespace zishi_cli
