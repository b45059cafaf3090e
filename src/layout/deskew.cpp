// Skew search by sharpest sheared projection profile, and bilinear rotation.
#include "layout/deskew.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zishi_read {
namespace {

// Estimates page skew from a coarse grid of ink counts, then rotates grey pages by a given angle.
// EstimateSkew shears the non-empty cells by trial slopes and keeps the angle whose row and column
// profiles are sharpest, first in quarter degrees and then in fine steps around the winner.
// RotateGrey shares its sign convention, so passing it the estimated angle levels the page.
struct InkCell {
  int x, y;
  int count;
};

// Sum of squares of the row profile (rows) or column profile of the cells
// sheared by the slope t.
double ProfileScore(const std::vector<InkCell>& cells, int gw, int gh, double t, bool rows,
                    std::vector<double>* hist) {
  const int span = rows ? gh : gw;
  const int other = rows ? gw : gh;
  // A shear shifts a cell by at most |t| * other bins, so both ends get that much room: slope
  // 0.125 over 400 cells gives a pad of 51.
  const int pad = static_cast<int>(std::ceil(std::fabs(t) * other)) + 1;
  hist->assign(static_cast<size_t>(span + 2 * pad), 0.0);
  for (const InkCell& c : cells) {
    // pad keeps the position positive, so truncation rounds.
    const double pos = (rows ? c.y - c.x * t : c.x + c.y * t) + pad + 0.5;
    const int i = pos >= 0 ? static_cast<int>(pos) : -1;
    if (i >= 0 && i < static_cast<int>(hist->size())) (*hist)[i] += c.count;
  }
  double s = 0;
  // The ink total is nearly the same at every slope, so squaring rewards concentration: two bins
  // of 5 score 50, one bin of 10 scores 100.
  for (double v : *hist) s += v * v;
  return s;
}

// Each profile is divided by its own unsheared score, so neither direction outweighs the other
// merely because its raw sums are larger.
double Score(const std::vector<InkCell>& cells, int gw, int gh, double degrees, double base_rows,
             double base_cols, std::vector<double>* hist) {
  const double t = std::tan(degrees * M_PI / 180.0);
  return ProfileScore(cells, gw, gh, t, true, hist) / base_rows +
         ProfileScore(cells, gw, gh, t, false, hist) / base_cols;
}

}  // namespace

double EstimateSkew(const BitImage& page) {
  // Rounding up keeps the longer side within 600 cells: a page of 2480 by 3508 gets f = 6 and a
  // grid of 414 by 585.
  const int f = std::max(1, (std::max(page.width, page.height) + 599) / 600);
  const int gw = (page.width + f - 1) / f;
  const int gh = (page.height + f - 1) / f;
  if (gw < 8 || gh < 8) return 0.0;
  std::vector<int> grid(static_cast<size_t>(gw) * gh, 0);
  long long total = 0;
  for (int y = 0; y < page.height; ++y) {
    const uint8_t* row = page.Row(y);
    int* cells = &grid[static_cast<size_t>(y / f) * gw];
    for (int b = 0; b < page.stride; ++b) {
      if (row[b] == 0) continue;
      for (int bit = 0; bit < 8; ++bit) {
        if ((row[b] >> (7 - bit)) & 1) {
          ++cells[(b * 8 + bit) / f];
          ++total;
        }
      }
    }
  }
  // This counts ink pixels, not cells; with so few, the angle stays 0.
  if (total < 200) return 0.0;
  std::vector<InkCell> cells;
  for (int y = 0; y < gh; ++y) {
    for (int x = 0; x < gw; ++x) {
      int c = grid[static_cast<size_t>(y) * gw + x];
      if (c != 0) cells.push_back(InkCell{x, y, c});
    }
  }
  std::vector<double> hist;
  const double base_rows = std::max(1.0, ProfileScore(cells, gw, gh, 0.0, true, &hist));
  const double base_cols = std::max(1.0, ProfileScore(cells, gw, gh, 0.0, false, &hist));
  const double level = 2.0;  // both ratios are 1 at no skew
  double best = 0.0;
  // Starting from the unskewed score with a strict comparison keeps angle 0 unless another angle
  // is really sharper.
  double best_score = level;
  for (double a = -kMaxSkewDegrees; a <= kMaxSkewDegrees + 1e-9; a += 0.25) {
    double s = Score(cells, gw, gh, a, base_rows, base_cols, &hist);
    if (s > best_score) {
      best_score = s;
      best = a;
    }
  }
  const double coarse = best;
  // The fine pass keeps best_score, so it can only improve on the coarse winner. The 1e-9 slack
  // keeps rounding in the summed steps from dropping the last angle.
  for (double a = coarse - 0.25; a <= coarse + 0.25 + 1e-9; a += kSkewStepDegrees) {
    if (std::fabs(a) > kMaxSkewDegrees + 1e-9) continue;
    double s = Score(cells, gw, gh, a, base_rows, base_cols, &hist);
    if (s > best_score) {
      best_score = s;
      best = a;
    }
  }
  // A sharpening of less than a per cent is no evidence of skew.
  if (best_score < level * 1.01 || std::fabs(best) < kSkewStepDegrees / 2) return 0.0;
  return best;
}

// Works backwards from each output pixel to its source position, so the result has no holes. The
// size is unchanged, so corners turned outside are lost. The out image must not be the page
// itself, since its levels are overwritten before the page is read.
void RotateGrey(const GreyImage& page, double degrees, uint8_t fill, GreyImage* out) {
  const int w = page.width;
  const int h = page.height;
  out->width = w;
  out->height = h;
  out->level.assign(static_cast<size_t>(w) * h, fill);
  const double a = degrees * M_PI / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const double cx = (w - 1) / 2.0;
  const double cy = (h - 1) / 2.0;
  for (int y = 0; y < h; ++y) {
    const double dy = y - cy;
    uint8_t* row = &out->level[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      const double dx = x - cx;
      const double sx = cx + dx * c - dy * s;
      const double sy = cy + dx * s + dy * c;
      // Positions outside the page keep the fill level.
      if (!(sx >= 0 && sy >= 0 && sx <= w - 1 && sy <= h - 1)) continue;
      // Stopping at w - 2 leaves a right-hand neighbour: for w = 100 and sx = 99, x0 is 98 and fx
      // is 1, which picks the last column exactly. A page one pixel wide uses column 0 twice.
      const int x0 = std::min(static_cast<int>(sx), w - 2 < 0 ? 0 : w - 2);
      const int y0 = std::min(static_cast<int>(sy), h - 2 < 0 ? 0 : h - 2);
      const int x1 = std::min(x0 + 1, w - 1);
      const int y1 = std::min(y0 + 1, h - 1);
      const double fx = sx - x0;
      const double fy = sy - y0;
      const double top = page.At(x0, y0) * (1 - fx) + page.At(x1, y0) * fx;
      const double bottom = page.At(x0, y1) * (1 - fx) + page.At(x1, y1) * fx;
      const double v = top * (1 - fy) + bottom * fy;
      // Adding 0.5 makes the truncating cast round to nearest, and the clamp brings 255.5 back to
      // 255 before it.
      row[x] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5)));
    }
  }
}

}  // namespace zishi_read
