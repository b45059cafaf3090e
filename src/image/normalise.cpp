// Size normalisation: the trimmed, smoothed glyph is resampled onto the packed
// 48 x 48 grid so that its centre of ink lands on cell 23 of each axis, and
// the packed grid is spread to one byte per pixel.
#include "image/normalise.h"

#include <cstddef>
#include <cstring>

#include "image/bit_tables.h"
#include "image/smooth.h"

namespace zishi {
namespace {

constexpr int32_t kHalf = kNormSide / 2;  // 24 cells on each side of the centre

// Ink count and the sums of the ink's column and row numbers over the box.
// 64 bits hold them for any box of the 65535-pixel bitmap.
struct InkSums {
  uint64_t count;
  uint64_t columns;
  uint64_t rows;
};

InkSums SumInk(const WorkBitmap* bitmap, const GlyphBox& box) {
  InkSums sums = {0, 0, 0};
  int32_t lb = box.left >> 3;
  int32_t rb = box.right >> 3;
  uint8_t lm = ByteFromOffset(box.left & 7);
  uint8_t rm = ByteThroughOffset(box.right & 7);
  for (int32_t y = box.top; y <= box.bottom; ++y) {
    const uint8_t* row = bitmap->bits + static_cast<size_t>(y) * static_cast<size_t>(bitmap->stride);
    uint64_t count = 0;
    uint64_t columns = 0;
    for (int32_t b = lb; b <= rb; ++b) {
      uint8_t v = row[b];
      if (b == lb) v = static_cast<uint8_t>(v & lm);
      if (b == rb) v = static_cast<uint8_t>(v & rm);
      if (v == 0) continue;
      uint64_t c = kByteFacts.count[v];
      count += c;
      columns += c * static_cast<uint64_t>(8 * b) + kByteFacts.offsets[v];
    }
    sums.count += count;
    sums.columns += columns;
    sums.rows += count * static_cast<uint64_t>(y);
  }
  return sums;
}

// Truncation toward zero of a placement product.  A half-extent is at most M
// and f at most 24 / M rounded up, so the product stays below 25; the range is
// still tested first (NaN included), and the result kept within 0..24 so that
// the placements never leave the 48 map entries.
int32_t TruncateProduct(float v) {
  if (!(v >= 0.0f)) return 0;
  if (!(v < 24.0f)) return kHalf;
  return static_cast<int32_t>(v);
}

// Bytes first .. first + 7 of a row as one word, first byte on top; bytes
// past the row's end read as zero and are never touched.
uint64_t RowWordAt(const uint8_t* row, int32_t first, int32_t stride) {
  if (first + 8 <= stride) return BigEndianWord(row + first);
  uint64_t v = 0;
  for (int32_t b = first; b < stride; ++b) v |= static_cast<uint64_t>(row[b]) << (56 - 8 * (b - first));
  return v;
}

// The byte of eight NormGlyph pixels whose source bits pick[0..7] select from
// word (leftmost pixel on top).
uint32_t PickEight(uint64_t word, const uint64_t* pick) {
  return (static_cast<uint32_t>((word & pick[0]) != 0) << 7) | (static_cast<uint32_t>((word & pick[1]) != 0) << 6) |
         (static_cast<uint32_t>((word & pick[2]) != 0) << 5) | (static_cast<uint32_t>((word & pick[3]) != 0) << 4) |
         (static_cast<uint32_t>((word & pick[4]) != 0) << 3) | (static_cast<uint32_t>((word & pick[5]) != 0) << 2) |
         (static_cast<uint32_t>((word & pick[6]) != 0) << 1) | static_cast<uint32_t>((word & pick[7]) != 0);
}

// Sets NormGlyph pixel (y, x) for y in y0..y1 and x in x0..x1 wherever the
// work bitmap pixel at (row_map[y], column_map[x]) is ink.  A mapped position
// outside the box is background by test and is never read.
void Resample(const WorkBitmap* bitmap, const GlyphBox& box, const int32_t* column_map,
              const int32_t* row_map, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
              uint8_t norm[kNormBytes]) {
  // inside: bit 47 - x for each column x that samples inside the box.
  uint64_t inside = 0;
  int32_t low = box.right;
  int32_t high = box.left;
  for (int32_t x = x0; x <= x1; ++x) {
    int32_t c = column_map[x];
    if (c < box.left || c > box.right) continue;
    inside |= 1ull << (kNormSide - 1 - x);
    if (c < low) low = c;
    if (c > high) high = c;
  }
  if (inside == 0) return;
  // When the sampled columns lie within one 64-pixel word of each row (the
  // usual case), each pixel is one bit of that word; otherwise a byte and a
  // mask.  Columns outside x0..x1 or outside the box select nothing.
  int32_t first = low >> 3;
  bool one_word = high - 8 * first < 64;
  uint64_t select[kNormSide];
  int32_t offset[kNormSide];
  uint8_t mask[kNormSide];
  for (int32_t x = 0; x < kNormSide; ++x) {
    int32_t c = column_map[x];
    bool in = x >= x0 && x <= x1 && ((inside >> (kNormSide - 1 - x)) & 1) != 0;
    select[x] = in && one_word ? 1ull << (63 - (c - 8 * first)) : 0;
    offset[x] = in ? c >> 3 : 0;
    mask[x] = in ? BitMask[c & 7] : 0;
  }
  int32_t previous = -1;
  for (int32_t y = y0; y <= y1; ++y) {
    int32_t r = row_map[y];
    if (r < box.top || r > box.bottom) {
      previous = -1;
      continue;
    }
    uint8_t* out = norm + kNormRowBytes * y;
    if (r == previous) {
      // Consecutive rows stretched from one source row are equal.
      std::memcpy(out, out - kNormRowBytes, kNormRowBytes);
      continue;
    }
    previous = r;
    const uint8_t* row = bitmap->bits + static_cast<size_t>(r) * static_cast<size_t>(bitmap->stride);
    if (one_word) {
      uint64_t word = RowWordAt(row, first, bitmap->stride);
      for (int32_t b = 0; b < kNormRowBytes; ++b) {
        out[b] = static_cast<uint8_t>(out[b] | PickEight(word, select + 8 * b));
      }
    } else {
      for (int32_t b = 0; b < kNormRowBytes; ++b) {
        uint32_t v = 0;
        for (int k = 0; k < 8; ++k) v |= static_cast<uint32_t>((row[offset[8 * b + k]] & mask[8 * b + k]) != 0) << (7 - k);
        out[b] = static_cast<uint8_t>(out[b] | v);
      }
    }
  }
}

// Unpacked bytes of each packed byte value.
struct UnpackTable {
  uint8_t bytes[256][8];
};

constexpr UnpackTable MakeUnpackTable() {
  UnpackTable t{};
  for (int v = 0; v < 256; ++v) {
    for (int k = 0; k < 8; ++k) t.bytes[v][k] = static_cast<uint8_t>((v >> (7 - k)) & 1);
  }
  return t;
}

constexpr UnpackTable kUnpackTable = MakeUnpackTable();

}  // namespace

void MapRange(int32_t* map, int32_t i0, int32_t i1, int32_t s0, int32_t s1) {
  int32_t dn = i1 - i0;
  int32_t ds = s1 - s0;
  map[i0] = s0;
  if (ds <= dn) {
    if (i0 >= i1) return;
    int32_t e = 2 * ds - dn;
    int32_t s = s0;
    for (int32_t k = i0 + 1; k <= i1; ++k) {
      if (e >= 0) {
        ++s;
        e += 2 * (ds - dn);
      } else {
        e += 2 * ds;
      }
      map[k] = s;
    }
  } else {
    if (s0 >= s1) return;
    int32_t e = 2 * dn - ds;
    int32_t k = i0;
    for (int32_t s = s0 + 1; s <= s1; ++s) {
      if (e >= 0) {
        ++k;
        e += 2 * (dn - ds);
      } else {
        e += 2 * dn;
      }
      map[k] = s;
    }
  }
}

int32_t NormaliseGlyph(WorkBitmap* bitmap, const GlyphBox* initial, uint8_t norm[kNormBytes]) {
  std::memset(norm, 0, kNormBytes);
  GlyphBox box;
  int32_t aspect = TrimGlyphBox(bitmap, initial, &box);
  if (aspect == ASPECT_NONE) return -1;
  SmoothStrokes(bitmap, &box);

  InkSums sums = SumInk(bitmap, box);
  if (sums.count == 0) return -1;
  // The centroid lies inside the box, so it fits 16 bits.
  int32_t cx = static_cast<uint16_t>(sums.columns / sums.count);
  int32_t cy = static_cast<uint16_t>(sums.rows / sums.count);

  int32_t column_map[kNormSide];
  int32_t row_map[kNormSide];
  if (aspect == ASPECT_NORMAL) {
    // Each half of each axis is stretched on its own over 24 cells.
    MapRange(column_map, 0, kHalf - 1, box.left, cx);
    MapRange(row_map, 0, kHalf - 1, box.top, cy);
    MapRange(column_map, kHalf, kNormSide - 1, cx + 1, box.right);
    MapRange(row_map, kHalf, kNormSide - 1, cy + 1, box.bottom);
    Resample(bitmap, box, column_map, row_map, 0, kNormSide - 1, 0, kNormSide - 1, norm);
    return ASPECT_NORMAL;
  }

  // One scale factor: the longest half-extent spans 24 cells.  M is held in
  // 32 bits, so even a 65535-pixel glyph keeps a positive scale.
  int32_t lx = cx - box.left + 1;
  int32_t rx = box.right - cx;
  int32_t ty = cy - box.top + 1;
  int32_t by = box.bottom - cy;
  int32_t m = lx;
  if (rx > m) m = rx;
  if (ty > m) m = ty;
  if (by > m) m = by;
  float f = static_cast<float>(24.0 / static_cast<double>(m));
  int32_t h = kHalf - TruncateProduct(static_cast<float>(lx) * f);
  int32_t k = kHalf - TruncateProduct(static_cast<float>(ty) * f);
  int32_t h2 = kHalf - 1 + TruncateProduct(static_cast<float>(rx) * f);
  int32_t k2 = kHalf - 1 + TruncateProduct(static_cast<float>(by) * f);
  MapRange(column_map, h, kHalf - 1, box.left, cx);
  MapRange(row_map, k, kHalf - 1, box.top, cy);
  MapRange(column_map, kHalf, h2, cx + 1, box.right);
  MapRange(row_map, kHalf, k2, cy + 1, box.bottom);
  Resample(bitmap, box, column_map, row_map, h, h2, k, k2, norm);
  return aspect;
}

void UnpackGlyph(const uint8_t norm[kNormBytes], uint8_t unpacked[kUnpackedBytes]) {
  for (int i = 0; i < kNormBytes; ++i) std::memcpy(unpacked + 8 * i, kUnpackTable.bytes[norm[i]], 8);
}

}  // namespace zishi
