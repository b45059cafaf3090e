// The hanzi class, UTF-8 and confidence.
#include "reader/text_choice.h"

#include <algorithm>

namespace zishi_read {

// Tests for ideographs, writes code points as UTF-8 and turns recognition distances into a score;
// the functions share no state.
bool IsHanzi(uint16_t code) {
  return (code >= 0x3400 && code <= 0x4DBF) || (code >= 0x4E00 && code <= 0x9FFF) ||
         (code >= 0xF900 && code <= 0xFAFF);
}

void EncodeUtf8(uint32_t code, char out[8]) {
  if (code < 0x20 || code == 0x7F || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    code = 0xFFFD;
  }
  int n = 0;
  if (code < 0x80) {
    out[n++] = static_cast<char>(code);
  } else if (code < 0x800) {
    out[n++] = static_cast<char>(0xC0 | (code >> 6));
    out[n++] = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+4E2D becomes E4 B8 AD.
    out[n++] = static_cast<char>(0xE0 | (code >> 12));
    out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out[n++] = static_cast<char>(0xF0 | (code >> 18));
    out[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (code & 0x3F));
  }
  out[n] = 0;
}

float ReadingConfidence(const RecogResult& result, int count) {
  if (count <= 0) return 0.0f;
  const float d1 = result.distances[0];
  // A lone candidate is measured against 255, so it counts as standing well apart unless its own
  // distance is near 255. With distances 51 and 67, apart is 0.5 and the score is 0.8 * 0.75 * 100
  // = 60.
  const float d2 = count > 1 ? result.distances[1] : 255.0f;
  const float apart = std::min(1.0f, std::max(0.0f, d2 - d1) / 32.0f);
  const float c = (1.0f - d1 / 255.0f) * (0.5f + 0.5f * apart) * 100.0f;
  return std::min(100.0f, std::max(0.0f, c));
}

}  // namespace zishi_read
