// Pages of running text in grey and their degradations.
#include "render/page.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <random>

namespace zishi_tools {
namespace {

// The standard Mersenne twister gives the same numbers everywhere; the
// uniform and normal values are derived here rather than by the library's
// distributions, whose output differs between implementations.
struct Random {
  std::mt19937_64 engine;
  explicit Random(uint64_t seed) : engine(seed) {}
  double Uniform() { return static_cast<double>(engine() >> 11) * (1.0 / 9007199254740992.0); }
  // One normal value from two uniform ones by the Box-Muller formula. The floor of 1e-12 keeps the
  // logarithm away from 0 and limits the result to about 7.4 either way. u is drawn before v, and
  // that order is part of the repeatable sequence.
  double Gauss() {
    double u = std::max(Uniform(), 1e-12), v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
};

// Limits before rounding, so the cast cannot wrap: 300.2 becomes 255 and -4 becomes 0.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

bool IsAsciiWord(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Punctuation that never starts a line.
bool IsClosing(char32_t c) {
  static const std::u32string kClosing = U"，。、：；！？）」』》”’%,.;:!?)";
  return kClosing.find(c) != std::u32string::npos;
}

// The character printed in vertical text for a horizontal one, and the one
// that stands for it in the text (the quotes become corner brackets).
char32_t VerticalGlyph(char32_t c) {
  switch (c) {
    case U'“': case U'「': return 0xFE41;
    case U'”': case U'」': return 0xFE42;
    case U'‘': case U'『': return 0xFE43;
    case U'’': case U'』': return 0xFE44;
    case U'（': case U'(': return 0xFE35;
    case U'）': case U')': return 0xFE36;
    case U'《': return 0xFE3D;
    case U'》': return 0xFE3E;
    // Printable ASCII moves to its fullwidth form: 'A', 0x41, becomes 0xFF21. The space, 0x20,
    // stays as it is.
    default: return c >= 0x21 && c < 0x7F ? c - 0x21 + 0xFF01 : c;
  }
}
// Gives the character recorded for the text, where VerticalGlyph gives the shape to draw. The two
// differ exactly for the quotes and brackets VerticalGlyph lists, and RenderPage relies on that to
// recognise a bracket.
char32_t VerticalText(char32_t c) {
  switch (c) {
    case U'“': return U'「';
    case U'”': return U'」';
    case U'‘': return U'『';
    case U'’': return U'』';
    default: return c >= 0x21 && c < 0x7F ? c - 0x21 + 0xFF01 : c;
  }
}

// Ink coverage 0..255 of the page being drawn.
struct Canvas {
  int width = 0, height = 0;
  std::vector<uint8_t> ink;
  void Blit(const FT_Bitmap& bm, int x0, int y0) {
    for (unsigned y = 0; y < bm.rows; ++y) {
      // pitch is the byte step between rows, which can be more than the width.
      const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
      for (unsigned x = 0; x < bm.width; ++x) {
        int px = x0 + static_cast<int>(x), py = y0 + static_cast<int>(y);
        if (px < 0 || py < 0 || px >= width || py >= height) continue;
        uint8_t& v = ink[static_cast<size_t>(py) * width + px];
        // Keeping the greater coverage lets glyph boxes overlap: an empty corner laid over ink of
        // 200 leaves 200.
        v = std::max<uint8_t>(v, row[x]);
      }
    }
  }
};

// Loads the glyph rendered in grey, turned a quarter clockwise when asked;
// false when the font lacks it or draws it empty.
bool LoadRendered(FT_Face face, char32_t code, bool turned = false) {
  FT_UInt index = FT_Get_Char_Index(face, code);
  // Index 0 is FreeType's answer for a character the font does not map.
  if (index == 0) return false;
  // In 16.16 fixed point this maps (x, y) to (y, -x): with y upward, a point above the origin
  // moves to its right.
  FT_Matrix quarter = {0, 0x10000, -0x10000, 0};
  FT_Set_Transform(face, turned ? &quarter : nullptr, nullptr);
  bool ok = FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
            face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && face->glyph->bitmap.width > 0 &&
            face->glyph->bitmap.rows > 0;
  // The transform stays with the face until replaced, so it is taken off here; otherwise Advance
  // would measure turned glyphs.
  FT_Set_Transform(face, nullptr, nullptr);
  return ok;
}

// Measures in pixels from FreeType's 1/64 units: 1536 is 24 pixels. A character that cannot be
// loaded counts as a full em, a space as a third. Loading replaces the face's current glyph, so
// this must not come between LoadRendered and the Blit that uses its bitmap.
double Advance(FT_Face face, char32_t code, int px) {
  FT_UInt index = FT_Get_Char_Index(face, code);
  if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
    return code == U' ' ? px / 3.0 : px;
  }
  return face->glyph->advance.x / 64.0;
}

// Breaks a paragraph into lines of at most `room` pixels along the line.
std::vector<std::u32string> Wrap(const std::u32string& text, double room,
                                 const std::vector<double>& advance) {
  // Starting with one line means an empty paragraph still yields an empty line.
  std::vector<std::u32string> lines(1);
  double pen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    std::u32string& line = lines.back();
    // Two cases may run past room: closing punctuation, which stays with the text before it, and
    // the first character of a line, which has to go somewhere.
    if (pen + advance[i] > room && !line.empty() && !IsClosing(c)) {
      std::u32string carry;
      if (IsAsciiWord(c)) {
        size_t start = line.size();
        while (start > 0 && IsAsciiWord(line[start - 1])) --start;
        // A word that reaches back to the start of the line is split at this point, since carrying
        // it whole would leave an empty line behind.
        if (start > 0) {
          carry = line.substr(start);
          line.erase(start);
        }
      }
      pen = 0;
      // The carried characters are the ones just before i in the text: with i = 10 and three
      // carried, their advances are at 7, 8 and 9.
      for (size_t k = 0; k < carry.size(); ++k) pen += advance[i - carry.size() + k];
      // This push can move the lines in memory and leave the reference line dangling, so the code
      // below asks for lines.back() again.
      lines.push_back(carry);
    }
    lines.back().push_back(c);
    pen += advance[i];
  }
  return lines;
}

}  // namespace

bool RenderPage(const Font& font, const std::vector<std::u32string>& paragraphs,
                const PageLayout& layout, GreyImage* page, std::vector<std::u32string>* lines) {
  FT_Face face = static_cast<FT_Face>(font.face);
  const int px = layout.px;
  if (face == nullptr || px <= 0 || layout.columns < 1 || layout.line_ems < 1) return false;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) != 0) return false;
  const double room = static_cast<double>(layout.line_ems) * px;
  // The step from one line to the next: px 40 with a line_gap of 0.5 gives 60.
  const int pitch = static_cast<int>(std::lround(px * (1.0 + layout.line_gap)));
  const int margin = layout.margin_ems * px, gutter = 2 * px;

  // Lines of each block.
  std::vector<std::vector<std::u32string>> blocks(layout.columns);
  // Rounded up, so 7 paragraphs in 3 columns are dealt out as 3, 3 and 1.
  size_t per_block = (paragraphs.size() + layout.columns - 1) / layout.columns;
  for (size_t p = 0; p < paragraphs.size(); ++p) {
    const std::u32string& text = paragraphs[p];
    std::vector<double> advance(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      // In vertical text each character takes a cell of one em, whatever its own width.
      advance[i] = layout.vertical ? px : Advance(face, text[i], px);
    }
    std::vector<std::u32string> wrapped = Wrap(text, room, advance);
    auto& block = blocks[std::min<size_t>(p / std::max<size_t>(per_block, 1), layout.columns - 1)];
    block.insert(block.end(), wrapped.begin(), wrapped.end());
  }
  size_t most = 0;
  double longest = 0;  // the longest line, in pixels: the blocks are that long
  // All blocks get the same size, from the most lines and the longest line found. Lines are
  // measured again after wrapping because closing punctuation may have pushed one past room.
  for (const auto& block : blocks) {
    most = std::max(most, block.size());
    for (const std::u32string& line : block) {
      double length = 0;
      for (char32_t c : line) length += layout.vertical ? px : Advance(face, c, px);
      longest = std::max(longest, length);
    }
  }
  // True when there are no paragraphs; an empty one still counts as a line.
  if (most == 0) return false;
  const int across = static_cast<int>(most) * pitch;
  const int along = static_cast<int>(std::ceil(longest));
  Canvas canvas;
  // Vertical text swaps the axes: its lines stack across the width, and the blocks sit one below
  // the other.
  if (layout.vertical) {
    canvas.width = 2 * margin + across;
    canvas.height = 2 * margin + layout.columns * along + (layout.columns - 1) * gutter;
  } else {
    canvas.width = 2 * margin + layout.columns * along + (layout.columns - 1) * gutter;
    canvas.height = 2 * margin + across;
  }
  canvas.ink.assign(static_cast<size_t>(canvas.width) * canvas.height, 0);
  // The baseline lies 0.86 em below the top of a line: 34 pixels at px 40.
  const int baseline = static_cast<int>(std::lround(px * 0.86));
  lines->clear();
  for (int b = 0; b < layout.columns; ++b) {
    for (size_t l = 0; l < blocks[b].size(); ++l) {
      const std::u32string& text = blocks[b][l];
      std::u32string printed;
      if (layout.vertical) {
        int x0 = canvas.width - margin - static_cast<int>(l) * pitch - px;
        int y = margin + b * (along + gutter);
        for (char32_t c : text) {
          printed.push_back(VerticalText(c));
          // A bracket's vertical form, or (when the font draws none) the
          // bracket turned a quarter clockwise and centred in its cell.
          bool centred = false;
          if (!LoadRendered(face, VerticalGlyph(c))) {
            bool bracket = VerticalGlyph(c) != VerticalText(c);
            centred = bracket && LoadRendered(face, VerticalText(c), true);
            // The last resort is the character as it came. If that fails too, the cell stays blank
            // but y still advances, so the characters after it keep their places.
            if (!centred && !LoadRendered(face, c)) {
              y += px;
              continue;
            }
          }
          FT_GlyphSlot slot = face->glyph;
          bool corner = !layout.traditional && (c == U'，' || c == U'。' || c == U'、');
          if (centred) {
            // Turning about the glyph's origin leaves bearings that do not suit the cell, so the
            // bitmap is centred by its own size.
            canvas.Blit(slot->bitmap, x0 + (px - static_cast<int>(slot->bitmap.width)) / 2,
                        y + (px - static_cast<int>(slot->bitmap.rows)) / 2);
          } else if (corner) {
            // Set in the cell's top right, as vertical text places them.
            canvas.Blit(slot->bitmap, x0 + px * 6 / 10, y + px / 10);
          } else {
            // Centres by the advance: in a 40 pixel cell a glyph that advances 20 starts 10 pixels
            // in, plus its left bearing.
            int adv = static_cast<int>(slot->advance.x / 64);
            canvas.Blit(slot->bitmap, x0 + (px - adv) / 2 + slot->bitmap_left,
                        y + baseline - slot->bitmap_top);
          }
          y += px;
        }
      } else {
        double pen = margin + b * (along + gutter);
        int y = margin + static_cast<int>(l) * pitch + baseline;
        for (char32_t c : text) {
          printed.push_back(c);
          if (LoadRendered(face, c)) {
            FT_GlyphSlot slot = face->glyph;
            // Only the drawing position is rounded; pen keeps its fraction, so errors do not add
            // up along the line.
            canvas.Blit(slot->bitmap, static_cast<int>(std::lround(pen)) + slot->bitmap_left,
                        y - slot->bitmap_top);
            pen += slot->advance.x / 64.0;
          } else {
            // A space comes here too, since its bitmap is empty: nothing is drawn and only pen
            // moves.
            pen += Advance(face, c, px);
          }
        }
      }
      lines->push_back(printed);
    }
  }
  page->width = canvas.width;
  page->height = canvas.height;
  page->level.resize(canvas.ink.size());
  // Coverage turns into grey: no ink gives white paper, 255, and full ink gives 0.
  for (size_t i = 0; i < canvas.ink.size(); ++i) page->level[i] = static_cast<uint8_t>(255 - canvas.ink[i]);
  return true;
}

