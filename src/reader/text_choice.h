// What a recognised box shows as text: the half-width mapping of narrow
// glyphs read as full-width forms, the classes of characters the cutting
// weighs, UTF-8, and the reader's confidence.
#ifndef ZISHI_READER_TEXT_CHOICE_H
#define ZISHI_READER_TEXT_CHOICE_H

#include <cstdint>

#include "zishi/zishi.h"

namespace zishi_read {

// A full-width form of an ASCII character (U+FF01..U+FF5E) whose box is
// narrower than kHalfWidth line heights is the ASCII character itself
// (U+0021..U+007E); every other code stays as it is.
constexpr double kHalfWidth = 0.7;
uint32_t HalfWidthIfNarrow(uint16_t code, int box_width, int line_height);

// ASCII graphic characters and their full-width forms: the glyphs that are
// narrower than a hanzi in running text.
bool IsNarrowClass(uint16_t code);

// CJK ideographs (the unified block, extension A and the compatibility block).
bool IsHanzi(uint16_t code);

// Writes the UTF-8 of the code point, NUL-terminated (at most 5 bytes); an
// unpaired surrogate or a control character becomes U+FFFD.
void EncodeUtf8(uint32_t code, char out[8]);

// 0 to 100 from the best distance and how far the second one stands behind
// it: (1 - d1 / 255) scaled by 0.5 + 0.5 * min(1, (d2 - d1) / 32) * 100.
float ReadingConfidence(const RecogResult& result, int count);

}  // namespace zishi_read

#endif  // ZISHI_READER_TEXT_CHOICE_H
