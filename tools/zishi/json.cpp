// Pieces of the command's JSON output: strings, characters and numbers.
#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "text.h"

namespace zishi_cli {
namespace {

// Appends JSON fragments to a string the caller owns; the braces around members are the caller's
// to write. Strings and single code units share one escaping routine, so quotes, control
// characters and surrogates are spelled alike in both. A file name goes through the string writer
// first and gets a hex copy only when it does not decode as UTF-8.
void AppendEscaped(uint32_t code, std::string* out) {
  switch (code) {
    case '"': *out += "\\\""; return;
    case '\\': *out += "\\\\"; return;
    case '\n': *out += "\\n"; return;
    case '\r': *out += "\\r"; return;
    case '\t': *out += "\\t"; return;
    default: break;
  }
  bool control = code < 0x20 || code == 0x7F;
  bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (control || surrogate) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(code));
    *out += buf;
    return;
  }
  AppendUtf8(code, out);
}

}  // namespace

void AppendJsonString(const std::string& text, std::string* out) {
  out->push_back('"');
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    size_t len = Utf8SequenceAt(text, i, &code);
    AppendEscaped(len == 0 ? 0xFFFD : code, out);
    // A length of 0 marks an invalid byte; stepping over just that byte keeps the loop moving.
    i += len == 0 ? 1 : len;
  }
  out->push_back('"');
}

void AppendJsonFile(const std::string& name, std::string* out) {
  *out += "\"file\":";
  AppendJsonString(name, out);
  std::vector<uint32_t> codes;
  if (DecodeUtf8(name, &codes)) return;
  static const char kHex[] = "0123456789abcdef";
  *out += ",\"file_hex\":\"";
  for (char ch : name) {
    uint8_t b = static_cast<uint8_t>(ch);
    out->push_back(kHex[b >> 4]);
    out->push_back(kHex[b & 15]);
  }
  out->push_back('"');
}

void AppendJsonCode(uint16_t code, std::string* out) {
  out->push_back('"');
  AppendEscaped(code, out);
  out->push_back('"');
}

void AppendJsonFloat(float value, std::string* out) {
  if (!std::isfinite(value)) {
    *out += "null";
    return;
  }
  char buf[32];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
  // to_chars writes no terminator, so the end comes from r.ptr.
  out->append(buf, r.ptr);
}

void AppendJsonInt(long long value, std::string* out) { *out += std::to_string(value); }

}  // namespace zishi_cli
