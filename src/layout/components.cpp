// Components by union-find over the runs of consecutive rows.
#include "layout/components.h"

#include <algorithm>
#include <numeric>

namespace zishi_read {
namespace {

// Finds components in two stages: each row is cut into ink runs, and runs that touch in
// neighbouring rows are merged through a parent array. The runs are then regrouped so that each
// component owns one contiguous slice, which DrawComponents walks to paint chosen components. Find
// halves the path as it climbs, which keeps later lookups short.
int Find(std::vector<int>& parent, int i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// The smaller root wins, so parent links only point to lower indices: no cycle can form, and a
// set's root is its first run in scan order.
void Join(std::vector<int>& parent, int a, int b) {
  a = Find(parent, a);
  b = Find(parent, b);
  if (a == b) return;
  if (a < b) {
    parent[b] = a;
  } else {
    parent[a] = b;
  }
}

}  // namespace

void FindComponents(const BitImage& page, Components* out) {
  out->runs.clear();
  out->comps.clear();
  std::vector<InkRun> runs;
  // The extra entry closes the last row: the runs of row y are row_start[y] up to, not including,
  // row_start[y + 1].
  std::vector<int> row_start(static_cast<size_t>(page.height) + 1, 0);
  for (int y = 0; y < page.height; ++y) {
    row_start[y] = static_cast<int>(runs.size());
    const uint8_t* row = page.Row(y);
    int x = 0;
    while (x < page.width) {
      // Skip background bytes whole.
      if ((x & 7) == 0 && row[x >> 3] == 0) {
        x += 8;
        continue;
      }
      if (!((row[x >> 3] >> (7 - (x & 7))) & 1)) {
        ++x;
        continue;
      }
      int start = x;
      while (x < page.width && ((row[x >> 3] >> (7 - (x & 7))) & 1)) {
        // The width test stops a full last byte from carrying x past the edge: at width 12 a run
        // ends at 12, not 16.
        if ((x & 7) == 0 && row[x >> 3] == 0xFF && x + 8 <= page.width) {
          x += 8;
        } else {
          ++x;
        }
      }
      runs.push_back(InkRun{y, start, x});
    }
  }
  row_start[page.height] = static_cast<int>(runs.size());
  std::vector<int> parent(runs.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (int y = 1; y < page.height; ++y) {
    int p = row_start[y - 1];
    const int p_end = row_start[y];
    for (int r = row_start[y]; r < row_start[y + 1]; ++r) {
      // Runs of the row above that touch this one, diagonals included.
      while (p < p_end && runs[p].x1 < runs[r].x0) ++p;
      // x1 is exclusive, so equality means a diagonal touch. p stays put because a wide run above
      // may also touch this row's next run.
      for (int q = p; q < p_end && runs[q].x0 <= runs[r].x1; ++q) Join(parent, q, r);
    }
  }
  std::vector<int> label(runs.size(), -1);
  std::vector<int> root_label(runs.size(), -1);
  for (size_t r = 0; r < runs.size(); ++r) {
    int root = Find(parent, static_cast<int>(r));
    if (root_label[root] < 0) {
      root_label[root] = static_cast<int>(out->comps.size());
      Component c;
      c.box = Rect{runs[r].x0, runs[r].y, runs[r].x1, runs[r].y + 1};
      out->comps.push_back(c);
    }
    int l = root_label[root];
    label[r] = l;
    Component& c = out->comps[l];
    c.box = Union(c.box, Rect{runs[r].x0, runs[r].y, runs[r].x1, runs[r].y + 1});
    c.pixels += runs[r].x1 - runs[r].x0;
    ++c.run_count;
  }
  // Counts become slice starts, so counts 2 and 3 give starts 0 and 2. run_count is zeroed to
  // serve as the write cursor below and ends at its old value.
  int offset = 0;
  for (Component& c : out->comps) {
    c.first_run = offset;
    offset += c.run_count;
    c.run_count = 0;
  }
  out->runs.resize(runs.size());
  for (size_t r = 0; r < runs.size(); ++r) {
    Component& c = out->comps[label[r]];
    out->runs[c.first_run + c.run_count++] = runs[r];
  }
}

void DrawComponents(const Components& all, const std::vector<int>& which, const Rect& area,
                    BitImage* out) {
  out->Reset(area.Width(), area.Height());
  for (int i : which) {
    const Component& c = all.comps[i];
    for (int r = c.first_run; r < c.first_run + c.run_count; ++r) {
      const InkRun& run = all.runs[r];
      const int y = run.y - area.top;
      if (y < 0 || y >= out->height) continue;
      const int x0 = std::max(run.x0, area.left) - area.left;
      const int x1 = std::min(run.x1, area.right) - area.left;
      // A run wholly beside the area gives x0 >= x1 and draws nothing.
      for (int x = x0; x < x1; ++x) out->Set(x, y);
    }
  }
}

}  // namespace zishi_read
