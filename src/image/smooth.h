// Stroke smoothing of the trimmed glyph, in place.
#ifndef ZISHI_IMAGE_SMOOTH_H
#define ZISHI_IMAGE_SMOOTH_H

#include "image/work_bitmap.h"

namespace zishi {

// One pass in scan order over the box: removes one-pixel protrusions and fills
// notches, slits and single gaps.  Changes pixels inside the box only.
void SmoothStrokes(WorkBitmap* bitmap, const GlyphBox* box);

}  // namespace zishi

#endif  // ZISHI_IMAGE_SMOOTH_H
