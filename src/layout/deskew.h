// Skew of a page of text lines, and the rotation that corrects it.
#ifndef ZISHI_LAYOUT_DESKEW_H
#define ZISHI_LAYOUT_DESKEW_H

#include "reader/records.h"

namespace zishi_read {

// The largest skew looked for, in degrees either way, and the step of the
// final search.
constexpr double kMaxSkewDegrees = 5.0;
constexpr double kSkewStepDegrees = 0.05;

// The angle (degrees, positive when lines fall to the right in image
// coordinates, y down) at which the ink's row profile, and its column
// profile for vertical text, is sharpest: the sum of squares of the profile
// of the ink sheared by the angle is largest.  The ink is counted in cells of
// a reduced grid so that a page costs a few million additions.  0 when the
// page has too little ink or no angle is clearly better than none.
double EstimateSkew(const BitImage& page);

// The page rotated about its centre by -degrees (so lines at that slope
// become level), by bilinear interpolation; pixels from outside the page
// take the level fill.
void RotateGrey(const GreyImage& page, double degrees, uint8_t fill, GreyImage* out);

}  // namespace zishi_read

#endif  // ZISHI_LAYOUT_DESKEW_H