void BlurGrey(float sigma, GreyImage* image) {
  if (sigma <= 0.0f || image->width == 0) return;
  // Three sigmas on each side hold nearly all the weight: sigma 1.5 gives a radius of 5 and a
  // kernel of 11 values.
  int radius = static_cast<int>(std::ceil(sigma * 3.0f));
  std::vector<double> kernel(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
  // With the weights summing to 1, an even area keeps its level although the curve is cut off.
  for (double& k : kernel) k /= sum;
  const int w = image->width, h = image->height;
  // A Gaussian blur splits into a pass along the rows and one along the columns. The values
  // between them stay double, so rounding happens once, at the end. Beyond the border both passes
  // repeat the edge pixel.
  std::vector<double> tmp(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double v = 0;
      for (int i = -radius; i <= radius; ++i) v += kernel[i + radius] * image->At(std::min(w - 1, std::max(0, x + i)), y);
      tmp[static_cast<size_t>(y) * w + x] = v;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double v = 0;
      for (int i = -radius; i <= radius; ++i) v += kernel[i + radius] * tmp[static_cast<size_t>(std::min(h - 1, std::max(0, y + i))) * w + x];
      image->At(x, y) = Clamp(v);
    }
  }
}

void AddGreyNoise(float sigma, uint32_t seed, GreyImage* image) {
  Random random(seed * 0x2545F4914F6CDD1Dull + 1);
  // Draws one Gauss value per pixel in storage order, so the same seed and size give the same
  // noise.
  for (uint8_t& v : image->level) v = Clamp(v + sigma * random.Gauss());
}

