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

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsControl(uint32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

}  // namespace

bool ParseCharArgument(const std::string& text, uint16_t* code, std::string* error) {
  uint32_t value = 0;
  bool numeric = text.size() > 2 && (text.compare(0, 2, "U+") == 0 || text.compare(0, 2, "u+") == 0 ||
                                     text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0);
  if (numeric) {
    // Exactly 1 to 6 hex digits: no sign, no space, no second prefix.
    const size_t digits = text.size() - 2;
    if (digits > 6) {
      *error = "not a character code: " + text + " (1 to 6 hex digits)";
      return false;
    }
    for (size_t i = 2; i < text.size(); ++i) {
      int d = HexDigit(text[i]);
      if (d < 0) {
        *error = "not a character code: " + text + " (1 to 6 hex digits)";
        return false;
      }
      value = value * 16 + static_cast<uint32_t>(d);
    }
  } else {
    std::vector<uint32_t> codes;
    if (!DecodeUtf8(text, &codes) || codes.size() != 1) {
      *error = "expected one character, got \"" + PlainName(text) + "\"";
      return false;
    }
    value = codes[0];
  }
  if (value > 0xFFFF) {
    *error = "character outside the Basic Multilingual Plane: codes are 16 bits";
    return false;
  }
  if (value >= 0xD800 && value <= 0xDFFF) {
    *error = "a surrogate code is not a character";
    return false;
  }
  if ((value >= 0xFDD0 && value <= 0xFDEF) || value >= 0xFFFE) {
    *error = "a noncharacter code cannot be a user character";
    return false;
  }
  if (IsControl(value)) {
    *error = "a control code cannot be a user character";
    return false;
  }
  *code = static_cast<uint16_t>(value);
  return true;
}

size_t Utf8SequenceAt(const std::string& text, size_t i, uint32_t* code) {
  if (i >= text.size()) return 0;
  const uint8_t lead = static_cast<uint8_t>(text[i]);
  size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
             : (lead & 0xF8) == 0xF0 ? 4 : 0;
  std::vector<uint32_t> one;
  if (len == 0 || i + len > text.size() || !DecodeUtf8(text.substr(i, len), &one)) return 0;
  *code = one[0];
  return len;
}

std::string PlainName(const std::string& name) {
  std::string out;
  size_t i = 0;
  auto escape_byte = [&](uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(b));
    out += buf;
  };
  while (i < name.size()) {
    const uint8_t lead = static_cast<uint8_t>(name[i]);
    const char* named = lead == '\\' ? "\\\\" : lead == '\t' ? "\\t" : lead == '\n' ? "\\n"
                      : lead == '\r' ? "\\r" : nullptr;
    if (named != nullptr) {
      out += named;
      ++i;
      continue;
    }
    // A printable character stays as it is; a control character or a byte of
    // no valid sequence is escaped.
    uint32_t code = 0;
    size_t len = Utf8SequenceAt(name, i, &code);
    if (len == 0) {
      escape_byte(lead);
      ++i;
      continue;
    }
    if (IsControl(code)) {
      for (size_t k = 0; k < len; ++k) escape_byte(static_cast<uint8_t>(name[i + k]));
      i += len;
      continue;
    }
    out.append(name, i, len);
    i += len;
  }
  return out;
}

}  // namespace zishi_cli
