// Work bitmap copy and glyph box trimming (placeholder until implemented).
#include "image/work_bitmap.h"
namespace zishi {
void CopyCharacterBox(const uint8_t* const*, int32_t, int32_t, int32_t, int32_t, WorkBitmap*) {}
int32_t TrimGlyphBox(const WorkBitmap*, const GlyphBox* in, GlyphBox* out) { *out = *in; return -1; }
}  // namespace zishi
