/*
 * Decodes UTF-8 through Utf8SequenceAt, which checks one sequence and returns its length or 0. The
 * loops over it differ in what they do with 0: DecodeUtf8 gives up, DecodeUtf8Replacing writes
 * U+FFFD and steps one byte. Encoding is left to the text layer.
 */
#include "common/utf8.h"

#include "text/text.h"

namespace zishi_tools {

size_t Utf8SequenceAt(const std::string& text, size_t i, uint32_t* code) {
  if (i >= text.size()) return 0;
  const uint8_t lead = static_cast<uint8_t>(text[i]);
  size_t len;
  uint32_t value;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    value = lead & 0x1F;
    len = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    value = lead & 0x0F;
    len = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    value = lead & 0x07;
    len = 4;
  } else {
    return 0;
  }
  if (len > text.size() - i) return 0;
  for (size_t k = 1; k < len; ++k) {
    const uint8_t next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    // The bytes E4 B8 AD start with 4, then give 0x138 and finally 0x4E2D.
    value = (value << 6) | (next & 0x3F);
  }
  // The least code point that needs each length, indexed by length. C0 80 decodes to 0, below
  // 0x80, and is refused as overlong.
  static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[len] || value > 0x10FFFF) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  *code = value;
  return len;
}

bool DecodeUtf8(const std::string& text, std::vector<uint32_t>* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    const size_t len = Utf8SequenceAt(text, i, &code);
    if (len == 0) return false;
    out->push_back(code);
    i += len;
  }
  return true;
}

std::u32string DecodeUtf8Replacing(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    const size_t len = Utf8SequenceAt(text, i, &code);
    out.push_back(len == 0 ? U'\uFFFD' : static_cast<char32_t>(code));
    i += len == 0 ? 1 : len;
  }
  return out;
}

bool Utf8ToUtf16(const std::string& text, std::u16string* out) {
  std::vector<uint32_t> codes;
  // Checked before out is cleared, so invalid text leaves out as it was.
  if (!DecodeUtf8(text, &codes)) return false;
  out->clear();
  for (uint32_t c : codes) {
    if (c < 0x10000) {
      out->push_back(static_cast<char16_t>(c));
    } else {
      // U+20000 leaves 0x10000 here, which splits into 0xD800 + 0x40 = 0xD840 and 0xDC00 + 0.
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return true;
}

void AppendUtf8(uint32_t code, std::string* out) { *out += zishi::text::Utf8(code); }

std::string ToUtf8(char32_t code) { return zishi::text::Utf8(code); }

}  // namespace zishi_tools
