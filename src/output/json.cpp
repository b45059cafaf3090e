// JSON: the whole tree, each character with its candidates.
#include <cstdio>
#include <string>

#include "output/format.h"

namespace zishi_read {
namespace {

// Writes the member without a comma. Callers put it first in the object, and each member after it
// brings its own leading comma.
void AppendBox(const ZishiBox& b, std::string* out) {
  *out += "\"box\":[" + std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) +
          "," + std::to_string(b.bottom) + "]";
}

// Two decimals are written even for whole values: 90 becomes 90.00, which is still a valid JSON
// number.
std::string Number(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  return buf;
}

// Writes one 16-bit code as a JSON string, encoding it as UTF-8 in one to three bytes.
void AppendCodeChar(uint16_t code, std::string* out) {
  if (code >= 0xD800 && code <= 0xDFFF) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\"\\u%04x\"", code);
    *out += buf;
    return;
  }
  char text[8];
  int n = 0;
  if (code < 0x80) {
    text[n++] = static_cast<char>(code);
  } else if (code < 0x800) {
    text[n++] = static_cast<char>(0xC0 | (code >> 6));
    text[n++] = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // The top four, middle six and low six bits each go into one byte: 0x4E2D becomes E4 B8 AD.
    text[n++] = static_cast<char>(0xE0 | (code >> 12));
    text[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text[n++] = static_cast<char>(0x80 | (code & 0x3F));
  }
  AppendJsonString(std::string(text, n), out);
}

}  // namespace

// Writes a single object and appends it to out. Every array puts its comma before each element but
// the first, so an empty array comes out as [] and no comma trails.
void WriteJson(const std::vector<const ZishiPage*>& pages, const std::string& source, std::string* out) {
  *out += "{\"source\":";
  AppendJsonString(source, out);
  *out += ",\"pages\":[";
  for (size_t p = 0; p < pages.size(); ++p) {
    const ZishiPage& page = *pages[p];
    if (p > 0) *out += ',';
    *out += "{\"width\":" + std::to_string(page.width) + ",\"height\":" + std::to_string(page.height) +
            ",\"skew_degrees\":" + Number(page.skew_degrees) + ",\"inverted\":" + std::to_string(page.inverted) +
            ",\"blocks\":[";
    for (uint32_t b = 0; b < page.block_count; ++b) {
      const ZishiBlock& block = page.blocks[b];
      if (b > 0) *out += ',';
      *out += '{';
      AppendBox(block.box, out);
      *out += std::string(",\"direction\":\"") +
              (block.direction == READ_DIRECTION_VERTICAL ? "vertical" : "horizontal") + "\",\"lines\":[";
      for (uint32_t l = block.first_line; l < block.first_line + block.line_count; ++l) {
        const ZishiLine& line = page.lines[l];
        // The index starts at first_line, not 0, so the first element is recognised by comparing
        // with that; the word and character loops do the same.
        if (l > block.first_line) *out += ',';
        *out += '{';
        AppendBox(line.box, out);
        *out += ",\"text\":";
        // The line's text repeats what its words hold, but with the spaces already placed, so a
        // reader of the JSON need not apply space_before.
        AppendJsonString(LineText(page, line), out);
        *out += ",\"words\":[";
        for (uint32_t w = line.first_word; w < line.first_word + line.word_count; ++w) {
          const ZishiWord& word = page.words[w];
          if (w > line.first_word) *out += ',';
          *out += '{';
          AppendBox(word.box, out);
          *out += ",\"text\":";
          AppendJsonString(WordText(page, word), out);
          *out += ",\"space_before\":" + std::to_string(word.space_before) +
                  ",\"confidence\":" + Number(word.confidence) + ",\"chars\":[";
          for (uint32_t c = word.first_char; c < word.first_char + word.char_count; ++c) {
            const ZishiChar& ch = page.chars[c];
            if (c > word.first_char) *out += ',';
            *out += '{';
            AppendBox(ch.box, out);
            *out += ",\"text\":";
            AppendJsonString(ch.text, out);
            *out += ",\"rc\":" + std::to_string(ch.rc) + ",\"confidence\":" + Number(ch.confidence) +
                    ",\"confidence1\":" + std::to_string(ch.confidence1) +
                    ",\"confidence2\":" + std::to_string(ch.confidence2) + ",\"candidates\":[";
            // Candidates keep their stored order, with codes and distances read at the same index
            // k. A count of 0 leaves an empty array.
            for (int k = 0; k < ch.count; ++k) {
              if (k > 0) *out += ',';
              *out += "{\"char\":";
              // The candidate is given both as a string and, below, as its number, which stays
              // readable even for a surrogate.
              AppendCodeChar(ch.codes[k], out);
              *out += ",\"code\":" + std::to_string(ch.codes[k]) + ",\"distance\":" +
                      std::to_string(ch.distances[k]) + "}";
            }
            *out += "]}";
          }
          *out += "]}";
        }
        *out += "]}";
      }
      *out += "]}";
    }
    *out += "]}";
  }
  *out += "]}\n";
}

}  // namespace zishi_read
