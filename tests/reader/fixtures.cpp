// Fixtures rendered at test time with the FreeType renderer.
#include "fixtures.h"

#include <leptonica/allheaders.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "render/page.h"
#include "common/utf8.h"
#include "render/render.h"

namespace zishi_read_test {

// Gives an empty string when the font is not installed; the functions below take that as no font
// and return an empty page or a null reader.
std::string SimplifiedFont() {
  const char* path = "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf";
  struct stat st;
  return stat(path, &st) == 0 ? path : "";
}

zishi_read::GreyImage RenderPage(const std::vector<std::string>& lines, int px, bool vertical,
                                 int line_gap, int margin) {
  return RenderPageIn(SimplifiedFont(), 0, lines, px, vertical, line_gap, margin);
}

zishi_read::GreyImage RenderPageIn(const std::string& font_file, int face, const std::vector<std::string>& lines,
                                   int px, bool vertical, int line_gap, int margin) {
  zishi_read::GreyImage page;
  zishi_tools::Font font;
  struct stat st;
  // A missing or unreadable font gives the page back without pixels; tests look for a width of 0
  // to skip the case.
  if (font_file.empty() || stat(font_file.c_str(), &st) != 0 || !zishi_tools::LoadFont(font_file, face, &font)) {
    return page;
  }
  std::vector<zishi_tools::Bitmap1> bitmaps(lines.size());
  int along = 0, across = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    zishi_tools::RenderText(font, zishi_tools::DecodeUtf8Replacing(lines[i]), px, vertical, &bitmaps[i]);
    along = std::max(along, vertical ? bitmaps[i].height : bitmaps[i].width);
    across += (vertical ? bitmaps[i].width : bitmaps[i].height) + (i > 0 ? line_gap : 0);
  }
  // The font can go here because the drawing below needs only the bitmaps.
  zishi_tools::ReleaseFont(&font);
  page.width = (vertical ? across : along) + 2 * margin;
  page.height = (vertical ? along : across) + 2 * margin;
  page.level.assign(static_cast<size_t>(page.width) * page.height, 255);
  int offset = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const zishi_tools::Bitmap1& b = bitmaps[i];
    // Vertical columns run right to left.
    const int x0 = vertical ? page.width - margin - offset - b.width : margin;
    const int y0 = vertical ? margin : margin + offset;
    for (int y = 0; y < b.height; ++y) {
      for (int x = 0; x < b.width; ++x) {
        if (b.Ink(x, y)) page.level[static_cast<size_t>(y0 + y) * page.width + x0 + x] = 0;
      }
    }
    offset += (vertical ? b.width : b.height) + line_gap;
  }
  return page;
}

zishi_read::GreyImage RenderRunning(const std::string& text, int px, bool vertical) {
  return RenderRunningIn(SimplifiedFont(), 0, text, px, vertical);
}

zishi_read::GreyImage RenderRunningIn(const std::string& font_file, int face, const std::string& text, int px,
                                      bool vertical) {
  zishi_read::GreyImage page;
  zishi_tools::Font font;
  struct stat st;
  if (font_file.empty() || stat(font_file.c_str(), &st) != 0 || !zishi_tools::LoadFont(font_file, face, &font)) {
    return page;
  }
  zishi_tools::PageLayout layout;
  layout.px = px;
  layout.vertical = vertical;
  layout.line_ems = 40;
  layout.margin_ems = 1;
  std::vector<std::u32string> lines;
  // On failure the page is emptied whatever was put in it, so that callers see the same width of 0
  // as for a missing font.
  if (!zishi_tools::RenderPage(font, {zishi_tools::DecodeUtf8Replacing(text)}, layout, &page, &lines)) page = {};
  zishi_tools::ReleaseFont(&font);
  return page;
}

// The environment variable wins over the configured folder when it is set and not empty. A folder
// given that way but lacking scprint.dat yields an empty string; the configured one is not tried
// instead.
std::string TrainedModels() {
  const char* given = std::getenv("ZISHI_TRAINED_MODELS");
  const std::string dir = given != nullptr && *given != 0 ? given : std::string(ZISHI_TRAINED_MODELS_DIR) + "/sc";
  struct stat st;
  return stat((dir + "/scprint.dat").c_str(), &st) == 0 ? dir : "";
}

// Null stands for missing models, a missing font or a failed opening alike. A reader that is
// returned belongs to the caller, who closes it with ZishiCloseReader.
ZishiReader* OpenTrainedReader() {
  const std::string models = TrainedModels();
  if (models.empty() || SimplifiedFont().empty()) return nullptr;
  ZishiReaderOptions options = {};
  // Points into the local string, which must therefore outlive the call that opens the reader.
  options.models_dir = models.c_str();
  options.threads = 1;
  ZishiReader* reader = nullptr;
  return ZishiOpenReader(&options, &reader, nullptr, 0) == READ_OK ? reader : nullptr;
}

// A failed reading or formatting gives an empty string, not an error, so a test sees it as text
// that does not match.
std::string ReadText(ZishiReader* reader, const zishi_read::GreyImage& page) {
  ZishiDocument* doc = nullptr;
  char* text = nullptr;
  if (ZishiReadGrey(reader, page.level.data(), page.width, page.height, page.width, &doc, nullptr, 0) == READ_OK) {
    ZishiFormatDocument(doc, READ_FORMAT_TEXT, nullptr, &text, nullptr);
  }
  // Copied before the library's buffer is released.
  std::string out = text != nullptr ? text : "";
  ZishiFreeText(text);
  ZishiFreeDocument(doc);
  return out;
}

