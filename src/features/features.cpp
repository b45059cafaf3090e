// Directional contour features (placeholder until implemented).
#include "features/features.h"
namespace zishi {
void ExtractFeatures(const uint8_t[kPlaneSize], float features[256]) { for (int i = 0; i < 256; ++i) features[i] = 0.0f; }
void BuildContourPlanes(const uint8_t[kPlaneSize], uint8_t[4 * kPlaneSize]) {}
void PoolPlane(const uint8_t[kPlaneSize], int32_t[kPooledSize]) {}
void SampleBlocks(const int32_t[kPooledSize], float[64]) {}
}  // namespace zishi
