// Size normalisation (placeholder until implemented).
#include "image/normalise.h"
#include <cstring>
namespace zishi {
int32_t NormaliseGlyph(WorkBitmap*, const GlyphBox*, uint8_t norm[kNormBytes]) { std::memset(norm, 0, kNormBytes); return -1; }
void MapRange(int32_t*, int32_t, int32_t, int32_t, int32_t) {}
void UnpackGlyph(const uint8_t[kNormBytes], uint8_t unpacked[kUnpackedBytes]) { std::memset(unpacked, 0, kUnpackedBytes); }
}  // namespace zishi
