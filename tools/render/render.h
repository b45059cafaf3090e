// Rendering of single characters and text lines from font files (TrueType and
// OpenType, collections by face index) into packed 1-bit bitmaps, with the
// variations that printed and scanned text shows.
#ifndef ZISHI_TOOLS_RENDER_RENDER_H
#define ZISHI_TOOLS_RENDER_RENDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "reader/records.h"

namespace zishi_tools {

// Packed 1-bit bitmap, 1 = ink: pixel x of row y is bit 7 - (x & 7) of byte
// y * stride + (x >> 3).
using Bitmap1 = zishi_read::BitImage;

// One face of a font file.  Each thread uses its own Font: a face is not
// shared between threads.
struct Font {
  void* library = nullptr;  // FT_Library
  void* face = nullptr;     // FT_Face
  std::string path;
  int face_index = 0;
  std::string family;       // the face's family name
};

// Opens face face_index of the file; false when it cannot be opened.
bool LoadFont(const std::string& path, int face_index, Font* font);
// Closes the face; a released or never loaded Font is left alone.
void ReleaseFont(Font* font);
// True when the font maps the code point to a glyph other than the missing
// glyph.
bool HasGlyph(const Font& font, char32_t code);

// Variations of one rendering.  The defaults give a clean rendering.
struct RenderOptions {
  float embolden = 0.0f;   // stroke weight change in pixels (negative thins)
  float scale_x = 1.0f;    // horizontal and vertical scale of the outline
  float scale_y = 1.0f;
  float rotate_deg = 0.0f; // counter-clockwise rotation
  int threshold = 128;     // ink at and above threshold / 255 of the darkest grey
  float blur = 0.0f;       // Gaussian blur sigma in pixels before the threshold
  float edge_noise = 0.0f; // probability of flipping each pixel on the ink edge
  float speckle = 0.0f;    // probability of a stray ink pixel in the background
  int low_res = 0;         // when > 1: render at 1/low_res of the size, enlarge back
  bool fixed_threshold = false; // threshold / 255 of full ink, not of the darkest grey
  float grey_noise = 0.0f; // sigma of Gaussian noise on the grey levels (full ink = 1)
  uint32_t seed = 1;       // noise seed; the same seed gives the same bitmap
  int margin = 2;          // background pixels around the ink box
};

// Renders the code point at an em size of px pixels into out: the ink's box
// plus the margin.  False when the font has no glyph for the code, or the
// glyph has no ink (out is then a blank bitmap of the margin's size).
bool RenderGlyph(const Font& font, char32_t code, int px, const RenderOptions& options,
                 Bitmap1* out);

// Damage to a binarised glyph as dirty print and scanning make it.  Each
// kind draws from its own stream of the seed: the same seed gives the same
// bitmap.
struct Damage {
  float dust = 0.0f;         // share of background pixels that start a speck
                             // (half single pixels, half 2 x 2 blots)
  float pinholes = 0.0f;     // share of ink pixels that start a hole (1 pixel or 2 x 2)
  float salt_pepper = 0.0f;  // share of all pixels flipped
  uint32_t seed = 1;
};

// Applies the damage in place over the whole bitmap, margin included.
void DamageGlyph(const Damage& damage, Bitmap1* glyph);

// Renders a line of text, left to right or top to bottom (vertical), each
// character in a square cell of px pixels plus an eighth of px spacing.
// Missing glyphs leave their cell blank.  False when nothing was rendered.
bool RenderText(const Font& font, const std::u32string& text, int px, bool vertical,
                Bitmap1* out);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_RENDER_RENDER_H
