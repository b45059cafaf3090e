// The plain records that the reading stages pass to each other: grey pages,
// packed 1-bit pages and rectangles.
#ifndef ZISHI_READER_RECORDS_H
#define ZISHI_READER_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zishi_read {

// Grey levels, 0 black to 255 white, row by row without padding.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> level;

  uint8_t At(int x, int y) const { return level[static_cast<size_t>(y) * width + x]; }
  uint8_t& At(int x, int y) { return level[static_cast<size_t>(y) * width + x]; }
};

// Packed 1-bit rows, 1 = ink: pixel x of row y is bit 7 - (x mod 8) of byte
// x / 8 of the row, the layout of the recogniser's requests.
struct BitImage {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<uint8_t> bits;

  void Reset(int w, int h) {
    width = w;
    height = h;
    stride = (w + 7) / 8;
    bits.assign(static_cast<size_t>(stride) * h, 0);
  }
  bool Ink(int x, int y) const {
    return (bits[static_cast<size_t>(y) * stride + (x >> 3)] >> (7 - (x & 7))) & 1;
  }
  void Set(int x, int y) { bits[static_cast<size_t>(y) * stride + (x >> 3)] |= 0x80 >> (x & 7); }
  const uint8_t* Row(int y) const { return bits.data() + static_cast<size_t>(y) * stride; }
  // Every row's address, as a recognition request takes them.
  std::vector<const uint8_t*> Rows() const {
    std::vector<const uint8_t*> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = Row(y);
    return rows;
  }
};

// A rectangle: columns left..right-1, rows top..bottom-1.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
};

// The smallest rectangle holding both (an empty one counts as nothing).
inline Rect Union(const Rect& a, const Rect& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  Rect r;
  r.left = a.left < b.left ? a.left : b.left;
  r.top = a.top < b.top ? a.top : b.top;
  r.right = a.right > b.right ? a.right : b.right;
  r.bottom = a.bottom > b.bottom ? a.bottom : b.bottom;
  return r;
}

}  // namespace zishi_read

#endif  // ZISHI_READER_RECORDS_H
