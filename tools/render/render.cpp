// FreeType rendering of characters into grey images, the degradations applied
// to them (blur, low resolution, threshold, edge noise, speckle), and the
// packed 1-bit result.
#include "render/render.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>

#include "common/splitmix.h"

namespace zishi_tools {
namespace {

using Noise = SplitMix64;

// A grey image, 0 background .. 255 full ink.
struct Grey {
  int width = 0;
  int height = 0;
  // Rows are packed without gaps, so At indexes y * width + x and checks no bounds. The levels are
  // floats because blur and noise give fractions and may leave the 0..255 range.
  std::vector<float> pixels;
  float& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  float At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

FT_Face FaceOf(const Font& font) { return static_cast<FT_Face>(font.face); }

// Loads and renders the glyph in grey with the transform and stroke change.
// left/top give the image's position relative to the pen origin (top grows
// upward, as FreeType's bitmap_top).  pad background pixels surround it.
bool RenderGrey(const Font& font, char32_t code, int px, const RenderOptions& options, int pad,
                Grey* out, int* left, int* top) {
  FT_Face face = FaceOf(font);
  if (face == nullptr || px <= 0) return false;
  // Index 0 is the font's missing-glyph box, so an unmapped character fails here instead of being
  // drawn as a box.
  FT_UInt index = FT_Get_Char_Index(face, code);
  if (index == 0) return false;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) != 0) return false;
  double angle = options.rotate_deg * 3.14159265358979323846 / 180.0;
  double c = std::cos(angle), s = std::sin(angle);
  FT_Matrix matrix;
  // The matrix is rotation times scale in 16.16 fixed point, where 1.0 is 65536. The outline is
  // therefore scaled along its own axes first and turned afterwards.
  matrix.xx = static_cast<FT_Fixed>(std::lround(c * options.scale_x * 65536.0));
  matrix.xy = static_cast<FT_Fixed>(std::lround(-s * options.scale_y * 65536.0));
  matrix.yx = static_cast<FT_Fixed>(std::lround(s * options.scale_x * 65536.0));
  matrix.yy = static_cast<FT_Fixed>(std::lround(c * options.scale_y * 65536.0));
  FT_Set_Transform(face, &matrix, nullptr);
  // Embedded bitmaps are refused because the transform and the stroke change below work on
  // outlines.
  FT_Error error = FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING);
  // The transform stays set on the face, so it is cleared before the error check. A failed load
  // would otherwise leave the next glyph of this font rotated or scaled.
  FT_Set_Transform(face, nullptr, nullptr);
  if (error != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  if (options.embolden != 0.0f) {
    // Outline units are 1/64 pixel, so an embolden of 0.5 becomes 32.
    FT_Outline_Embolden(&slot->outline, static_cast<FT_Pos>(std::lround(options.embolden * 64.0)));
  }
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bm = slot->bitmap;
  out->width = static_cast<int>(bm.width) + 2 * pad;
  out->height = static_cast<int>(bm.rows) + 2 * pad;
  out->pixels.assign(static_cast<size_t>(out->width) * out->height, 0.0f);
  for (unsigned y = 0; y < bm.rows; ++y) {
    const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    if (bm.pitch < 0) row = bm.buffer + static_cast<ptrdiff_t>(bm.rows - 1 - y) * (-bm.pitch);
    for (unsigned x = 0; x < bm.width; ++x) {
      out->At(static_cast<int>(x) + pad, static_cast<int>(y) + pad) = row[x];
    }
  }
  *left = slot->bitmap_left - pad;
  *top = slot->bitmap_top + pad;
  // A glyph without ink, such as a space, returns false although it loaded without error.
  return bm.width > 0 && bm.rows > 0;
}

// Separable Gaussian blur with the given sigma, edges treated as background.
void Blur(float sigma, Grey* image) {
  if (sigma <= 0.0f) return;
  // Three sigmas hold nearly all of the bell curve: sigma 1.0 gives radius 3 and 7 weights.
  int radius = static_cast<int>(std::ceil(sigma * 3.0f));
  std::vector<float> kernel(2 * radius + 1);
  float total = 0.0f;
  for (int i = -radius; i <= radius; ++i) {
    kernel[i + radius] = std::exp(-0.5f * static_cast<float>(i * i) / (sigma * sigma));
    total += kernel[i + radius];
  }
  // With weights that sum to 1, an evenly inked area wider than the kernel keeps its level.
  for (float& k : kernel) k /= total;
  // The horizontal pass writes to tmp and the vertical pass reads from it, so neither pass
  // averages values it has already replaced.
  Grey tmp = *image;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      float sum = 0.0f;
      for (int i = -radius; i <= radius; ++i) {
        int xx = x + i;
        // Neighbours outside the image add nothing and the sum is not rescaled, so ink close to
        // the border fades.
        if (xx >= 0 && xx < image->width) sum += kernel[i + radius] * image->At(xx, y);
      }
      tmp.At(x, y) = sum;
    }
  }
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      float sum = 0.0f;
      for (int i = -radius; i <= radius; ++i) {
        int yy = y + i;
        if (yy >= 0 && yy < image->height) sum += kernel[i + radius] * tmp.At(x, yy);
      }
      image->At(x, y) = sum;
    }
  }
}

