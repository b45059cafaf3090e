// Layout by coverage profiles of component boxes: recursive gap cuts into
// blocks, lines across each block's direction, small parts attached.
#include "layout/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zishi_read {
namespace {

// Interior gaps of the coverage of the intervals [a, b) of the boxes along
// one axis: (start, length) of each uncovered stretch between covered ones.
struct Gap {
  int start, length;
};

std::vector<Gap> CoverageGaps(const std::vector<Rect>& boxes, bool along_x) {
  std::vector<std::pair<int, int>> spans;
  spans.reserve(boxes.size());
  for (const Rect& r : boxes) {
    spans.emplace_back(along_x ? r.left : r.top, along_x ? r.right : r.bottom);
  }
  std::sort(spans.begin(), spans.end());
  std::vector<Gap> gaps;
  int end = spans.empty() ? 0 : spans[0].second;
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first > end) gaps.push_back(Gap{end, spans[i].first - end});
    end = std::max(end, spans[i].second);
  }
  return gaps;
}

// The covered stretches (start, end) along one axis.
std::vector<std::pair<int, int>> CoverageRuns(const std::vector<Rect>& boxes, bool along_x) {
  std::vector<std::pair<int, int>> spans;
  for (const Rect& r : boxes) spans.emplace_back(along_x ? r.left : r.top, along_x ? r.right : r.bottom);
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<int, int>> runs;
  for (const auto& s : spans) {
    if (!runs.empty() && s.first <= runs.back().second) {
      runs.back().second = std::max(runs.back().second, s.second);
    } else {
      runs.push_back(s);
    }
  }
  return runs;
}

int MedianLength(std::vector<Gap> gaps) {
  std::vector<int> v;
  for (const Gap& g : gaps) v.push_back(g.length);
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

struct CutContext {
  const Components* all;
  double size;
  bool page_vertical;
};

// Splits the components into blocks by the widest gap of at least the block
// gap, recursively; appends the leaves in reading order.
void CutBlocks(const CutContext& ctx, std::vector<int> comps, std::vector<std::vector<int>>* out,
               int depth) {
  std::vector<Rect> boxes;
  for (int i : comps) boxes.push_back(ctx.all->comps[i].box);
  const double min_gap = kBlockGap * ctx.size;
  Gap best{0, 0};
  bool best_x = false;
  if (depth < 64) {
    for (int axis = 0; axis < 2; ++axis) {
      const bool along_x = axis == 0;
      // A gap along the lines splits columns only when each side holds
      // several lines: a wide gap within one line (around punctuation or
      // quotes) is no column gap.
      const bool along_lines = along_x != ctx.page_vertical;
      for (const Gap& g : CoverageGaps(boxes, along_x)) {
        if (g.length < min_gap || g.length <= best.length) continue;
        if (along_lines) {
          std::vector<Rect> before, after;
          for (const Rect& r : boxes) ((along_x ? r.left : r.top) < g.start ? before : after).push_back(r);
          if (CoverageRuns(before, !along_x).size() < 2 || CoverageRuns(after, !along_x).size() < 2) continue;
        }
        best = g;
        best_x = along_x;
      }
    }
  }
  if (best.length == 0) {
    out->push_back(std::move(comps));
    return;
  }
  std::vector<int> before, after;
  for (int i : comps) {
    const Rect& r = ctx.all->comps[i].box;
    int low = best_x ? r.left : r.top;
    (low < best.start ? before : after).push_back(i);
  }
  // Columns of a vertical page are read right to left.
  if (best_x && ctx.page_vertical) std::swap(before, after);
  CutBlocks(ctx, std::move(before), out, depth + 1);
  CutBlocks(ctx, std::move(after), out, depth + 1);
}

}  // namespace

int EstimateCharSize(const Components& all) {
  std::vector<int> sizes;
  for (const Component& c : all.comps) {
    int s = std::max(c.box.Width(), c.box.Height());
    if (s >= 3) sizes.push_back(s);
  }
  if (sizes.empty()) return 0;
  // Pictures and rules would pull a high percentile: only sizes up to four
  // times the upper quartile count (a quartile, not the median, so that a
  // page strewn with dust keeps its characters).
  std::nth_element(sizes.begin(), sizes.begin() + sizes.size() * 3 / 4, sizes.end());
  const int quartile = sizes[sizes.size() * 3 / 4];
  sizes.erase(std::remove_if(sizes.begin(), sizes.end(), [&](int s) { return s > 4 * quartile; }), sizes.end());
  size_t k = sizes.size() * 95 / 100;
  std::nth_element(sizes.begin(), sizes.begin() + k, sizes.end());
  return sizes[k];
}

