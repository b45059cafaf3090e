// Rendering of whole pages of running text in grey, as a printer sets them
// (proportional Latin letters and digits beside square hanzi, lines wrapped
// at the column's width, one or two columns, horizontal or vertical), and the
// degradations of scanned and photographed pages.
#ifndef ZISHI_TOOLS_RENDER_PAGE_H
#define ZISHI_TOOLS_RENDER_PAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "reader/records.h"
#include "render/render.h"

namespace zishi_tools {

// An 8-bit grey image, 0 black .. 255 white, rows packed: the reader's record.
using GreyImage = zishi_read::GreyImage;

struct PageLayout {
  int px = 32;             // em size in pixels
  bool vertical = false;   // columns top to bottom, read right to left
  int columns = 1;         // text blocks side by side (horizontal) or stacked (vertical)
  int line_ems = 24;       // length of a line in ems
  int margin_ems = 2;      // white border around the text
  float line_gap = 0.6f;   // space between lines, in ems
  bool traditional = false;  // vertical punctuation centred (else in the cell's top right)
};

// Sets the paragraphs on a page: each paragraph starts a new line, lines
// break between characters (never inside a run of Latin letters and digits
// when it fits on the next line, never before closing punctuation).
// Horizontal lines use the font's own advances, so ASCII letters and digits
// are proportional; vertical lines set every character upright in a square
// cell, ASCII as its full-width form, brackets and quotes as their vertical
// forms.  lines receives the text of each printed line in reading order, as
// it is printed (vertical lines with the full-width forms and the brackets
// that stand for quotes).  Two columns split the paragraphs in two halves.
bool RenderPage(const Font& font, const std::vector<std::u32string>& paragraphs,
                const PageLayout& layout, GreyImage* page, std::vector<std::u32string>* lines);

// Degradations, each deterministic for its seed.
void BlurGrey(float sigma, GreyImage* image);
// Gaussian noise of the given standard deviation in grey levels.
void AddGreyNoise(float sigma, uint32_t seed, GreyImage* image);
// Specks of ink on the background: count round dots of 1 to max_radius pixels.
void AddDust(int count, int max_radius, uint32_t seed, GreyImage* image);
// Grey paper lit from one corner: levels scaled from `bright` to `dark`
// (fractions of white) across the page.
void LightGradient(float bright, float dark, GreyImage* image);
// Rotation by degrees counter-clockwise about the centre; what comes in from
// outside repeats the nearest edge pixel.
void RotateGrey(float degrees, GreyImage* image);
void InvertGrey(GreyImage* image);

// Writes the image as JPEG of the given quality (1 to 100); false on
// failure.  PNG output is common/png.h.
bool WriteGreyJpeg(const GreyImage& image, int quality, const std::string& path);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_RENDER_PAGE_H