// Thresholds the grey image into a byte-per-pixel ink mask.  The threshold is
// relative to the darkest level present, as a scanner's adaptive binarisation
// keeps thin blurred strokes.
// A fixed threshold is relative to full ink instead, as a plain scanner's
// binarisation loses thin blurred strokes.
std::vector<uint8_t> Threshold(const Grey& image, int threshold, bool fixed) {
  std::vector<uint8_t> mask(image.pixels.size());
  float darkest = 0.0f;
  for (float v : image.pixels) darkest = std::max(darkest, v);
  if (fixed) darkest = 255.0f;
  // With threshold 128 and a darkest level of 200 the cut is about 100; in fixed mode it is 128
  // whatever the image holds.
  float t = static_cast<float>(std::max(1, std::min(255, threshold))) / 255.0f * darkest;
  // A blank image has a darkest level of 0, and a cut of 0 would turn each of its background
  // pixels into ink.
  if (t <= 0.0f) t = 1.0f;
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = image.pixels[i] >= t ? 1 : 0;
  return mask;
}

// Flips edge pixels (those with a 4-neighbour of the other colour) with
// probability p, and sets stray background pixels with probability q.
void AddNoise(int w, int h, float p, float q, uint32_t seed, std::vector<uint8_t>* mask) {
  if (p <= 0.0f && q <= 0.0f) return;
  Noise noise{0x5EEDull * 0x100000001ull + seed};
  // Edges are judged on this unchanged copy. Reading the mask while flipping it would let one flip
  // create new edges for the pixels after it.
  std::vector<uint8_t> in = *mask;
  auto at = [&](int x, int y) -> uint8_t {
    // Outside counts as background, so ink touching the border is an edge.
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return in[static_cast<size_t>(y) * w + x];
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t v = at(x, y);
      bool edge = at(x - 1, y) != v || at(x + 1, y) != v || at(x, y - 1) != v || at(x, y + 1) != v;
      // One number is drawn per pixel, used or not, so changing p or q does not shift the random
      // sequence for later pixels. The two tests can share it because a pixel is either edge or
      // not.
      double u = noise.Uniform();
      if (edge && u < p) (*mask)[static_cast<size_t>(y) * w + x] = v ^ 1;
      if (!edge && v == 0 && u < q) (*mask)[static_cast<size_t>(y) * w + x] = 1;
    }
  }
}

// Crops the mask to its ink box plus margin and packs it.
bool PackInk(int w, int h, const std::vector<uint8_t>& mask, int margin, Bitmap1* out) {
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (mask[static_cast<size_t>(y) * w + x]) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
    }
  }
  margin = std::max(0, margin);
  // x1 is still -1 when no ink was found. The bitmap is then blank and at least 1 x 1, even with a
  // zero margin.
  if (x1 < 0) {
    out->Reset(std::max(1, 2 * margin), std::max(1, 2 * margin));
    return false;
  }
  // Ink in columns 10 to 29 with margin 2 gives a width of 24, and column 10 lands on column 2.
  out->Reset(x1 - x0 + 1 + 2 * margin, y1 - y0 + 1 + 2 * margin);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      if (mask[static_cast<size_t>(y) * w + x]) out->Set(x - x0 + margin, y - y0 + margin);
    }
  }
  return true;
}

}  // namespace