bool LooksVertical(const std::vector<Rect>& boxes) {
  if (boxes.empty()) return false;
  std::vector<Gap> rows = CoverageGaps(boxes, false);
  std::vector<Gap> cols = CoverageGaps(boxes, true);
  if (rows.empty() && cols.empty()) {
    Rect all;
    for (const Rect& r : boxes) all = Union(all, r);
    return all.Height() > 1.5 * all.Width();
  }
  if (rows.empty()) return false;
  if (cols.empty()) return true;
  return MedianLength(cols) > MedianLength(rows);
}

namespace {

// The gap between two boxes: the larger of their distances apart across and
// along (0 when they overlap both ways).
int BoxGap(const Rect& a, const Rect& b) {
  const int dx = std::max(a.left - b.right, b.left - a.right);
  const int dy = std::max(a.top - b.bottom, b.top - a.bottom);
  return std::max(0, std::max(dx, dy));
}

}  // namespace

namespace {

// True when the blob c sits on the foot of the print of a horizontal line with
// a part of the line close before and after it: a full stop or a decimal
// point between letters or digits.
bool IsPointBetween(const Components& all, const Rect& c, const LayoutLine& line, double size) {
  bool before = false, after = false;
  for (int j : line.comps) {
    const Rect& r = all.comps[j].box;
    if (std::abs(c.bottom - r.bottom) > kPointFoot * size || c.top < (r.top + r.bottom) / 2) continue;
    if (r.right <= c.left && c.left - r.right <= kPointReach * size) before = true;
    if (r.left >= c.right && r.left - c.right <= kPointReach * size) after = true;
  }
  return before && after;
}

// A small part beyond the reach of every line's characters may follow a mark
// of a line (the closing quote after a full stop at a line's end): it joins
// the line whose box, widened by reach across, holds its centre across, when
// it lies within kMarkChain character sizes of one of the line's small parts
// along the line, unless it is dust there.  Repeated while parts join, so
// that a run of marks follows its line.
void PlaceMarksAfterMarks(const Components& all, const std::vector<int>& small, std::vector<int> waiting,
                          double size, int reach, std::vector<LayoutBlock>* blocks) {
  bool joined = true;
  while (joined && !waiting.empty()) {
    joined = false;
    for (size_t w = 0; w < waiting.size();) {
      const Rect& b = all.comps[waiting[w]].box;
      LayoutLine* target = nullptr;
      bool vertical = false;
      for (LayoutBlock& block : *blocks) {
        for (LayoutLine& line : block.lines) {
          const Rect& r = line.box;
          const bool inside = block.vertical ? b.left + b.right >= 2 * (r.left - reach) && b.left + b.right < 2 * (r.right + reach)
                                             : b.top + b.bottom >= 2 * (r.top - reach) && b.top + b.bottom < 2 * (r.bottom + reach);
          if (!inside) continue;
          for (int j : line.comps) {
            const Rect& m = all.comps[j].box;
            if (std::max(m.Width(), m.Height()) < kSmallPart * size && BoxGap(b, m) <= kMarkChain * size) {
              target = &line;
            }
          }
          if (target != nullptr) {
            vertical = block.vertical;
            break;
          }
        }
        if (target != nullptr) break;
      }
      if (target == nullptr) {
        ++w;
        continue;
      }
      if (!IsDust(all, waiting[w], *target, small, size, vertical)) target->comps.push_back(waiting[w]);
      waiting.erase(waiting.begin() + static_cast<long>(w));
      joined = true;
    }
  }
}

// True when the blob c lies across within a vertical line and along it in a
// stretch free of the line's ink of at least kEmptyCell sizes between two of
// its parts: the cell of a full-width full stop or middle dot, whose mark
// sits small in a corner or the middle of an otherwise empty cell.
bool IsMarkInEmptyCell(const Components& all, const Rect& c, const LayoutLine& line, double size) {
  const int mid = (c.left + c.right) / 2;
  if (mid < line.box.left || mid >= line.box.right) return false;
  int before = -1, after = -1;
  for (int j : line.comps) {
    const Rect& r = all.comps[j].box;
    if (r.bottom <= c.top) before = std::max(before, r.bottom);
    else if (r.top >= c.bottom) after = after < 0 ? r.top : std::min(after, r.top);
    else return false;
  }
  return before >= 0 && after >= 0 && after - before >= kEmptyCell * size;
}

}  // namespace

