// UTF-8 and UTF-16 conversions, and how the command names a character code.
#include "text.h"

#include <cstdio>
#include <cstdlib>

namespace zishi_cli {

bool DecodeUtf8(const std::string& text, std::vector<uint32_t>* out) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    uint8_t lead = static_cast<uint8_t>(text[i]);
    uint32_t code;
    size_t len;
    if (lead < 0x80) {
      code = lead;
      len = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      len = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      len = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[len] || code > 0x10FFFF) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    out->push_back(code);
    i += len;
  }
  return true;
}

void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool Utf8ToUtf16(const std::string& text, std::u16string* out) {
  std::vector<uint32_t> codes;
  if (!DecodeUtf8(text, &codes)) return false;
  out->clear();
  for (uint32_t c : codes) {
    if (c < 0x10000) {
      out->push_back(static_cast<char16_t>(c));
    } else {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return true;
}

std::string CodeLabel(uint16_t code) {
  bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
  bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (control || surrogate) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(code));
    return buf;
  }
  std::string out;
  AppendUtf8(code, &out);
  return out;
}

bool ParseCharArgument(const std::string& text, uint16_t* code, std::string* error) {
  uint32_t value = 0;
  bool numeric = text.size() > 2 && (text.compare(0, 2, "U+") == 0 || text.compare(0, 2, "u+") == 0 ||
                                     text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0);
  if (numeric) {
    const char* digits = text.c_str() + 2;
    char* end = nullptr;
    unsigned long parsed = std::strtoul(digits, &end, 16);
    if (*digits == 0 || *end != 0 || parsed > 0x10FFFF) {
      *error = "not a character code: " + text;
      return false;
    }
    value = static_cast<uint32_t>(parsed);
  } else {
    std::vector<uint32_t> codes;
    if (!DecodeUtf8(text, &codes) || codes.size() != 1) {
      *error = "expected one character, got \"" + text + "\"";
      return false;
    }
    value = codes[0];
  }
  if (value > 0xFFFF) {
    *error = "character outside the Basic Multilingual Plane: codes are 16 bits";
    return false;
  }
  if (value == 0xFFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *error = "code cannot be a character (0xFFFF or a surrogate)";
    return false;
  }
  *code = static_cast<uint16_t>(value);
  return true;
}

}  // namespace zishi_cli
