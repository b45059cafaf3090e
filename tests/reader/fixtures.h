// Rendered fixtures of the reader's tests: lines and pages drawn with the
// evaluation fonts, as grey pages and encoded images.
#ifndef ZISHI_TESTS_READER_FIXTURES_H
#define ZISHI_TESTS_READER_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "reader/records.h"
#include "zishi/reader.h"

namespace zishi_read_test {

// The simplified evaluation font, or "" when it is not installed.
std::string SimplifiedFont();

// Renders the lines of text, one under the other (or, vertical, one column
// left of the other, the first on the right), with line_gap pixels between
// them and a white margin, black on white.  Empty when the font is missing.
zishi_read::GreyImage RenderPage(const std::vector<std::string>& lines, int px, bool vertical,
                                 int line_gap, int margin = 16);

// The same with a face of another font file; empty when it is missing.
zishi_read::GreyImage RenderPageIn(const std::string& font_file, int face, const std::vector<std::string>& lines,
                                   int px, bool vertical, int line_gap, int margin = 16);

// Renders one line of running text in grey as the page renderer sets it (the
// font's own advances: proportional Latin letters and digits, punctuation
// tight after its character), horizontal or vertical, with the simplified
// evaluation font.  Empty when the font is missing.
zishi_read::GreyImage RenderRunning(const std::string& text, int px, bool vertical = false);

// The same with a face of another font file; empty when it is missing.
zishi_read::GreyImage RenderRunningIn(const std::string& font_file, int face, const std::string& text, int px,
                                      bool vertical = false);

// Damages a page as a grey scan: paper 228 and ink 45, blurred (sigma 0.9
// pixels), noise of 10 grey levels drawn from the seed.
void ScanLike(uint32_t seed, zishi_read::GreyImage* page);

// Renders the characters one after the other with gap pixels between their
// inks, their bottoms on one line (proportional text without descenders, or
// glyphs set tight), with a white margin.  Empty when the font is missing.
zishi_read::GreyImage RenderTight(const std::string& text, int px, int gap, int margin = 12);

// Places b to the right of a with gap pixels between (white elsewhere).
zishi_read::GreyImage Beside(const zishi_read::GreyImage& a, const zishi_read::GreyImage& b, int gap);

// Encodes the page in a Leptonica format (IFF_PNG, IFF_JFIF_JPEG, ...).
std::vector<uint8_t> Encode(const zishi_read::GreyImage& page, int format);

// The fully trained simplified model the build was configured with
// (scripts/test and scripts/demo train it), or ZISHI_TRAINED_MODELS; "" when
// there is none.
std::string TrainedModels();

// A reader of the simplified model of TrainedModels on one thread; null when
// there is none or the evaluation font is missing (the caller skips).
ZishiReader* OpenTrainedReader();

// The plain text the reader makes of a grey page ("" when it fails).
std::string ReadText(ZishiReader* reader, const zishi_read::GreyImage& page);

// Draws a round speck of ink of the given radius centred at (cx, cy).
void DrawSpeck(int cx, int cy, int radius, zishi_read::GreyImage* page);

// Writes bytes to a file; false on failure.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A fresh temporary folder.
std::string TempFolder();

}  // namespace zishi_read_test

#endif  // ZISHI_TESTS_READER_FIXTURES_H
