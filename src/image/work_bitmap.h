// The square 1-bit work bitmap that holds a copy of the caller's character
// box, the glyph box within it, and the trimming that finds the ink.
#ifndef ZISHI_IMAGE_WORK_BITMAP_H
#define ZISHI_IMAGE_WORK_BITMAP_H

#include <cstdint>

namespace zishi {

// S rows of (S + 7) >> 3 bytes, packed, 1 = ink.
struct WorkBitmap {
  uint8_t* bits;
  uint16_t side;   // S, 1..65535
  int32_t stride;  // (S + 7) >> 3
};

// An inclusive rectangle of the work bitmap.
struct GlyphBox {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

enum {
  ASPECT_NONE = -1,   // one column wide or one row high: no glyph
  ASPECT_NORMAL = 0,
  ASPECT_WIDE = 1,
  ASPECT_TALL = 2
};

// Copies rows top..bottom-1, columns left..right-1 of the caller's image into
// the zero-filled bitmap, the box's top-left pixel landing at (0, 0).  Only the
// bytes holding the box's columns are read; the caller has checked that the box
// fits the bitmap.
void CopyCharacterBox(const uint8_t* const* rows, int32_t top, int32_t bottom,
                      int32_t left, int32_t right, WorkBitmap* bitmap);

// Shrinks the input box (inside the bitmap) to the bounding box of the ink
// within it and returns its aspect class: -1 when the input is one column
// wide or one row high (the output box then equals the input), else 1 wide,
// 2 tall or 0.  A box without ink becomes its pixel (bottom, right), class 1.
// Only pixels inside the input box are looked at.
int32_t TrimGlyphBox(const WorkBitmap* bitmap, const GlyphBox* in, GlyphBox* out);

}  // namespace zishi

#endif  // ZISHI_IMAGE_WORK_BITMAP_H