void AddDust(int count, int max_radius, uint32_t seed, GreyImage* image) {
  Random random(seed * 0x9E3779B97F4A7C15ull + 7);
  for (int i = 0; i < count && image->width > 0; ++i) {
    int cx = static_cast<int>(random.Uniform() * image->width);
    int cy = static_cast<int>(random.Uniform() * image->height);
    // With max_radius 3 the radius falls between 0.6 and 3.
    double r = 0.6 + random.Uniform() * (max_radius - 0.6);
    int ir = static_cast<int>(std::ceil(r));
    for (int y = cy - ir; y <= cy + ir; ++y) {
      for (int x = cx - ir; x <= cx + ir; ++x) {
        if (x < 0 || y < 0 || x >= image->width || y >= image->height) continue;
        // A pixel belongs to the speck when its centre is within r: for r = 1.5 the diagonal
        // neighbour, 2 <= 2.25, is in, and the pixel two to the side, 4, is out.
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) image->At(x, y) = 20;
      }
    }
  }
}

void LightGradient(float bright, float dark, GreyImage* image) {
  // The far corner has x + y = width + height - 2, so the factor runs from bright at the top left
  // to dark at the bottom right. The floor of 1 avoids dividing by 0 for a single pixel.
  const double span = std::max(1, image->width + image->height - 2);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      double f = bright + (dark - bright) * (x + y) / span;
      image->At(x, y) = Clamp(image->At(x, y) * f);
    }
  }
}

