// Cutting a line of printed text into character boxes: projection profiles,
// runs of ink, and a least-cost grouping of the runs into square characters.
#include "segment.h"

#include <limits>

namespace zishi_cli {
namespace {

// One run of ink along the line: positions [start, end) in reading direction,
// and its ink extent [cross_start, cross_end) across the line.
struct Run {
  int start;
  int end;
  int cross_start;
  int cross_end;
};

}  // namespace

std::vector<Box> SegmentLine(const Bitmap& bitmap, bool vertical) {
  // along: the reading direction (columns for horizontal text).
  const int along_size = vertical ? bitmap.height : bitmap.width;
  const int cross_size = vertical ? bitmap.width : bitmap.height;
  auto ink = [&](int along, int cross) {
    return vertical ? bitmap.Ink(cross, along) : bitmap.Ink(along, cross);
  };

  // Runs of ink positions along the line, with their extents across it.
  std::vector<Run> runs;
  int line_start = cross_size;
  int line_end = 0;
  bool in_run = false;
  for (int a = 0; a <= along_size; ++a) {
    int first = -1;
    int last = -1;
    if (a < along_size) {
      for (int c = 0; c < cross_size; ++c) {
        if (ink(a, c)) {
          if (first < 0) first = c;
          last = c;
        }
      }
    }
    if (first >= 0) {
      if (!in_run) runs.push_back(Run{a, a + 1, first, last + 1});
      Run& run = runs.back();
      run.end = a + 1;
      if (first < run.cross_start) run.cross_start = first;
      if (last + 1 > run.cross_end) run.cross_end = last + 1;
      if (first < line_start) line_start = first;
      if (last + 1 > line_end) line_end = last + 1;
      in_run = true;
    } else {
      in_run = false;
    }
  }
  if (runs.empty()) return {};

  // Least-cost grouping: cost[j] is the best cost of runs 0..j-1 grouped, a
  // group costs (width / H - 1)^2, and from[j] is where the last group starts.
  const double h = static_cast<double>(line_end - line_start);
  const size_t n = runs.size();
  std::vector<double> cost(n + 1, std::numeric_limits<double>::infinity());
  std::vector<size_t> from(n + 1, 0);
  cost[0] = 0;
  for (size_t j = 1; j <= n; ++j) {
    for (size_t i = j; i-- > 0;) {
      double width = runs[j - 1].end - runs[i].start;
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
    int start = runs[from[j]].start;
    int end = runs[j - 1].end;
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
