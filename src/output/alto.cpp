// ALTO 4.4: a Page per page, a TextBlock per block, TextLine, String per
// word with SP between words, Glyph per character; positions in pixels.
#include <cstdio>
#include <string>

#include "output/format.h"

namespace zishi_read {
namespace {

// The result starts with a space so that it can follow an element name or another attribute
// directly. ALTO takes a size rather than the far edges, so a box with left 10, top 20, right 50
// and bottom 80 gives HPOS 10, VPOS 20, WIDTH 40 and HEIGHT 60.
std::string Position(const ZishiBox& b) {
  return " HPOS=\"" + std::to_string(b.left) + "\" VPOS=\"" + std::to_string(b.top) + "\" WIDTH=\"" +
         std::to_string(b.right - b.left) + "\" HEIGHT=\"" + std::to_string(b.bottom - b.top) + "\"";
}

// Brings a confidence on a scale of 0 to 100 to the 0 to 1 range of WC and GC, with three
// decimals: 87.5 becomes 0.875.
std::string Fraction(float confidence) {
  char buf[16];
  float f = confidence / 100.0f;
  // The negated test also catches NaN, for which every comparison is false; written as f < 0 it
  // would let NaN through to the output.
  if (!(f >= 0.0f)) f = 0.0f;
  if (f > 1.0f) f = 1.0f;
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(f));
  return buf;
}

}  // namespace

// Appends to out without clearing it; FormatPages does that beforehand. Blocks, lines, words and
// characters lie in flat arrays of the page, and each parent names its children by a first index
// and a count.
void WriteAlto(const std::vector<const ZishiPage*>& pages, const std::string& source, std::string* out) {
  *out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<alto xmlns=\"http://www.loc.gov/standards/alto/ns-v4#\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://www.loc.gov/standards/alto/ns-v4# "
      "http://www.loc.gov/alto/v4/alto-4-4.xsd\">\n"
      "<Description>\n<MeasurementUnit>pixel</MeasurementUnit>\n"
      "<sourceImageInformation><fileName>" + XmlEscape(source) + "</fileName></sourceImageInformation>\n"
      "<OCRProcessing ID=\"ocr_1\"><ocrProcessingStep><processingSoftware>"
      "<softwareName>zishi</softwareName></processingSoftware></ocrProcessingStep></OCRProcessing>\n"
      "</Description>\n<Layout>\n";
  for (size_t p = 0; p < pages.size(); ++p) {
    const ZishiPage& page = *pages[p];
    const std::string pn = std::to_string(p + 1);
    *out += "<Page ID=\"page_" + pn + "\" PHYSICAL_IMG_NR=\"" + pn + "\" WIDTH=\"" +
            std::to_string(page.width) + "\" HEIGHT=\"" + std::to_string(page.height) + "\">\n";
    *out += "<PrintSpace" + Position(ZishiBox{0, 0, page.width, page.height}) + ">\n";
    // Both counters run on through the whole page instead of restarting in each line. Together
    // with the page number they keep the IDs distinct: the first word of page 2 is string_2_1.
    uint32_t word_id = 0, char_id = 0;
    for (uint32_t b = 0; b < page.block_count; ++b) {
      const ZishiBlock& block = page.blocks[b];
      *out += "<TextBlock ID=\"block_" + pn + "_" + std::to_string(b + 1) + "\"" + Position(block.box) +
              (block.direction == READ_DIRECTION_VERTICAL ? " ROTATION=\"90\"" : "") + ">\n";
      // Here l indexes the line array of the page, so line IDs do not restart in each block: a
      // block with first_line 3 and line_count 2 writes line_1_4 and line_1_5 on page 1.
      for (uint32_t l = block.first_line; l < block.first_line + block.line_count; ++l) {
        const ZishiLine& line = page.lines[l];
        *out += "<TextLine ID=\"line_" + pn + "_" + std::to_string(l + 1) + "\"" + Position(line.box) + ">\n";
        for (uint32_t w = line.first_word; w < line.first_word + line.word_count; ++w) {
          const ZishiWord& word = page.words[w];
          // A space needs a preceding word in the same line to measure from, so the flag of a
          // line's first word is ignored. This also keeps w - 1 below from wrapping when w is 0.
          if (word.space_before && w > line.first_word) {
            const ZishiWord& before = page.words[w - 1];
            const bool vertical = block.direction == READ_DIRECTION_VERTICAL;
            // The gap is measured along the reading direction: a word ending at 120 and the next
            // starting at 132 give 12. Boxes that touch or overlap give 0, never a negative width.
            const int start = vertical ? before.box.bottom : before.box.right;
            const int end = vertical ? word.box.top : word.box.left;
            *out += "<SP WIDTH=\"" + std::to_string(end > start ? end - start : 0) + "\" HPOS=\"" +
                    std::to_string(vertical ? word.box.left : start) + "\" VPOS=\"" +
                    std::to_string(vertical ? start : word.box.top) + "\"/>\n";
          }
          *out += "<String ID=\"string_" + pn + "_" + std::to_string(++word_id) + "\" CONTENT=\"" +
                  XmlEscape(WordText(page, word)) + "\"" + Position(word.box) + " WC=\"" +
                  Fraction(word.confidence) + "\">";
          for (uint32_t c = word.first_char; c < word.first_char + word.char_count; ++c) {
            const ZishiChar& ch = page.chars[c];
            *out += "<Glyph ID=\"glyph_" + pn + "_" + std::to_string(++char_id) + "\" CONTENT=\"" +
                    XmlEscape(ch.text) + "\"" + Position(ch.box) + " GC=\"" + Fraction(ch.confidence) + "\"/>";
          }
          *out += "</String>\n";
        }
        *out += "</TextLine>\n";
      }
      *out += "</TextBlock>\n";
    }
    *out += "</PrintSpace>\n</Page>\n";
  }
  *out += "</Layout>\n</alto>\n";
}

}  // namespace zishi_read
