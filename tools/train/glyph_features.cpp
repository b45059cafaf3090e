// The library's glyph path on a rendered glyph.
#include <cstring>
#include <vector>

#include "api/recognize.h"
#include "common/request.h"
#include "train/common.h"

namespace zishi_tools {

// Wraps a rendered glyph in an image request, runs the library's own preparation on it and stores
// the resulting values as bytes. When preparation fails the features are all zero, and the caller
// gets no error.
void GlyphFeatures(const Bitmap1& glyph, uint8_t features[256]) {
  const std::vector<const uint8_t*> rows = glyph.Rows();
  const RecogRequest request = ImageRequest(0, 0, rows.data(), glyph.width, glyph.height);
  int32_t side = 0;
  int32_t aspect = 0;
  uint8_t norm[zishi::kNormBytes];
  uint8_t unpacked[zishi::kUnpackedBytes];
  float values[zishi::kFeatureCount];
  if (zishi::PrepareRequestGlyph(&request, &side, norm, unpacked, values, &aspect) != RC_OK) {
    std::memset(features, 0, zishi::kFeatureCount);
    return;
  }
  for (int i = 0; i < zishi::kFeatureCount; ++i) {
    float v = values[i];
    // Fractions are cut off, not rounded; NaN fails both comparisons and becomes 0.
    features[i] = v >= 255.0f ? 255 : v > 0.0f ? static_cast<uint8_t>(v) : 0;
  }
}

}  // namespace zishi_tools
