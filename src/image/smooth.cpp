// Stroke smoothing (placeholder until implemented).
#include "image/smooth.h"
namespace zishi {
void SmoothStrokes(WorkBitmap*, const GlyphBox*) {}
}  // namespace zishi
