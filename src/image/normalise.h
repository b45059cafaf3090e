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

// The same in one word form: the smoothing and resampling on uint64_t or on
// uint32_t words (the form of 32-bit builds), resampling by BMI2 bit gather
// when gather is set and GatherPays(), else by tables.  NormaliseGlyph is
// the form of the build's machine word (MachineWord) with the gather where it
// pays.  All give the same bits.
template <typename Word>
int32_t NormaliseGlyphIn(WorkBitmap* bitmap, const GlyphBox* initial, uint8_t norm[kNormBytes], bool gather);
extern template int32_t NormaliseGlyphIn<uint64_t>(WorkBitmap* bitmap, const GlyphBox* initial,
                                                   uint8_t norm[kNormBytes], bool gather);
extern template int32_t NormaliseGlyphIn<uint32_t>(WorkBitmap* bitmap, const GlyphBox* initial,
                                                   uint8_t norm[kNormBytes], bool gather);

// Whether the processor runs the AVX-512 level (ZISHI_SIMD not lowering it)
// and has BMI2: there the bit gather pays.
bool GatherPays();

// Integer line walk: output indices i0..i1 run along source coordinates s0..s1.
void MapRange(int32_t* map, int32_t i0, int32_t i1, int32_t s0, int32_t s1);

// Byte i of unpacked is 1 when bit i of norm is set, else 0.
void UnpackGlyph(const uint8_t norm[kNormBytes], uint8_t unpacked[kUnpackedBytes]);

}  // namespace zishi

#endif  // ZISHI_IMAGE_NORMALISE_H