bool LoadFont(const std::string& path, int face_index, Font* font) {
  // The old face is closed first, so the Font must be either freshly constructed or loaded. If
  // opening fails, it is left without a face.
  ReleaseFont(font);
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), face_index, &face) != 0) {
    FT_Done_FreeType(library);
    return false;
  }
  font->library = library;
  font->face = face;
  font->path = path;
  font->face_index = face_index;
  font->family = face->family_name ? face->family_name : "";
  // The style is appended, so family reads like "Name Bold" rather than the bare family name.
  if (face->style_name) font->family += std::string(" ") + face->style_name;
  return true;
}

// Font has no destructor, so its owner must call this. Copies share the same handles, and only one
// of them may be released. The face goes before the library, because closing the library also
// destroys its faces.
void ReleaseFont(Font* font) {
  if (font->face) FT_Done_Face(static_cast<FT_Face>(font->face));
  if (font->library) FT_Done_FreeType(static_cast<FT_Library>(font->library));
  font->face = nullptr;
  font->library = nullptr;
}

bool HasGlyph(const Font& font, char32_t code) {
  FT_Face face = FaceOf(font);
  return face != nullptr && FT_Get_Char_Index(face, code) != 0;
}

bool RenderGlyph(const Font& font, char32_t code, int px, const RenderOptions& options,
                 Bitmap1* out) {
  int factor = options.low_res > 1 ? options.low_res : 1;
  // With px 48 and low_res 3 the glyph is drawn at 16 pixels. Blur and embolden then count in
  // these coarse pixels, each of which becomes 3 output pixels wide. The drawing size does not go
  // below 6.
  int render_px = std::max(6, px / factor);
  // The padding leaves room for the blur's tail: sigma 1.2 gives 4 + 1 = 5. Without blur, one ring
  // of background remains so that edge noise can grow the ink outwards.
  int pad = options.blur > 0.0f ? static_cast<int>(std::ceil(options.blur * 3.0f)) + 1 : 1;
  Grey grey;
  int left = 0, top = 0;
  if (!RenderGrey(font, code, render_px, options, pad, &grey, &left, &top)) {
    out->Reset(std::max(1, 2 * options.margin), std::max(1, 2 * options.margin));
    return false;
  }
  Blur(options.blur, &grey);
  if (options.grey_noise > 0.0f) {
    // Gaussian by Box-Muller, from its own stream of the seed.
    Noise noise{0x6E015Eull * 0x100000001ull + options.seed};
    for (float& v : grey.pixels) {
      // The floor on u1 keeps the logarithm finite when the generator returns 0.
      double u1 = std::max(1e-12, noise.Uniform()), u2 = noise.Uniform();
      double g = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
      v = static_cast<float>(v + g * options.grey_noise * 255.0);
    }
  }
  std::vector<uint8_t> mask = Threshold(grey, options.threshold, options.fixed_threshold);
  int w = grey.width, h = grey.height;
  if (factor > 1) {
    // Enlarge the coarse pixels back, as a low-resolution scan shown larger.
    std::vector<uint8_t> big(static_cast<size_t>(w) * factor * h * factor);
    // Integer division repeats pixels: with factor 3, output columns 0 to 2 read column 0 and
    // columns 3 to 5 read column 1.
    for (int y = 0; y < h * factor; ++y) {
      for (int x = 0; x < w * factor; ++x) {
        big[static_cast<size_t>(y) * w * factor + x] =
            mask[static_cast<size_t>(y / factor) * w + x / factor];
      }
    }
    mask.swap(big);
    w *= factor;
    h *= factor;
  }
  // Noise comes after the enlargement, so it changes single output pixels and not whole blocks.
  // Cropping comes last, so a stray speck away from the glyph widens the ink box.
  AddNoise(w, h, options.edge_noise, options.speckle, options.seed, &mask);
  return PackInk(w, h, mask, options.margin, out);
}

