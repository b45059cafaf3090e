// Polarity by the skewness of local departures, and Sauvola thresholds over a
// sliding window kept as running column sums (memory of a few rows).
#include "binarise/binarise.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zishi_read {

bool FindInverted(const GreyImage& page) {
  const int b = kPolarityBlock;
  const int bw = (page.width + b - 1) / b;
  const int bh = (page.height + b - 1) / b;
  if (bw == 0 || bh == 0) return false;
  // Block means from every fourth pixel.
  std::vector<double> sum(static_cast<size_t>(bw) * bh, 0.0);
  std::vector<int> count(sum.size(), 0);
  for (int y = 0; y < page.height; y += 4) {
    for (int x = 0; x < page.width; x += 4) {
      size_t i = static_cast<size_t>(y / b) * bw + x / b;
      sum[i] += page.At(x, y);
      ++count[i];
    }
  }
  std::vector<double> mean(sum.size(), 0.0);
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      double s = 0;
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          int yy = by + dy, xx = bx + dx;
          if (yy < 0 || yy >= bh || xx < 0 || xx >= bw) continue;
          s += sum[static_cast<size_t>(yy) * bw + xx];
          n += count[static_cast<size_t>(yy) * bw + xx];
        }
      }
      mean[static_cast<size_t>(by) * bw + bx] = n > 0 ? s / n : 0.0;
    }
  }
  double third = 0;
  for (int y = 0; y < page.height; y += 3) {
    for (int x = 0; x < page.width; x += 3) {
      double d = page.At(x, y) - mean[static_cast<size_t>(y / b) * bw + x / b];
      third += d * d * d;
    }
  }
  return third > 0;
}

void InvertLevels(GreyImage* page) {
  for (uint8_t& v : page->level) v = static_cast<uint8_t>(255 - v);
}

namespace {

// Calls visit(x, y, level, mean, deviation) for every pixel whose level is
// below the mean of its window (only those can be ink), over running column
// sums of the rows [y - r, y + r]; 32 bits hold (2 * 60 + 1)^2 * 255^2.
template <typename Visit>
void ForDarkPixels(const GreyImage& page, int radius, Visit visit) {
  const int w = page.width;
  const int h = page.height;
  std::vector<uint32_t> col_sum(w, 0), col_sq(w, 0);
  // The window's rows move down by one: the row entering is added and the
  // one leaving taken off, in one pass.
  auto move_rows = [&](int enter, int leave) {
    const uint8_t* in = enter >= 0 ? &page.level[static_cast<size_t>(enter) * w] : nullptr;
    const uint8_t* out = leave >= 0 ? &page.level[static_cast<size_t>(leave) * w] : nullptr;
    for (int x = 0; x < w; ++x) {
      const uint32_t a = in != nullptr ? in[x] : 0;
      const uint32_t b = out != nullptr ? out[x] : 0;
      col_sum[x] += a - b;
      col_sq[x] += a * a - b * b;
    }
  };
  for (int y = 0; y < std::min(radius, h); ++y) move_rows(y, -1);
  const int span = 2 * radius + 1;
  for (int y = 0; y < h; ++y) {
    move_rows(y + radius < h ? y + radius : -1, y - radius - 1 >= 0 ? y - radius - 1 : -1);
    const int rows = std::min(h - 1, y + radius) - std::max(0, y - radius) + 1;
    const uint8_t* row = &page.level[static_cast<size_t>(y) * w];
    uint32_t s = 0, q = 0;
    for (int x = 0; x < std::min(radius, w); ++x) {
      s += col_sum[x];
      q += col_sq[x];
    }
    for (int x = 0; x < w; ++x) {
      if (x + radius < w) {
        s += col_sum[x + radius];
        q += col_sq[x + radius];
      }
      if (x - radius - 1 >= 0) {
        s -= col_sum[x - radius - 1];
        q -= col_sq[x - radius - 1];
      }
      const int cols = x >= radius && x + radius < w ? span
                                                     : std::min(w - 1, x + radius) - std::max(0, x - radius) + 1;
      const uint32_t count = static_cast<uint32_t>(rows * cols);
      // At or above the mean (level * count >= sum) a pixel is never ink.
      if (row[x] * count >= s) continue;
      const float n = static_cast<float>(count);
      const float m = static_cast<float>(s) / n;
      const float var = static_cast<float>(q) / n - m * m;
      visit(x, y, static_cast<float>(row[x]), m, var > 0 ? std::sqrt(var) : 0.0f);
    }
  }
}

// Sauvola's threshold of a pixel from its window's mean m and standard
// deviation sd (of at most 128).
inline float SauvolaThreshold(float m, float sd, float k) { return m * (1.0f + k * (sd / 128.0f - 1.0f)); }

}  // namespace

