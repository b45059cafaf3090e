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

// How the rows are resampled onto the grid; all give the same bits.
enum ResampleWay {
  RESAMPLE_TABLES = 0,   // a table per source nibble (every processor)
  RESAMPLE_GATHER = 1,   // BMI2 bit gather and deposit (glyphs of up to 57 columns)
  RESAMPLE_SHUFFLE = 2   // AVX-512 byte permute and bit shuffle (glyphs of up to 505 columns)
};

// The same in one word form: the smoothing and resampling on uint64_t or on
// uint32_t words (the form of 32-bit builds), resampling the way asked for
// where the processor runs it (GatherPays, ShufflePays) and the glyph fits
// it, else by tables.  NormaliseGlyph is the form of the build's machine
// word (MachineWord) with BestResampleWay().
template <typename Word>
int32_t NormaliseGlyphIn(WorkBitmap* bitmap, const GlyphBox* initial, uint8_t norm[kNormBytes], ResampleWay way);
extern template int32_t NormaliseGlyphIn<uint64_t>(WorkBitmap* bitmap, const GlyphBox* initial,
                                                   uint8_t norm[kNormBytes], ResampleWay way);
extern template int32_t NormaliseGlyphIn<uint32_t>(WorkBitmap* bitmap, const GlyphBox* initial,
                                                   uint8_t norm[kNormBytes], ResampleWay way);

// Whether the processor runs the AVX-512 level (ZISHI_SIMD not lowering it)
// and has BMI2 (GatherPays), or the AVX-512 byte and bit shuffles
// (ShufflePays): there those ways pay.  BestResampleWay: the shuffle where it
// pays, else the gather where it pays, else the tables.
bool GatherPays();
bool ShufflePays();
ResampleWay BestResampleWay();

// Integer line walk: output indices i0..i1 run along source coordinates s0..s1.
void MapRange(int32_t* map, int32_t i0, int32_t i1, int32_t s0, int32_t s1);

// Byte i of unpacked is 1 when bit i of norm is set, else 0.
void UnpackGlyph(const uint8_t norm[kNormBytes], uint8_t unpacked[kUnpackedBytes]);

}  // namespace zishi

#endif  // ZISHI_IMAGE_NORMALISE_H
