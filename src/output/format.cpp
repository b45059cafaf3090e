// The choice of writer, plain text and TSV, and the helpers they share.
#include "output/format.h"

#include <cmath>
#include <cstdio>

namespace zishi_read {

// The writers only append, so out is emptied here first and a reused string keeps nothing from an
// earlier call. A format value without a case of its own is not an error but yields plain text.
void FormatPages(const std::vector<const ZishiPage*>& pages, int format, const std::string& source,
                 std::string* out) {
  out->clear();
  switch (format) {
    case READ_FORMAT_TSV: WriteTsv(pages, out); break;
    case READ_FORMAT_HOCR: WriteHocr(pages, source, out); break;
    case READ_FORMAT_ALTO: WriteAlto(pages, source, out); break;
    case READ_FORMAT_JSON: WriteJson(pages, source, out); break;
    default: WriteText(pages, out); break;
  }
}

// Joins the characters in index order and escapes nothing; the XML and JSON writers escape the
// result for their own syntax. A word with char_count 0 gives an empty string.
std::string WordText(const ZishiPage& page, const ZishiWord& word) {
  std::string text;
  for (uint32_t c = word.first_char; c < word.first_char + word.char_count; ++c) text += page.chars[c].text;
  return text;
}

std::string LineText(const ZishiPage& page, const ZishiLine& line) {
  std::string text;
  for (uint32_t w = line.first_word; w < line.first_word + line.word_count; ++w) {
    // Testing the text built so far, not w, means that a line never starts with a space, even when
    // its first words are empty.
    if (page.words[w].space_before && !text.empty()) text += ' ';
    text += WordText(page, page.words[w]);
  }
  return text;
}

// Working byte by byte suits UTF-8, since the bytes of a multibyte character are all 0x80 or above
// and match none of the cases. The single pass never escapes its own ampersands: a<b becomes
// a&lt;b.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c; break;
    }
  }
  return out;
}

void AppendJsonString(const std::string& text, std::string* out) {
  *out += '"';
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xE4 is negative and would pass the control
    // character test below; the unsigned copy prevents that.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      *out += buf;
    } else {
      *out += c;
    }
  }
  *out += '"';
}

// One line of text per line, a blank line between blocks, a form feed
// between pages.
void WriteText(const std::vector<const ZishiPage*>& pages, std::string* out) {
  for (size_t p = 0; p < pages.size(); ++p) {
    const ZishiPage& page = *pages[p];
    // The form feed separates pages and does not end them, so three pages get two.
    if (p > 0) *out += '\f';
    for (uint32_t b = 0; b < page.block_count; ++b) {
      // Each line already ends with its own newline, so one more here leaves the blank line.
      if (b > 0) *out += '\n';
      const ZishiBlock& block = page.blocks[b];
      for (uint32_t l = block.first_line; l < block.first_line + block.line_count; ++l) {
        *out += LineText(page, page.lines[l]);
        *out += '\n';
      }
    }
  }
}

namespace {

// Numbers below the row's own level are passed as 0, and a negative conf marks a row that has no
// confidence, written as plain -1.
void TsvRow(int level, size_t page, uint32_t block, uint32_t par, uint32_t line, uint32_t word, const ZishiBox& box,
            double conf, const std::string& text, std::string* out) {
  // The ten numbers at their longest, with ten tabs and the terminator, take 126 characters on a
  // 64-bit build, so they fit. The text is of unbounded length and is therefore appended
  // separately.
  char buf[160];
  std::snprintf(buf, sizeof buf, "%d\t%zu\t%u\t%u\t%u\t%u\t%d\t%d\t%d\t%d\t", level, page, block,
                par, line, word, box.left, box.top, box.right - box.left,
                box.bottom - box.top);
  *out += buf;
  if (conf < 0) {
    *out += "-1";
  } else {
    std::snprintf(buf, sizeof buf, "%.2f", conf);
    *out += buf;
  }
  *out += '\t';
  *out += text;
  *out += '\n';
}

}  // namespace

// Tesseract's columns: a page row, then for each block a block and a
// paragraph row, for each line a line row and for each word a word row with
// its confidence and text.  Numbers count from 1 within their parent.
void WriteTsv(const std::vector<const ZishiPage*>& pages, std::string* out) {
  *out += "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";
  for (size_t p = 0; p < pages.size(); ++p) {
    const ZishiPage& page = *pages[p];
    TsvRow(1, p + 1, 0, 0, 0, 0, ZishiBox{0, 0, page.width, page.height}, -1, "", out);
    for (uint32_t b = 0; b < page.block_count; ++b) {
      const ZishiBlock& block = page.blocks[b];
      TsvRow(2, p + 1, b + 1, 0, 0, 0, block.box, -1, "", out);
      // The page tree has no paragraph level, so each block counts as a single paragraph, number
      // 1, with the block's own box.
      TsvRow(3, p + 1, b + 1, 1, 0, 0, block.box, -1, "", out);
      for (uint32_t l = 0; l < block.line_count; ++l) {
        const ZishiLine& line = page.lines[block.first_line + l];
        TsvRow(4, p + 1, b + 1, 1, l + 1, 0, line.box, -1, "", out);
        for (uint32_t w = 0; w < line.word_count; ++w) {
          const ZishiWord& word = page.words[line.first_word + w];
          TsvRow(5, p + 1, b + 1, 1, l + 1, w + 1, word.box, word.confidence, WordText(page, word), out);
        }
      }
    }
  }
}

}  // namespace zishi_read
