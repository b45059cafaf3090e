// From grey levels to ink: the polarity of the page (dark text on light or
// light on dark) and adaptive local thresholds.
#ifndef ZISHI_BINARISE_BINARISE_H
#define ZISHI_BINARISE_BINARISE_H

#include "reader/records.h"

namespace zishi_read {

// True when the page holds light text on a dark ground.  Text is the minority
// of every neighbourhood, so the levels' departures from their local mean
// (over blocks of kPolarityBlock pixels and their neighbours) have a long
// tail on the side of the ink: negative skewness for dark ink, positive for
// light.  A page of one level is not inverted.
constexpr int kPolarityBlock = 32;
bool FindInverted(const GreyImage& page);

// Turns every level v into 255 - v.
void InvertLevels(GreyImage* page);

// Sauvola's local threshold: a pixel is ink when its level is below
// m * (1 + k * (s / 128 - 1)), with m and s the mean and standard deviation of
// the levels in the (2r + 1)-square window around it (clipped at the page's
// edges).  A flat region, dark or light, has s near 0 and gives no ink unless
// it is darker than (1 - k) of its surroundings; shadows and gradients move m
// and so the threshold with them.  r must be larger than the widest stroke.
constexpr int kSauvolaRadius = 20;
constexpr float kSauvolaK = 0.3f;
void BinariseSauvola(const GreyImage& page, int radius, float k, BitImage* out);

// How far each pixel's level lies from its local threshold: level minus
// threshold, rounded down and held within -127..127 (negative: ink).  Pixels
// at or above their window's mean hold 127.  Lets a box be thresholded again
// a few levels lighter or darker than its neighbourhood chose.
struct ThresholdMargin {
  int width = 0;
  int height = 0;
  std::vector<int8_t> margin;

  int At(int x, int y) const { return margin[static_cast<size_t>(y) * width + x]; }
};

// The thresholds above, with each pixel's margin from its own threshold
// (margin must not be null).
void BinariseSauvola(const GreyImage& page, int radius, float k, BitImage* out, ThresholdMargin* margin);

// The page's darkest level: that of its thousandth darkest pixel (of every
// other pixel of every other row).  Faint
// print (grey strokes, darkest at kFaintLevel or above) is thresholded with
// the smaller kFaintK, which keeps its thin strokes; full-contrast pages with
// kSauvolaK, which keeps shadows and paper grain out.
constexpr int kFaintLevel = 64;
constexpr float kFaintK = 0.2f;
int DarkestLevel(const GreyImage& page);

// The paper's level: the median of every other pixel of every other row
// (text covers far less than half of a page).  What a rotation of the page
// brings in from beyond its edges takes this level, so that the border of
// the rotated page is no step from the paper for the thresholds to mark as
// ink.  255 for an empty page.
int PaperLevel(const GreyImage& page);

// How soft the print's edges are: the pixels between the ink and the paper
// (more than a quarter of the contrast from both) per pixel of ink (within a
// quarter of the contrast of the darkest level), with the darkest level that
// of the thousandth darkest pixel and the paper's the median.  Sharp print
// has about one pixel of edge for each pixel of ink (1.8 to 2.4 at 24 px per
// em); blurred scans and photographs have four to nine.  0 for a page of one
// level.
double EdgeSoftness(const GreyImage& page);

// Unsharp masking of the grey levels: each level moves away from the mean of
// its (2 * halfwidth + 1)-square neighbourhood by fract of its departure from
// it.  Blurred small print gets its thin strokes and the gaps between its
// characters back before the threshold.  False (page unchanged) when memory
// runs out.
bool SharpenGrey(GreyImage* page, int halfwidth, float fract);

}  // namespace zishi_read

#endif  // ZISHI_BINARISE_BINARISE_H
