// The library's glyph and feature stages on a rendered glyph.
#include <vector>

#include "features/features.h"
#include "image/normalise.h"
#include "image/work_bitmap.h"
#include "train/common.h"

namespace zishi_tools {

void GlyphFeatures(const Bitmap1& glyph, uint8_t features[256]) {
  int w = glyph.width, h = glyph.height;
  int side = (w > h ? w : h) + 1;
  zishi::WorkBitmap bitmap;
  bitmap.side = static_cast<uint16_t>(side);
  bitmap.stride = (side + 7) >> 3;
  std::vector<uint8_t> bits(static_cast<size_t>(side) * bitmap.stride, 0);
  bitmap.bits = bits.data();
  std::vector<const uint8_t*> rows = glyph.Rows();
  zishi::CopyCharacterBox(rows.data(), 0, h, 0, w, &bitmap);
  zishi::GlyphBox box{0, 0, w > 1 ? w - 1 : 0, h > 1 ? h - 1 : 0};
  uint8_t norm[zishi::kNormBytes];
  zishi::NormaliseGlyph(&bitmap, &box, norm);
  uint8_t unpacked[zishi::kUnpackedBytes];
  zishi::UnpackGlyph(norm, unpacked);
  float values[256];
  zishi::ExtractFeatures(unpacked, values);
  for (int i = 0; i < 256; ++i) {
    float v = values[i];
    features[i] = v >= 255.0f ? 255 : v > 0.0f ? static_cast<uint8_t>(v) : 0;
  }
}

}  // namespace zishi_tools