namespace {

// A dot of a character (灬 氵 冫), not a stroke: at most kDotAspect times as
// long as wide.
bool IsDotShaped(const Rect& b) {
  return std::max(b.Width(), b.Height()) <= kDotAspect * std::min(b.Width(), b.Height());
}

// A solid round blob of at most kDustSide sizes (kBesideDustSide beside a
// column) with no other small part within kDustPartner sizes.  Beside the
// column of a vertical line only the dots of its characters count: dots
// (IsDotShaped) whose centre lies within the line's box across and that lie
// within kDustReach sizes of one of its parts (灬 氵 冫; specks beside a
// column or floating in it are no partners, nor are strokes).
bool IsLoneBlob(const Components& all, int part, const std::vector<int>& small, double size,
                const LayoutLine* column = nullptr) {
  const Component& c = all.comps[part];
  const int w = c.box.Width(), h = c.box.Height();
  const int longer = std::max(w, h), shorter = std::min(w, h);
  const double side = column != nullptr ? kBesideDustSide : kDustSide;
  if (longer > side * size || longer > kDustAspect * shorter || c.pixels < kDustFill * w * h) return false;
  auto dot_of_column = [&](const Rect& b) {
    const int mid = (b.left + b.right) / 2;
    if (mid < column->box.left || mid >= column->box.right || !IsDotShaped(b)) return false;
    for (int k : column->comps) {
      if (BoxGap(b, all.comps[k].box) <= kDustReach * size) return true;
    }
    return false;
  };
  for (int j : small) {
    const Rect& b = all.comps[j].box;
    if (j == part || BoxGap(c.box, b) > kDustPartner * size) continue;
    if (column == nullptr || dot_of_column(b)) return false;
  }
  return true;
}

}  // namespace

bool IsDust(const Components& all, int part, const LayoutLine& line, const std::vector<int>& small, double size,
            bool vertical) {
  if (!IsLoneBlob(all, part, small, size)) return false;
  const Component& c = all.comps[part];
  for (int j : line.comps) {
    if (BoxGap(c.box, all.comps[j].box) <= kDustReach * size) return false;
  }
  return vertical ? !IsMarkInEmptyCell(all, c.box, line, size) : !IsPointBetween(all, c.box, line, size);
}

bool IsDustBesideColumn(const Components& all, int part, const LayoutLine& line, const std::vector<int>& small,
                        double size) {
  const Rect& b = all.comps[part].box;
  const int mid = (b.left + b.right) / 2;
  return (mid < line.box.left || mid >= line.box.right) && IsLoneBlob(all, part, small, size, &line);
}

namespace {

// Leaves out of the components of a vertical block the flat pieces wider
// than any character (a piece of the paper's edge under the columns), which
// would join the columns they lie across into one line; true when there
// were any.
bool DropFlatPieces(const Components& all, double size, std::vector<int>* comps) {
  const size_t before = comps->size();
  comps->erase(std::remove_if(comps->begin(), comps->end(),
                              [&](int i) {
                                const Rect& b = all.comps[i].box;
                                return b.Width() > kFlatWidth * size && b.Height() < kThinLineAcross * size;
                              }),
               comps->end());
  return comps->size() != before;
}

}  // namespace