void DamageGlyph(const Damage& damage, Bitmap1* glyph) {
  int w = glyph->width, h = glyph->height;
  auto set = [&](int x, int y, bool ink) {
    // The bitmap keeps its size, so blots that reach over the right or bottom edge are cut off.
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t& b = glyph->bits[static_cast<size_t>(y) * glyph->stride + (x >> 3)];
    uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    b = ink ? static_cast<uint8_t>(b | m) : static_cast<uint8_t>(b & ~m);
  };
  // Starts are drawn on the undamaged glyph, so the kinds do not feed each
  // other.
  Bitmap1 before = *glyph;
  if (damage.dust > 0.0f || damage.pinholes > 0.0f) {
    Noise noise{0xD057ull * 0x100000001ull + damage.seed};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        bool ink = before.Ink(x, y);
        // Both numbers are drawn for each pixel even when unused, which ties the pattern to
        // position and seed and not to the glyph's shape.
        double u = noise.Uniform();
        bool blot = noise.Uniform() < 0.5;
        if (!ink && u < damage.dust) {
          set(x, y, true);
          if (blot) {
            set(x + 1, y, true);
            set(x, y + 1, true);
            set(x + 1, y + 1, true);
          }
        } else if (ink && u < damage.pinholes) {
          set(x, y, false);
          if (blot) {
            set(x + 1, y, false);
            set(x, y + 1, false);
            set(x + 1, y + 1, false);
          }
        }
      }
    }
  }
  if (damage.salt_pepper > 0.0f) {
    Noise noise{0x5A17ull * 0x100000001ull + damage.seed};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // This flips the glyph as dust and pinholes left it, so it can undo them. Each pixel is
        // visited once, so reading the live bitmap is enough.
        if (noise.Uniform() < damage.salt_pepper) set(x, y, !glyph->Ink(x, y));
      }
    }
  }
}

bool RenderText(const Font& font, const std::u32string& text, int px, bool vertical,
                Bitmap1* out) {
  if (px <= 0 || text.empty() || font.face == nullptr) return false;
  // For px 32 the step is 36 and the margin 8, so three characters in a horizontal line give a
  // bitmap of 124 x 48.
  int step = px + px / 8;
  int cells = static_cast<int>(text.size());
  int margin = px / 4;
  int width = vertical ? px + 2 * margin : cells * step + 2 * margin;
  int height = vertical ? cells * step + 2 * margin : px + 2 * margin;
  out->Reset(width, height);
  int baseline = px * 7 / 8;  // pen origin below the cell top
  bool any = false;
  RenderOptions clean;
  for (int i = 0; i < cells; ++i) {
    Grey grey;
    int left = 0, top = 0;
    // A missing or blank glyph is skipped, but its cell still counts because positions come from
    // i.
    if (!RenderGrey(font, text[i], px, clean, 0, &grey, &left, &top)) continue;
    int cell_x = margin + (vertical ? 0 : i * step);
    int cell_y = margin + (vertical ? i * step : 0);
    // Vertical text centres the ink in the cell: ink 20 wide in a cell of 32 starts at 6.
    // Horizontal text keeps the font's own left bearing.
    int x0 = vertical ? cell_x + (px - grey.width) / 2 : cell_x + left;
    // top is measured upwards from the baseline: for px 32 the baseline is at 28, so a top of 26
    // starts the ink 2 rows below the cell's top.
    int y0 = cell_y + baseline - top;
    for (int y = 0; y < grey.height; ++y) {
      for (int x = 0; x < grey.width; ++x) {
        int xx = x0 + x, yy = y0 + y;
        if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
        // The cut is half of full ink for each glyph, not relative to its darkest level as in
        // Threshold's default mode.
        if (grey.At(x, y) >= 128.0f) {
          out->Set(xx, yy);
          any = true;
        }
      }
    }
  }
  return any;
}

}  // namespace zishi_tools