void BinariseSauvola(const GreyImage& page, int radius, float k, BitImage* out) {
  out->Reset(page.width, page.height);
  if (page.width == 0 || page.height == 0) return;
  radius = std::max(1, std::min(radius, 60));
  ForDarkPixels(page, radius, [&](int x, int y, float v, float m, float sd) {
    if (v < SauvolaThreshold(m, sd, k)) out->Set(x, y);
  });
}

void BinariseSauvola(const GreyImage& page, int radius, float k, BitImage* out, ThresholdMargin* margin) {
  out->Reset(page.width, page.height);
  margin->width = page.width;
  margin->height = page.height;
  margin->margin.assign(page.level.size(), 127);
  if (page.width == 0 || page.height == 0) return;
  radius = std::max(1, std::min(radius, 60));
  int8_t* held = margin->margin.data();
  ForDarkPixels(page, radius, [&](int x, int y, float v, float m, float sd) {
    const float below = v - SauvolaThreshold(m, sd, k);
    if (below < 0.0f) out->Set(x, y);
    // Levels and thresholds lie within 0..255 (sd <= 128): below is finite.
    held[static_cast<size_t>(y) * page.width + x] =
        static_cast<int8_t>(std::floor(std::min(127.0f, std::max(-127.0f, below))));
  });
}

namespace {

// The level below which 1 / share of every other pixel of every other row
// lies (0 for an empty page); *sampled receives the count of those pixels.
int LevelOfShare(const GreyImage& page, long long share, long long* sampled) {
  std::vector<long long> hist(256, 0);
  long long total = 0;
  for (int y = 0; y < page.height; y += 2) {
    const uint8_t* row = &page.level[static_cast<size_t>(y) * page.width];
    for (int x = 0; x < page.width; x += 2) ++hist[row[x]];
    total += (page.width + 1) / 2;
  }
  *sampled = total;
  long long seen = 0;
  int level = 0;
  while (level < 255 && (seen += hist[level]) * share < total) ++level;
  return level;
}

}  // namespace

int DarkestLevel(const GreyImage& page) {
  long long sampled = 0;
  return LevelOfShare(page, 1000, &sampled);
}

int PaperLevel(const GreyImage& page) {
  long long sampled = 0;
  const int level = LevelOfShare(page, 2, &sampled);
  return sampled == 0 ? 255 : level;
}

double EdgeSoftness(const GreyImage& page) {
  std::vector<long long> hist(256, 0);
  for (uint8_t v : page.level) ++hist[v];
  const long long n = static_cast<long long>(page.level.size());
  long long seen = 0;
  int dark = 0, paper = 0;
  while (dark < 255 && (seen += hist[dark]) * 1000 < n) ++dark;
  seen = 0;
  while (paper < 255 && (seen += hist[paper]) * 2 < n) ++paper;
  const int quarter = (paper - dark) / 4;
  if (quarter <= 0) return 0.0;
  long long ink = 0, edge = 0;
  for (int v = 0; v < 256; ++v) {
    if (v <= dark + quarter) {
      ink += hist[v];
    } else if (v < paper - quarter) {
      edge += hist[v];
    }
  }
  return ink > 0 ? static_cast<double>(edge) / static_cast<double>(ink) : 0.0;
}

bool SharpenGrey(GreyImage* page, int halfwidth, float fract) {
  if (page->width == 0 || page->height == 0) return true;
  PIX* grey = pixCreate(page->width, page->height, 8);
  if (grey == nullptr) return false;
  const int wpl = pixGetWpl(grey);
  l_uint32* data = pixGetData(grey);
  for (int y = 0; y < page->height; ++y) {
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    const uint8_t* row = &page->level[static_cast<size_t>(y) * page->width];
    for (int x = 0; x < page->width; ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  PIX* sharp = pixUnsharpMaskingGray(grey, halfwidth, fract);
  pixDestroy(&grey);
  if (sharp == nullptr) return false;
  const int swpl = pixGetWpl(sharp);
  const l_uint32* sdata = pixGetData(sharp);
  for (int y = 0; y < page->height; ++y) {
    const l_uint32* line = sdata + static_cast<size_t>(y) * swpl;
    uint8_t* row = &page->level[static_cast<size_t>(y) * page->width];
    for (int x = 0; x < page->width; ++x) row[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, x));
  }
  pixDestroy(&sharp);
  return true;
}

}  // namespace zishi_read