// The loops are clamped to the page, so a centre near or beyond an edge draws only the part that
// falls inside.
void DrawSpeck(int cx, int cy, int radius, zishi_read::GreyImage* page) {
  for (int y = std::max(0, cy - radius); y <= std::min(page->height - 1, cy + radius); ++y) {
    for (int x = std::max(0, cx - radius); x <= std::min(page->width - 1, cx + radius); ++x) {
      // The added radius rounds the small discs out: with radius 1 the limit is 2, which takes in
      // the corners and gives a full 3 by 3 square; with radius 2 it is 6, which leaves out only
      // the four corners of the 5 by 5.
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius + radius) page->At(x, y) = 0;
    }
  }
}

// First narrows the contrast, black 0 becoming 45 and white 255 becoming 228, then blurs, then
// adds noise. Noise comes last so that the blur does not smooth it away. The seed reaches only the
// noise.
void ScanLike(uint32_t seed, zishi_read::GreyImage* page) {
  for (uint8_t& v : page->level) v = static_cast<uint8_t>(45 + v * (228 - 45) / 255);
  zishi_tools::BlurGrey(0.9f, page);
  zishi_tools::AddGreyNoise(10.0f, seed, page);
}

// Sets glyphs side by side at a fixed gap instead of by the font's advances, which lets a test
// choose how close they stand.
zishi_read::GreyImage RenderTight(const std::string& text, int px, int gap, int margin) {
  zishi_read::GreyImage page;
  zishi_tools::Font font;
  if (SimplifiedFont().empty() || !zishi_tools::LoadFont(SimplifiedFont(), 0, &font)) return page;
  std::vector<zishi_tools::Bitmap1> glyphs;
  zishi_tools::RenderOptions options;
  options.margin = 0;
  int width = 0, height = 0;
  for (char32_t c : zishi_tools::DecodeUtf8Replacing(text)) {
    zishi_tools::Bitmap1 g;
    // A character that cannot be rendered is left out together with its gap.
    if (!zishi_tools::RenderGlyph(font, c, px, options, &g)) continue;
    // The gap counts only between glyphs: widths of 10 and 12 with a gap of 3 make 25.
    width += g.width + (glyphs.empty() ? 0 : gap);
    height = std::max(height, g.height);
    glyphs.push_back(g);
  }
  zishi_tools::ReleaseFont(&font);
  page.width = width + 2 * margin;
  page.height = height + 2 * margin;
  page.level.assign(static_cast<size_t>(page.width) * page.height, 255);
  int x0 = margin;
  for (const zishi_tools::Bitmap1& g : glyphs) {
    // Glyphs are aligned at their bottom edges, not on the baseline: beside one 20 high, one 12
    // high starts 8 rows lower.
    const int y0 = margin + height - g.height;
    for (int y = 0; y < g.height; ++y) {
      for (int x = 0; x < g.width; ++x) {
        if (g.Ink(x, y)) page.level[static_cast<size_t>(y0 + y) * page.width + x0 + x] = 0;
      }
    }
    x0 += g.width + gap;
  }
  return page;
}

// Both images start at the top row; the gap and the space under the lower one stay white.
zishi_read::GreyImage Beside(const zishi_read::GreyImage& a, const zishi_read::GreyImage& b, int gap) {
  zishi_read::GreyImage out;
  out.width = a.width + gap + b.width;
  out.height = std::max(a.height, b.height);
  out.level.assign(static_cast<size_t>(out.width) * out.height, 255);
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) out.level[static_cast<size_t>(y) * out.width + x] = a.At(x, y);
  }
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      out.level[static_cast<size_t>(y) * out.width + a.width + gap + x] = b.At(x, y);
    }
  }
  return out;
}

// The format is one of Leptonica's IFF codes.
std::vector<uint8_t> Encode(const zishi_read::GreyImage& page, int format) {
  PIX* pix = pixCreate(page.width, page.height, 8);
  for (int y = 0; y < page.height; ++y) {
    // Rows are padded to whole 32-bit words, so the step is counted in words: a width of 10 takes
    // 3. SET_DATA_BYTE places each pixel within its word for the machine's byte order, which a
    // plain copy of the row would not do.
    l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
    for (int x = 0; x < page.width; ++x) SET_DATA_BYTE(line, x, page.At(x, y));
  }
  // Formats without 8-bit grey take colour.
  PIX* out = format == IFF_WEBP || format == IFF_BMP ? pixConvertTo32(pix) : pixClone(pix);
  l_uint8* data = nullptr;
  size_t size = 0;
  if (format == IFF_JFIF_JPEG) {
    // JPEG has its own call because the general one takes no quality.
    pixWriteMemJpeg(&data, &size, out, 95, 0);
  } else {
    pixWriteMem(&data, &size, out, format);
  }
  std::vector<uint8_t> bytes(data, data + size);
  lept_free(data);
  // A clone shares the image and raises its reference count, so both handles are destroyed whether
  // out was cloned or converted.
  pixDestroy(&out);
  pixDestroy(&pix);
  return bytes;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing writes out what is still buffered, so a full disk may show only here. It stands first
  // in the condition so that the file is closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

std::string TempFolder() {
  // A writable array, since mkdtemp replaces the X's in place. If no folder can be made, the
  // shared /tmp is returned.
  char name[] = "/tmp/zishi_reader_XXXXXX";
  return mkdtemp(name) != nullptr ? name : "/tmp";
}

}  // namespace zishi_read_test
