// Cleaning of binarised print before recognition: specks that stand apart
// from the writing are dropped, pinholes inside strokes are filled, and
// salt-and-pepper noise (recognised by its density of isolated pixels) is
// removed.  Clean print passes through bit for bit unchanged.
//
// Bitmaps are packed 1-bit rows, 1 = ink: pixel x of row y is bit 7 - (x mod 8)
// of byte y * stride + x / 8.  The functions work in place and use only the
// standard library; they never throw.
#ifndef ZISHI_CLEAN_CLEAN_H
#define ZISHI_CLEAN_CLEAN_H

#include <cstdint>

namespace zishi_clean {

struct InkBitmap {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;        // bytes per row, at least (width + 7) / 8
  uint8_t* bits = nullptr;   // height rows of stride bytes
};

struct CleanOptions {
  bool drop_specks = true;       // small components that stand apart from the writing
  bool fill_pinholes = true;     // small enclosed holes in strokes
  bool remove_noise = true;      // salt and pepper, when its density is found
  // Salt in the open (ink pixels with no other ink within two pixels) per
  // background pixel above which the image counts as salt-and-pepper noise.
  // At least kMinIsolated of them are needed too.
  double noise_density = 0.002;
  // A box narrower or lower than this is left alone (too small to judge).
  int32_t min_side = 6;
  // How far from the larger components a speck must lie to be dropped; 0:
  // the stroke width, at least 2 pixels (in a glyph at most an eighth of the
  // side of its writing).
  int32_t reach = 0;
  // In a glyph whose writing spans 40 pixels or more, two blots run
  // together (up to 8 pixels) may be a speck too, whatever the stroke width.
  bool blots_run_together = false;
};

constexpr int32_t kMinIsolated = 4;

struct CleanReport {
  int32_t stroke_width = 0;      // the estimated stroke width in pixels
  double isolated_density = 0.0; // salt in the open per background pixel, before cleaning
  bool noise_found = false;      // the noise filter ran
  int32_t noise_pixels = 0;      // pixels the noise filter changed
  int32_t pinhole_pixels = 0;    // background pixels filled as pinholes
  int32_t specks = 0;            // components dropped as specks
  int32_t speck_pixels = 0;      // their ink pixels
};

// Whether the cleaning changed the bitmap.
inline bool Changed(const CleanReport& report) {
  return report.noise_pixels != 0 || report.pinhole_pixels != 0 || report.specks != 0;
}

// The cleaning that also drops the specks within the reach of the strokes,
// all but those that touch them, and blots run together in large print
// (the third reading of a changed box: clean/readings.h).
inline CleanOptions CloseCleaning() {
  CleanOptions options;
  options.reach = 1;
  options.blots_run_together = true;
  return options;
}

// Cleans the bitmap of one character box: the box's edges count as
// background.  The largest component always stays, and so does everything
// when no component is larger than a speck.  False (bitmap unchanged) when
// the bitmap is malformed or memory runs out; report may be null.
bool CleanGlyphBitmap(InkBitmap* glyph, const CleanOptions& options, CleanReport* report);

// The same over the box rows top..bottom-1, columns left..right-1 of a larger
// bitmap; pixels outside the box are neither read nor written.
bool CleanGlyphBox(InkBitmap* image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                   const CleanOptions& options, CleanReport* report);

// A majority pass over the box rows top..bottom-1, columns left..right-1:
// ink with at most one ink pixel among its eight neighbours becomes paper,
// paper with six or more becomes ink (pixels outside the box count as
// paper).  It smooths the grains and pits that salt and pepper or dust
// leave on the strokes, and so also rounds off thin strokes' ends: it is
// one more reading of a cleaned box (clean/readings.h), not a step of the
// cleaning.  Returns the pixels changed, or -1 (bitmap unchanged) when the
// bitmap or box is malformed or memory runs out.
int32_t SmoothGlyphBox(InkBitmap* image, int32_t top, int32_t bottom, int32_t left, int32_t right);

// Cleans a page (or a line) before layout: the same steps with the stroke
// width and the noise density measured over the whole page; specks are
// dropped wherever they stand apart, and no component is kept for its size
// alone.
bool CleanPageBitmap(InkBitmap* page, const CleanOptions& options, CleanReport* report);

}  // namespace zishi_clean

#endif  // ZISHI_CLEAN_CLEAN_H
