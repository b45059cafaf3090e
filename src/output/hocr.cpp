// hOCR: XHTML with the classes ocr_page, ocr_carea, ocr_par, ocr_line,
// ocrx_word and ocrx_cinfo, boxes and confidences in title properties.
#include <cmath>
#include <string>

#include "output/format.h"

namespace zishi_read {
namespace {

// Gives the two corners as left, top, right, bottom, the order hOCR expects, not a width and
// height as ALTO does.
std::string Bbox(const ZishiBox& b) {
  return "bbox " + std::to_string(b.left) + " " + std::to_string(b.top) + " " + std::to_string(b.right) +
         " " + std::to_string(b.bottom);
}

// Rounds to the nearest whole number, with halves away from zero, so 87.5 becomes 88; the cast
// alone would cut it to 87.
std::string Conf(float c) { return std::to_string(static_cast<int>(std::lround(c))); }

}  // namespace

// Appends the document to out. Each loop closes the elements it opened before moving on, which
// keeps the XHTML well formed even for a page without blocks.
void WriteHocr(const std::vector<const ZishiPage*>& pages, const std::string& source, std::string* out) {
  *out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
      "    \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"zh\" lang=\"zh\">\n"
      "<head>\n<title>" + XmlEscape(source) + "</title>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n"
      "<meta name=\"ocr-system\" content=\"zishi\"/>\n"
      "<meta name=\"ocr-capabilities\" content=\"ocr_page ocr_carea ocr_par ocr_line ocrx_word ocrx_cinfo\"/>\n"
      "</head>\n<body>\n";
  for (size_t p = 0; p < pages.size(); ++p) {
    const ZishiPage& page = *pages[p];
    // IDs count pages from 1 but ppageno counts from 0, so the first page has the ID page_1 and
    // ppageno 0.
    const std::string pn = std::to_string(p + 1);
    *out += "<div class=\"ocr_page\" id=\"page_" + pn + "\" title=\"";
    // The image name is quoted inside an attribute that is itself in double quotes. Escaping the
    // whole property, quotes included, turns them into &quot; so that they do not end the title.
    // An empty source leaves the property out.
    if (!source.empty()) *out += XmlEscape("image \"" + source + "\"; ");
    *out += Bbox(ZishiBox{0, 0, page.width, page.height}) + "; ppageno " + std::to_string(p) + "\">\n";
    // These run through the whole page so that, with the page number in front, no word or
    // character ID occurs twice in the document.
    uint32_t word_id = 0, char_id = 0;
    for (uint32_t b = 0; b < page.block_count; ++b) {
      const ZishiBlock& block = page.blocks[b];
      // The area and its one paragraph share this suffix: block 2 of page 1 gives block_1_2 and
      // par_1_2.
      const std::string bn = pn + "_" + std::to_string(b + 1);
      // The direction is known per block but written on each of its lines, as textangle 90.
      const bool vertical = block.direction == READ_DIRECTION_VERTICAL;
      *out += "<div class=\"ocr_carea\" id=\"block_" + bn + "\" title=\"" + Bbox(block.box) + "\">\n";
      *out += "<p class=\"ocr_par\" id=\"par_" + bn + "\" title=\"" + Bbox(block.box) + "\">\n";
      for (uint32_t l = block.first_line; l < block.first_line + block.line_count; ++l) {
        const ZishiLine& line = page.lines[l];
        *out += "<span class=\"ocr_line\" id=\"line_" + pn + "_" + std::to_string(l + 1) + "\" title=\"" +
                Bbox(line.box) + (vertical ? "; textangle 90" : "") + "\">";
        for (uint32_t w = line.first_word; w < line.first_word + line.word_count; ++w) {
          const ZishiWord& word = page.words[w];
          // The space goes between the word spans, not inside one, so the text of the line reads
          // correctly while each word holds only its own characters.
          if (word.space_before && w > line.first_word) *out += ' ';
          *out += "<span class=\"ocrx_word\" id=\"word_" + pn + "_" + std::to_string(++word_id) +
                  "\" title=\"" + Bbox(word.box) + "; x_wconf " + Conf(word.confidence) + "\">";
          // The word's text appears only through these character spans; writing WordText as well
          // would double it.
          for (uint32_t c = word.first_char; c < word.first_char + word.char_count; ++c) {
            const ZishiChar& ch = page.chars[c];
            *out += "<span class=\"ocrx_cinfo\" id=\"char_" + pn + "_" + std::to_string(++char_id) +
                    "\" title=\"x_bboxes " + std::to_string(ch.box.left) + " " + std::to_string(ch.box.top) +
                    " " + std::to_string(ch.box.right) + " " + std::to_string(ch.box.bottom) + "; x_conf " +
                    Conf(ch.confidence) + "\">" + XmlEscape(ch.text) + "</span>";
          }
          *out += "</span>";
        }
        *out += "</span>\n";
      }
      *out += "</p>\n</div>\n";
    }
    *out += "</div>\n";
  }
  *out += "</body>\n</html>\n";
}

}  // namespace zishi_read
