// Directional contour features: four contour planes of the normalised glyph,
// pooled 2 x 2 and sampled over an 8 x 8 grid of weighted 5 x 5 windows.
#ifndef ZISHI_FEATURES_FEATURES_H
#define ZISHI_FEATURES_FEATURES_H

#include <cstdint>

namespace zishi {

constexpr int kPlaneSide = 48;
constexpr int kPlaneSize = kPlaneSide * kPlaneSide;  // 2304
constexpr int kPooledSide = 24;
constexpr int kPooledSize = kPooledSide * kPooledSide;  // 576

// Fills all 256 features (plane-major: 64 * plane + 8 * block row + block
// column; planes north, south, east, west), each a whole number 0..255.
void ExtractFeatures(const uint8_t unpacked[kPlaneSize], float features[256]);

// The same features from the packed 48 x 48 glyph of NormaliseGlyph (288
// bytes, 6 per row, the leftmost pixel in the top bit), without unpacking it.
// Two forms give the same bits: rows as one 64-bit word (Wide) or as two
// 32-bit words (Narrow, the form of the 32-bit build, which has no 64-bit
// registers); ExtractGlyphFeaturesVector takes all 24 pooled cells of a row
// at once in AVX-512 registers where the processor runs that level, else the
// build's word form.  ExtractGlyphFeatures is the vector form.
void ExtractGlyphFeatures(const uint8_t norm[288], float features[256]);
void ExtractGlyphFeaturesVector(const uint8_t norm[288], float features[256]);
void ExtractGlyphFeaturesWide(const uint8_t norm[288], float features[256]);
void ExtractGlyphFeaturesNarrow(const uint8_t norm[288], float features[256]);

// The parts of ExtractFeatures, in the order they define it (ExtractFeatures
// itself runs them fused, with identical results):
// BuildContourPlanes fills four 48 x 48 byte planes (north, south, east, west,
// plane p at 2304 p) from the ink pixels' rings; PoolPlane sums one plane over
// 2 x 2 cells to 24 x 24; SampleBlocks adds the 64 weighted window sums of a
// pooled plane (at most 576 each for pooled planes) to out.
void BuildContourPlanes(const uint8_t unpacked[kPlaneSize], uint8_t planes[4 * kPlaneSize]);
void PoolPlane(const uint8_t plane[kPlaneSize], int32_t pooled[kPooledSize]);
void SampleBlocks(const int32_t pooled[kPooledSize], float out[64]);

}  // namespace zishi

#endif  // ZISHI_FEATURES_FEATURES_H