void FindLayout(const Components& all, int page_width, int page_height, int direction, int scale,
                std::vector<LayoutBlock>* blocks) {
  blocks->clear();
  const double size = EstimateCharSize(all);
  if (size <= 0) return;
  // Pictures and rules, then the text parts large enough to make lines.
  std::vector<char> excluded(all.comps.size(), 0);
  std::vector<Rect> pictures;
  for (size_t i = 0; i < all.comps.size(); ++i) {
    const Component& c = all.comps[i];
    const double w = c.box.Width(), h = c.box.Height();
    if (c.pixels <= kSpeckPixels * scale * scale) excluded[i] = 1;
    if (w > kPictureSize * size && h > kPictureSize * size) {
      excluded[i] = 1;
      pictures.push_back(c.box);
    }
    if ((w > kRuleLength * size && h < kRuleWidth * size) ||
        (h > kRuleLength * size && w < kRuleWidth * size)) {
      excluded[i] = 1;
    }
    // A thin line in any direction (the edge of a picture or of the paper).
    const double length = std::max(w, h);
    if (length > kLineLength * size && c.pixels < kLineWidth * size * length) excluded[i] = 1;
    // Ink that touches the page's edge is the edge of the paper or a scanner
    // border, not print.
    if (c.box.left <= 0 || c.box.top <= 0 || c.box.right >= page_width || c.box.bottom >= page_height) {
      excluded[i] = 1;
    }
  }
  std::vector<int> large, small;
  for (size_t i = 0; i < all.comps.size(); ++i) {
    if (excluded[i]) continue;
    const Rect& b = all.comps[i].box;
    bool inside = false;
    for (const Rect& p : pictures) {
      if (b.left >= p.left && b.right <= p.right && b.top >= p.top && b.bottom <= p.bottom) inside = true;
    }
    if (inside) continue;
    if (std::max(b.Width(), b.Height()) >= kSmallPart * size) {
      large.push_back(static_cast<int>(i));
    } else {
      small.push_back(static_cast<int>(i));
    }
  }
  if (large.empty()) return;

  bool page_vertical = direction == 2;
  if (direction == 0) {
    std::vector<Rect> boxes;
    for (int i : large) boxes.push_back(all.comps[i].box);
    page_vertical = LooksVertical(boxes);
  }
  CutContext ctx{&all, size, page_vertical};
  std::vector<std::vector<int>> leaves;
  CutBlocks(ctx, large, &leaves, 0);

  for (std::vector<int>& leaf : leaves) {
    std::vector<Rect> boxes;
    for (int i : leaf) boxes.push_back(all.comps[i].box);
    LayoutBlock block;
    block.vertical = direction == 0 ? LooksVertical(boxes) : direction == 2;
    if (block.vertical && DropFlatPieces(all, size, &leaf)) {
      boxes.clear();
      for (int i : leaf) boxes.push_back(all.comps[i].box);
    }
    // Lines: the covered stretches across the block's direction.
    std::vector<std::pair<int, int>> runs = CoverageRuns(boxes, block.vertical);
    if (block.vertical) std::reverse(runs.begin(), runs.end());
    block.lines.resize(runs.size());
    for (int i : leaf) {
      const Rect& b = all.comps[i].box;
      const int low = block.vertical ? b.left : b.top;
      for (size_t l = 0; l < runs.size(); ++l) {
        if (low >= runs[l].first && low < runs[l].second) {
          block.lines[l].comps.push_back(i);
          block.lines[l].box = Union(block.lines[l].box, b);
          break;
        }
      }
    }
    // A line far thinner than print (either way) that is long, alone in its
    // block or a single part is a rule or a piece of the paper's edge.
    const bool alone = block.lines.size() == 1;
    block.lines.erase(std::remove_if(block.lines.begin(), block.lines.end(),
                                     [&](const LayoutLine& line) {
                                       const int w = line.box.Width(), h = line.box.Height();
                                       return std::min(w, h) < kThinLineAcross * size &&
                                              (alone || line.comps.size() == 1 ||
                                               std::max(w, h) >= kThinLineAlong * size);
                                     }),
                      block.lines.end());
    if (block.lines.empty()) continue;
    for (const LayoutLine& line : block.lines) block.box = Union(block.box, line.box);
    blocks->push_back(std::move(block));
  }

  // Small parts (punctuation, dots, accents) join the line whose box, widened
  // by a fifth of the character size across and 1.5 sizes along, holds their
  // centre, unless they are dust there; others are noise.
  const int across = static_cast<int>(size / 5);
  const int along = static_cast<int>(1.5 * size);
  std::vector<int> unplaced;
  for (int i : small) {
    const Rect& b = all.comps[i].box;
    const int cx = (b.left + b.right) / 2;
    const int cy = (b.top + b.bottom) / 2;
    bool placed = false;
    for (LayoutBlock& block : *blocks) {
      for (LayoutLine& line : block.lines) {
        const Rect& r = line.box;
        const int ax = block.vertical ? across : along;
        const int ay = block.vertical ? along : across;
        if (cx >= r.left - ax && cx < r.right + ax && cy >= r.top - ay && cy < r.bottom + ay) {
          placed = true;
          if (IsDust(all, i, line, small, size, block.vertical)) break;
          if (block.vertical && IsDustBesideColumn(all, i, line, small, size)) break;
          line.comps.push_back(i);
          placed = true;
          break;
        }
      }
      if (placed) break;
    }
    if (!placed) unplaced.push_back(i);
  }
  PlaceMarksAfterMarks(all, small, unplaced, size, across, blocks);
  for (LayoutBlock& block : *blocks) {
    block.box = Rect();
    for (LayoutLine& line : block.lines) {
      line.box = Rect();
      for (int i : line.comps) line.box = Union(line.box, all.comps[i].box);
      block.box = Union(block.box, line.box);
    }
  }
}

}  // namespace zishi_read
