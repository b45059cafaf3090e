// How the command names a character code and a file.
#include "text.h"

#include <cstdio>
#include <cstdlib>

namespace zishi_cli {

// Turns character codes and file names into text that stays readable on one line, and reads a
// character argument back into a 16-bit code. A code that cannot be shown by itself, such as a
// tab, is labelled U+0009; other codes are encoded as UTF-8. Argument parsing applies its range
// checks to a 32-bit value before narrowing it, and its message for a wrong argument passes the
// text through the same escaping that file names get.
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
  // A bare prefix such as "U+" fails the size test, so it is decoded as text below and refused for
  // being two characters.
  bool numeric = text.size() > 2 && (text.compare(0, 2, "U+") == 0 || text.compare(0, 2, "u+") == 0 ||
                                     text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0);
  if (numeric) {
    // Exactly 1 to 6 hex digits: no sign, no space, no second prefix.
    const size_t digits = text.size() - 2;
    // Six digits keep value below 2^24, so the accumulation below cannot overflow.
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
      // For U+5B57 the value goes 5, 91, 1461, 23383, which is 0x5B57.
      value = value * 16 + static_cast<uint32_t>(d);
    }
  } else {
    std::vector<uint32_t> codes;
    // Counts code points, not visible glyphs: a letter followed by a combining mark is two and is
    // refused.
    if (!DecodeUtf8(text, &codes) || codes.size() != 1) {
      *error = "expected one character, got \"" + PlainName(text) + "\"";
      return false;
    }
    value = codes[0];
  }
  // Must precede the narrowing cast at the end, which would otherwise turn 0x15B57 into 0x5B57.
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
    // Backslash is escaped too, so that a name holding a backslash and an n reads differently from
    // one holding a newline.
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
      // Only one byte is skipped, so a valid sequence starting right after a bad byte is still
      // recognised.
      ++i;
      continue;
    }
    if (IsControl(code)) {
      // Every byte of the sequence is escaped: U+0085, stored as C2 85, becomes \xC2\x85.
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
