// What the reader writes of a recognised box: the hanzi class the cutting
// weighs, UTF-8, and the reader's confidence.
#ifndef ZISHI_READER_TEXT_CHOICE_H
#define ZISHI_READER_TEXT_CHOICE_H

#include <cstdint>

#include "zishi/zishi.h"

namespace zishi_read {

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