void RotateGrey(float degrees, GreyImage* image) {
  // A positive angle turns the picture counterclockwise as seen: a point to the right of the
  // centre moves up.
  const double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
  const int w = image->width, h = image->height;
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  std::vector<uint8_t> out(image->level.size(), 255);
  // Walks over the target and looks up each pixel's source, so the turn leaves no holes between
  // pixels.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The source of (x, y): rotate back (y grows downward).
      double sx = c * (x - cx) - s * (y - cy) + cx;
      double sy = s * (x - cx) + c * (y - cy) + cy;
      // Outside the image the nearest edge pixel stands in: the photo shows
      // more of the same paper, not a white wedge.
      sx = std::min<double>(w - 1.001, std::max(0.0, sx));
      // Stopping just short of the last row and column keeps the neighbours x0 + 1 and y0 + 1
      // inside the image.
      sy = std::min<double>(h - 1.001, std::max(0.0, sy));
      int x0 = std::min(w - 2, static_cast<int>(std::floor(sx)));
      int y0 = std::min(h - 2, static_cast<int>(std::floor(sy)));
      if (x0 < 0 || y0 < 0) continue;
      double fx = sx - x0, fy = sy - y0;
      // Blends the four pixels around the source point by nearness: fx = 0.25 and fy = 0 take
      // three quarters of the left one and a quarter of the right.
      double v = (1 - fx) * (1 - fy) * image->At(x0, y0) + fx * (1 - fy) * image->At(x0 + 1, y0) +
                 (1 - fx) * fy * image->At(x0, y0 + 1) + fx * fy * image->At(x0 + 1, y0 + 1);
      out[static_cast<size_t>(y) * w + x] = Clamp(v);
    }
  }
  // Swapped in only now, because the loop reads the unturned pixels throughout.
  image->level.swap(out);
}

void InvertGrey(GreyImage* image) {
  for (uint8_t& v : image->level) v = static_cast<uint8_t>(255 - v);
}

namespace {
struct JpegError {
  // Must stay the first member: libjpeg knows only this part, and JpegFail casts its address back
  // to the whole JpegError.
  jpeg_error_mgr manager;
  jmp_buf jump;
};
// libjpeg does not expect error_exit to return, and its default handler ends the process. The jump
// goes back to the setjmp in WriteGreyJpeg instead.
void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
}  // namespace

bool WriteGreyJpeg(const GreyImage& image, int quality, const std::string& path) {
  if (image.width <= 0 || image.height <= 0) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFail;
  // Set before the first library call that can fail. A later error lands here with a nonzero
  // value, and the compressor and the file are released.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, std::min(100, std::max(1, quality)), TRUE);
  jpeg_start_compress(&info, TRUE);
  // The library advances next_scanline as it accepts rows, which moves the loop on.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.level.data() +
                                        static_cast<size_t>(info.next_scanline) * image.width);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Buffered bytes may be written only at the close, so its result counts as part of the write.
  return std::fclose(file) == 0;
}

}  // namespace zishi_tools
