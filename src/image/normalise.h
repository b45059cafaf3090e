// Size normalisation of the glyph onto the packed 48 x 48 grid, and its
// unpacking to one byte per pixel.
#ifndef ZISHI_IMAGE_NORMALISE_H
#define ZISHI_IMAGE_NORMALISE_H

#include <cstdint>

#include "image/work_bitmap.h"

namespace zishi {

constexpr int kNormSide = 48;
constexpr int kNormRowBytes = 6;
constexpr int kNormBytes = kNormSide * kNormRowBytes;  // 288
constexpr int kUnpackedBytes = kNormSide * kNormSide;  // 2304

// Trims, smooths and resamples the glyph of the initial box into norm (zeroed
// first).  Returns the aspect class 0, 1 or 2, or -1 with a blank norm when
// there is no glyph.  Changes the bitmap only by smoothing.
int32_t NormaliseGlyph(WorkBitmap* bitmap, const GlyphBox* initial, uint8_t norm[kNormBytes]);

// The same with the smoothing and resampling on 64-bit words (Wide) or on
// 32-bit words (Narrow), both plain; NormaliseGlyph is the form of the
// build's machine word (MachineWord), resampling by BMI2 bit gather where
// the processor runs the AVX-512 level.  All give the same bits.
int32_t NormaliseGlyphWide(WorkBitmap* bitmap, const GlyphBox* initial, uint8_t norm[kNormBytes]);
int32_t NormaliseGlyphNarrow(WorkBitmap* bitmap, const GlyphBox* initial, uint8_t norm[kNormBytes]);

// Integer line walk: output indices i0..i1 run along source coordinates s0..s1.
void MapRange(int32_t* map, int32_t i0, int32_t i1, int32_t s0, int32_t s1);

// Byte i of unpacked is 1 when bit i of norm is set, else 0.
void UnpackGlyph(const uint8_t norm[kNormBytes], uint8_t unpacked[kUnpackedBytes]);

}  // namespace zishi

#endif  // ZISHI_IMAGE_NORMALISE_H
