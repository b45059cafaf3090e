// Stroke smoothing of the trimmed glyph, in place.
#ifndef ZISHI_IMAGE_SMOOTH_H
#define ZISHI_IMAGE_SMOOTH_H

#include <cstdint>

#include "image/work_bitmap.h"

namespace zishi {

// One pass in scan order over the box: removes one-pixel protrusions and fills
// notches, slits and single gaps.  Changes pixels inside the box only.
void SmoothStrokes(WorkBitmap* bitmap, const GlyphBox* box);

// The pass on row words of one width: uint64_t or uint32_t (the form of
// 32-bit builds); both give the same bits.  SmoothStrokes is the form of the
// build's MachineWord.
template <typename Word>
void SmoothStrokesIn(WorkBitmap* bitmap, const GlyphBox* box);
extern template void SmoothStrokesIn<uint64_t>(WorkBitmap* bitmap, const GlyphBox* box);
extern template void SmoothStrokesIn<uint32_t>(WorkBitmap* bitmap, const GlyphBox* box);

}  // namespace zishi

#endif  // ZISHI_IMAGE_SMOOTH_H
