// Test pictures for the image and feature stages: a work bitmap owned by the
// test, built from rows of '1'/'0' text, read back as text, and random glyphs
// made of strokes and noise.
#ifndef ZISHI_TESTS_IMAGE_GLYPH_FIXTURE_H
#define ZISHI_TESTS_IMAGE_GLYPH_FIXTURE_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/normalise.h"
#include "image/work_bitmap.h"

namespace zishi_test {

using zishi::GlyphBox;
using zishi::WorkBitmap;

// A work bitmap of side S (S rows of (S + 7) >> 3 bytes), or of fewer rows
// when a test needs a very wide bitmap but touches only its first rows.
class TestBitmap {
 public:
  explicit TestBitmap(int side, int rows = -1)
      : bytes_(static_cast<size_t>(rows < 0 ? side : rows) * static_cast<size_t>((side + 7) >> 3), 0) {
    view_.bits = bytes_.data();
    view_.side = static_cast<uint16_t>(side);
    view_.stride = (side + 7) >> 3;
  }
  TestBitmap(const TestBitmap& other) : bytes_(other.bytes_), view_(other.view_) { view_.bits = bytes_.data(); }
  TestBitmap& operator=(const TestBitmap& other) {
    bytes_ = other.bytes_;
    view_ = other.view_;
    view_.bits = bytes_.data();
    return *this;
  }

  WorkBitmap* view() { return &view_; }
  const WorkBitmap* view() const { return &view_; }
  int side() const { return view_.side; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  bool Get(int y, int x) const {
    return (bytes_[static_cast<size_t>(y) * view_.stride + (x >> 3)] & (0x80 >> (x & 7))) != 0;
  }
  void Set(int y, int x, bool ink) {
    uint8_t& b = bytes_[static_cast<size_t>(y) * view_.stride + (x >> 3)];
    if (ink) {
      b = static_cast<uint8_t>(b | (0x80 >> (x & 7)));
    } else {
      b = static_cast<uint8_t>(b & ~(0x80 >> (x & 7)));
    }
  }

 private:
  std::vector<uint8_t> bytes_;
  WorkBitmap view_;
};

// Picture rows of '1' (ink) and '0', placed with their top-left at (y0, x0) of
// a bitmap of the given side (at least large enough).
inline TestBitmap FromPicture(const std::vector<std::string>& rows, int side = 0, int y0 = 0, int x0 = 0) {
  int width = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  int need = std::max(y0 + static_cast<int>(rows.size()), x0 + width);
  TestBitmap bitmap(std::max(side, std::max(need, 1)));
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) {
      if (rows[y][x] == '1') bitmap.Set(y0 + static_cast<int>(y), x0 + static_cast<int>(x), true);
    }
  }
  return bitmap;
}

// The pixels of a box as picture rows.
inline std::vector<std::string> ToPicture(const TestBitmap& bitmap, const GlyphBox& box) {
  std::vector<std::string> rows;
  for (int y = box.top; y <= box.bottom; ++y) {
    std::string row;
    for (int x = box.left; x <= box.right; ++x) row += bitmap.Get(y, x) ? '1' : '0';
    rows.push_back(row);
  }
  return rows;
}

// A solid block of h rows by w columns at (y0, x0).
inline void FillBlock(TestBitmap* bitmap, int y0, int x0, int h, int w) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) bitmap->Set(y, x, true);
  }
}

inline GlyphBox Box(int left, int top, int right, int bottom) { return GlyphBox{left, top, right, bottom}; }

// Random ink in the box: a few strokes (bars of random thickness) over noise
// of a random density, so that every smoothing rule and edge case shows up.
inline void DrawRandomGlyph(std::mt19937* rng, TestBitmap* bitmap, const GlyphBox& box) {
  int w = box.right - box.left + 1;
  int h = box.bottom - box.top + 1;
  std::uniform_int_distribution<int> percent(0, 99);
  int density = percent(*rng) % 60;
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = box.left; x <= box.right; ++x) {
      if (percent(*rng) < density) bitmap->Set(y, x, true);
    }
  }
  int strokes = percent(*rng) % 6;
  for (int s = 0; s < strokes; ++s) {
    bool horizontal = percent(*rng) < 50;
    int thick = 1 + percent(*rng) % 4;
    if (horizontal) {
      int y0 = box.top + percent(*rng) % h;
      int x0 = box.left + percent(*rng) % w;
      int len = 1 + percent(*rng) % w;
      for (int y = y0; y < std::min(y0 + thick, box.bottom + 1); ++y) {
        for (int x = x0; x < std::min(x0 + len, box.right + 1); ++x) bitmap->Set(y, x, true);
      }
    } else {
      int y0 = box.top + percent(*rng) % h;
      int x0 = box.left + percent(*rng) % w;
      int len = 1 + percent(*rng) % h;
      for (int y = y0; y < std::min(y0 + len, box.bottom + 1); ++y) {
        for (int x = x0; x < std::min(x0 + thick, box.right + 1); ++x) bitmap->Set(y, x, true);
      }
    }
  }
}

// The unpacked 48 x 48 glyph of picture rows (missing rows and columns blank).
inline std::vector<uint8_t> UnpackedPicture(const std::vector<std::string>& rows) {
  std::vector<uint8_t> unpacked(zishi::kUnpackedBytes, 0);
  for (size_t y = 0; y < rows.size() && y < 48; ++y) {
    for (size_t x = 0; x < rows[y].size() && x < 48; ++x) unpacked[48 * y + x] = rows[y][x] == '1' ? 1 : 0;
  }
  return unpacked;
}

}  // namespace zishi_test

#endif  // ZISHI_TESTS_IMAGE_GLYPH_FIXTURE_H
