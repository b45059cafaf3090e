// The copy of the caller's character box into the work bitmap, and the
// trimming of a glyph box to the bounding box of its ink with the aspect class
// that chooses the normalisation mode.
#include "image/work_bitmap.h"

#include <cstddef>
#include <cstring>

#include "image/bit_tables.h"

namespace zishi {
namespace {

const uint8_t* RowAt(const WorkBitmap* bitmap, int32_t y) {
  return bitmap->bits + static_cast<size_t>(y) * static_cast<size_t>(bitmap->stride);
}

// True when row holds ink in columns l..r (l <= r).
bool RowHasInk(const uint8_t* row, int32_t l, int32_t r) {
  int32_t lb = l >> 3;
  int32_t rb = r >> 3;
  uint8_t lm = ByteFromOffset(l & 7);
  uint8_t rm = ByteThroughOffset(r & 7);
  if (lb == rb) return (row[lb] & lm & rm) != 0;
  if ((row[lb] & lm) != 0 || (row[rb] & rm) != 0) return true;
  int32_t b = lb + 1;
  for (; b + 8 <= rb; b += 8) {
    uint64_t word;
    std::memcpy(&word, row + b, 8);
    if (word != 0) return true;
  }
  for (; b < rb; ++b) {
    if (row[b] != 0) return true;
  }
  return false;
}

// The leftmost ink column of row in l..r, or -1.
int32_t FirstInkColumn(const uint8_t* row, int32_t l, int32_t r) {
  int32_t lb = l >> 3;
  int32_t rb = r >> 3;
  for (int32_t b = lb; b <= rb; ++b) {
    uint8_t v = row[b];
    if (b == lb) v = static_cast<uint8_t>(v & ByteFromOffset(l & 7));
    if (b == rb) v = static_cast<uint8_t>(v & ByteThroughOffset(r & 7));
    if (v != 0) return 8 * b + kByteFacts.first[v];
  }
  return -1;
}

// The rightmost ink column of row in l..r, or -1.
int32_t LastInkColumn(const uint8_t* row, int32_t l, int32_t r) {
  int32_t lb = l >> 3;
  int32_t rb = r >> 3;
  for (int32_t b = rb; b >= lb; --b) {
    uint8_t v = row[b];
    if (b == lb) v = static_cast<uint8_t>(v & ByteFromOffset(l & 7));
    if (b == rb) v = static_cast<uint8_t>(v & ByteThroughOffset(r & 7));
    if (v != 0) return 8 * b + kByteFacts.last[v];
  }
  return -1;
}

// Bytes lb .. lb + 7 of a row of `stride` bytes as one word, byte lb on
// top; bytes past the row's end read as zero.  `room`: the bytes of the
// bitmap's rows from the row's byte lb on; where eight of them are there, they are
// read whole (those past the row's end are the next row's, and the caller
// masks them away), else nothing past the row is touched.
uint64_t RowWordFrom(const uint8_t* row, int32_t lb, int32_t stride, size_t room) {
  if (lb + 8 <= stride || room >= 8) return BigEndianWord(row + lb);
  if (stride >= 8) return BigEndianWord(row + stride - 8) << (8 * (lb + 8 - stride));
  // A row of fewer than eight bytes: its bytes from lb on in pieces of 4, 2
  // and 1.
  const uint8_t* bytes = row + lb;
  int32_t n = stride - lb;
  uint64_t v = 0;
  int32_t at = 0;
  if ((n & 4) != 0) {
    v = static_cast<uint64_t>((static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                              (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3])
        << 32;
    at = 4;
  }
  if ((n & 2) != 0) {
    v |= static_cast<uint64_t>((static_cast<uint32_t>(bytes[at]) << 8) | bytes[at + 1]) << (48 - 8 * at);
    at += 2;
  }
  if ((n & 1) != 0) v |= static_cast<uint64_t>(bytes[at]) << (56 - 8 * at);
  return v;
}

// TrimGlyphBox for a box whose columns lie within eight bytes (any box up
// to 57 columns wide): one pass over its rows, each read as one word masked
// to the box's columns, the ink rows noted and their words joined; the
// joined word's first and last set bits are the ink's left and right
// columns (any other bits a word holds are masked away).  False, with
// nothing written, when the box's columns span more bytes.
bool TrimNarrowBox(const WorkBitmap* bitmap, GlyphBox* box) {
  int32_t lb = box->left >> 3;
  if ((box->right >> 3) - lb > 7) return false;
  // Column c of the box at bit 63 - (c - 8 lb) of a row word.
  uint64_t columns = (~uint64_t{0} >> (box->left - 8 * lb)) & (~uint64_t{0} << (63 - (box->right - 8 * lb)));
  uint64_t ink = 0;
  int32_t top = -1;
  int32_t bottom = -1;
  const size_t stride = static_cast<size_t>(bitmap->stride);
  // Whole words may reach into the next rows of the box, never past them.
  const size_t end = (static_cast<size_t>(box->bottom) + 1) * stride;
  for (int32_t y = box->top; y <= box->bottom; ++y) {
    size_t at = static_cast<size_t>(y) * stride + static_cast<size_t>(lb);
    uint64_t w = RowWordFrom(RowAt(bitmap, y), lb, bitmap->stride, end - at) & columns;
    if (w == 0) continue;
    if (top < 0) top = y;
    bottom = y;
    ink |= w;
  }
  if (top < 0) {
    // No ink: each edge walks up to its opposite one, leaving the pixel at
    // (bottom, right) of the input box.
    if (box->left < box->right) box->left = box->right;
    if (box->top < box->bottom) box->top = box->bottom;
    return true;
  }
  box->left = 8 * lb + 63 - HighestSetBit(ink);
  box->right = 8 * lb + 63 - CountTrailingZeros(ink);
  box->top = top;
  box->bottom = bottom;
  return true;
}

// Wide when the width W + 1 exceeds 3 H; tall when 4 (W + 1) < H + 1.  The
// wide test comes first and both comparisons are strict.
int32_t AspectClass(const GlyphBox& box) {
  int64_t w = static_cast<int64_t>(box.right) - box.left;
  int64_t h = static_cast<int64_t>(box.bottom) - box.top;
  if (w + 1 > 3 * h) return ASPECT_WIDE;
  if (4 * w + 4 < h + 1) return ASPECT_TALL;
  return ASPECT_NORMAL;
}

}  // namespace

void CopyCharacterBox(const uint8_t* const* rows, int32_t top, int32_t bottom, int32_t left,
                      int32_t right, WorkBitmap* bitmap) {
  if (top >= bottom || left >= right) return;
  // Destination byte b takes source columns left + 8 b .. left + 8 b + 7: the
  // rest of source byte first + b and, unless the box starts on a byte
  // boundary, the head of the next one.  The next byte is read only while it
  // still holds columns of the box.
  int32_t width = right - left;
  size_t first = static_cast<size_t>(left >> 3);
  size_t last = static_cast<size_t>((right - 1) >> 3);
  int shift = left & 7;
  int32_t count = (width + 7) >> 3;
  uint8_t tail = ByteThroughOffset((width - 1) & 7);
  // Whether the last destination byte needs a second source byte.
  bool tail_pair = first + static_cast<size_t>(count - 1) < last;
  for (int32_t sy = top; sy < bottom; ++sy) {
    const uint8_t* src = rows[sy] + first;
    uint8_t* dst = bitmap->bits + static_cast<size_t>(sy - top) * static_cast<size_t>(bitmap->stride);
    if (shift == 0) {
      std::memcpy(dst, src, static_cast<size_t>(count));
    } else {
      for (int32_t b = 0; b + 1 < count; ++b) {
        dst[b] = static_cast<uint8_t>((src[b] << shift) | (src[b + 1] >> (8 - shift)));
      }
      uint8_t v = static_cast<uint8_t>(src[count - 1] << shift);
      if (tail_pair) v = static_cast<uint8_t>(v | (src[count] >> (8 - shift)));
      dst[count - 1] = v;
    }
    dst[count - 1] = static_cast<uint8_t>(dst[count - 1] & tail);
  }
}

int32_t TrimGlyphBox(const WorkBitmap* bitmap, const GlyphBox* in, GlyphBox* out) {
  *out = *in;
  if (in->right == in->left || in->bottom == in->top) return ASPECT_NONE;

  // Removing blank columns over the box's height and then blank rows over the
  // remaining columns ends at the bounding box of the ink, so the rows are
  // found first (cheap, row-wise) and the columns only over them.
  GlyphBox box = *in;
  if (box.left <= box.right && box.top <= box.bottom && TrimNarrowBox(bitmap, &box)) {
    *out = box;
    return AspectClass(box);
  }
  int32_t top = -1;
  int32_t bottom = -1;
  if (box.left <= box.right) {
    for (int32_t y = box.top; y <= box.bottom; ++y) {
      if (RowHasInk(RowAt(bitmap, y), box.left, box.right)) {
        top = y;
        break;
      }
    }
    if (top >= 0) {
      for (int32_t y = box.bottom; y >= top; --y) {
        if (RowHasInk(RowAt(bitmap, y), box.left, box.right)) {
          bottom = y;
          break;
        }
      }
    }
  }
  if (top < 0) {
    // No ink: each edge walks up to its opposite one, leaving the pixel at
    // (bottom, right) of the input box.
    if (box.left < box.right) box.left = box.right;
    if (box.top < box.bottom) box.top = box.bottom;
    *out = box;
    return AspectClass(box);
  }

  int32_t left = box.right + 1;
  int32_t right = box.left - 1;
  for (int32_t y = top; y <= bottom; ++y) {
    const uint8_t* row = RowAt(bitmap, y);
    if (left > box.left) {
      int32_t x = FirstInkColumn(row, box.left, left - 1);
      if (x >= 0) left = x;
    }
    if (right < box.right) {
      int32_t x = LastInkColumn(row, right + 1, box.right);
      if (x >= 0) right = x;
    }
    if (left == box.left && right == box.right) break;
  }
  box.left = left;
  box.right = right;
  box.top = top;
  box.bottom = bottom;
  *out = box;
  return AspectClass(box);
}

}  // namespace zishi
