// Speed of the glyph path of one recognition: the copy of the caller's box into
// a fresh work bitmap, normalisation (trim, smoothing, resampling), unpacking
// and the 256 contour features; and of the stages one by one, in both word
// forms (64-bit, and the 32-bit words of the 32-bit build).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "features/features.h"
#include "image/normalise.h"
#include "image/smooth.h"
#include "image/work_bitmap.h"
#include "platform/heap.h"

namespace {

// A caller's image of side x side pixels holding a printed-looking glyph: a
// frame with a cross inside and a diagonal sweep, strokes about side / 12
// thick, with ragged edges (one-pixel bumps and notches on the strokes'
// boundaries) for the smoothing to clean, and a margin around the ink.
struct CallerImage {
  int side;
  int stride;
  std::vector<uint8_t> bits;
  std::vector<const uint8_t*> rows;
};

CallerImage MakeCallerImage(int side) {
  CallerImage image;
  image.side = side;
  image.stride = (side + 7) >> 3;
  image.bits.assign(static_cast<size_t>(image.stride) * side, 0);
  auto set = [&](int y, int x) {
    if (y < 0 || x < 0 || y >= side || x >= side) return;
    image.bits[static_cast<size_t>(y) * image.stride + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
  };
  int margin = side / 10;
  int t = side / 12 > 1 ? side / 12 : 2;
  int lo = margin, hi = side - 1 - margin, mid = side / 2;
  auto block = [&](int y0, int y1, int x0, int x1) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) set(y, x);
    }
  };
  block(lo, lo + t, lo, hi);          // top of the frame
  block(hi - t, hi, lo, hi);          // bottom
  block(lo, hi, lo, lo + t);          // left
  block(lo, hi, hi - t, hi);          // right
  block(mid - t / 2, mid + t / 2, lo, hi);  // cross bar
  block(lo, hi, mid - t / 2, mid + t / 2);  // cross stem
  for (int y = lo; y <= hi; ++y) {    // diagonal sweep
    int x = lo + (y - lo) * 3 / 4;
    block(y, y, x, x + t - 1);
  }
  // Ragged edges: pixels on a stroke's boundary toggled at random.
  auto ink = [&](int y, int x) {
    if (y < 0 || x < 0 || y >= side || x >= side) return false;
    return (image.bits[static_cast<size_t>(y) * image.stride + (x >> 3)] & (0x80 >> (x & 7))) != 0;
  };
  std::mt19937 rng(static_cast<unsigned>(side));
  for (int k = 0; k < side * 20; ++k) {
    int y = static_cast<int>(rng() % side), x = static_cast<int>(rng() % side);
    bool here = ink(y, x);
    if (ink(y - 1, x) == here && ink(y + 1, x) == here && ink(y, x - 1) == here && ink(y, x + 1) == here) continue;
    if (rng() % 3 != 0) continue;
    image.bits[static_cast<size_t>(y) * image.stride + (x >> 3)] ^= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  for (int y = 0; y < side; ++y) image.rows.push_back(image.bits.data() + static_cast<size_t>(y) * image.stride);
  return image;
}

// The glyph path as one recognition runs it, the box placed at an odd column
// offset of a wider caller's image so that the copy shifts bits.
void BM_GlyphPath(benchmark::State& state) {
  int side = static_cast<int>(state.range(0));
  CallerImage glyph = MakeCallerImage(side);
  // The caller's page: the glyph at column 3.
  int page_stride = ((side + 3) + 7) >> 3;
  std::vector<uint8_t> page(static_cast<size_t>(page_stride) * side, 0);
  std::vector<const uint8_t*> rows(side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      if (glyph.bits[static_cast<size_t>(y) * glyph.stride + (x >> 3)] & (0x80 >> (x & 7))) {
        int px = x + 3;
        page[static_cast<size_t>(y) * page_stride + (px >> 3)] |= static_cast<uint8_t>(0x80 >> (px & 7));
      }
    }
    rows[y] = page.data() + static_cast<size_t>(y) * page_stride;
  }
  int work_side = side + 1;
  uint8_t unpacked[zishi::kUnpackedBytes];
  float features[256];
  for (auto _ : state) {
    zishi::WorkBitmap bitmap;
    bitmap.side = static_cast<uint16_t>(work_side);
    bitmap.stride = (work_side + 7) >> 3;
    size_t bytes = static_cast<size_t>(work_side) * bitmap.stride;
    bitmap.bits = static_cast<uint8_t*>(zishi::HeapAllocate(bytes));
    std::memset(bitmap.bits, 0, bytes);
    zishi::CopyCharacterBox(rows.data(), 0, side, 3, side + 3, &bitmap);
    zishi::GlyphBox box = {0, 0, side - 1, side - 1};
    uint8_t norm[zishi::kNormBytes];
    benchmark::DoNotOptimize(zishi::NormaliseGlyph(&bitmap, &box, norm));
    zishi::HeapRelease(bitmap.bits);
    zishi::UnpackGlyph(norm, unpacked);
    zishi::ExtractGlyphFeatures(norm, features);
    benchmark::DoNotOptimize(features);
  }
}
BENCHMARK(BM_GlyphPath)->Arg(48)->Arg(64)->Arg(128)->Arg(512);

// A work bitmap holding the glyph at (0, 0), and its full box.
zishi::WorkBitmap WorkOf(CallerImage* image) {
  zishi::WorkBitmap bitmap;
  bitmap.bits = image->bits.data();
  bitmap.side = static_cast<uint16_t>(image->side);
  bitmap.stride = image->stride;
  return bitmap;
}

// Argument: the side.  Each pass starts from the unsmoothed glyph; the copy
// is timed with it.
void SmoothLoop(benchmark::State& state, void (*smooth)(zishi::WorkBitmap*, const zishi::GlyphBox*)) {
  CallerImage original = MakeCallerImage(static_cast<int>(state.range(0)));
  CallerImage image = original;
  zishi::WorkBitmap bitmap = WorkOf(&image);
  zishi::GlyphBox box = {0, 0, image.side - 1, image.side - 1};
  for (auto _ : state) {
    std::memcpy(image.bits.data(), original.bits.data(), original.bits.size());
    smooth(&bitmap, &box);
    benchmark::ClobberMemory();
  }
}

// The pass of the build's word form.
void BM_SmoothStrokes(benchmark::State& state) { SmoothLoop(state, zishi::SmoothStrokes); }
BENCHMARK(BM_SmoothStrokes)->Arg(48)->Arg(64)->Arg(512);

// The 32-bit word form (what the 32-bit build runs), natively.
void BM_SmoothStrokesNarrow(benchmark::State& state) { SmoothLoop(state, zishi::SmoothStrokesIn<uint32_t>); }
BENCHMARK(BM_SmoothStrokesNarrow)->Arg(48)->Arg(64);

// Normalisation of a fresh copy of the glyph.  Arguments: the side, the
// word width (64 or 32, the 32-bit build's form), and the resampling (0
// tables, 1 bit gather, 2 bit shuffle; where the processor lacks it, tables).
void BM_Normalise(benchmark::State& state) {
  CallerImage original = MakeCallerImage(static_cast<int>(state.range(0)));
  CallerImage image = original;
  zishi::WorkBitmap bitmap = WorkOf(&image);
  zishi::GlyphBox box = {0, 0, image.side - 1, image.side - 1};
  const bool narrow = state.range(1) == 32;
  const auto way = static_cast<zishi::ResampleWay>(state.range(2));
  uint8_t norm[zishi::kNormBytes];
  for (auto _ : state) {
    std::memcpy(image.bits.data(), original.bits.data(), original.bits.size());
    benchmark::DoNotOptimize(narrow ? zishi::NormaliseGlyphIn<uint32_t>(&bitmap, &box, norm, way)
                                    : zishi::NormaliseGlyphIn<uint64_t>(&bitmap, &box, norm, way));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Normalise)->ArgsProduct({{48, 64}, {64, 32}, {0, 1, 2}});

void BM_TrimGlyphBox(benchmark::State& state) {
  CallerImage image = MakeCallerImage(static_cast<int>(state.range(0)));
  zishi::WorkBitmap bitmap = WorkOf(&image);
  zishi::GlyphBox box = {0, 0, image.side - 1, image.side - 1};
  for (auto _ : state) {
    zishi::GlyphBox out;
    benchmark::DoNotOptimize(zishi::TrimGlyphBox(&bitmap, &box, &out));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TrimGlyphBox)->Arg(64)->Arg(512);

// The features of the unpacked glyph (packed again first), and of the
// packed glyph in both word forms.
void BM_ExtractFeatures(benchmark::State& state) {
  CallerImage image = MakeCallerImage(48);
  uint8_t unpacked[zishi::kUnpackedBytes];
  for (int i = 0; i < zishi::kUnpackedBytes; ++i) {
    int y = i / 48, x = i % 48;
    unpacked[i] = (image.bits[static_cast<size_t>(y) * image.stride + (x >> 3)] >> (7 - (x & 7))) & 1;
  }
  float features[256];
  for (auto _ : state) {
    zishi::ExtractFeatures(unpacked, features);
    benchmark::DoNotOptimize(features);
  }
}
BENCHMARK(BM_ExtractFeatures);

template <void (*Extract)(const uint8_t*, float*)>
void BM_GlyphFeatures(benchmark::State& state) {
  CallerImage image = MakeCallerImage(48);
  float features[256];
  for (auto _ : state) {
    Extract(image.bits.data(), features);
    benchmark::DoNotOptimize(features);
  }
}
BENCHMARK(BM_GlyphFeatures<zishi::ExtractGlyphFeaturesWide>);
BENCHMARK(BM_GlyphFeatures<zishi::ExtractGlyphFeaturesNarrow>);
BENCHMARK(BM_GlyphFeatures<zishi::ExtractGlyphFeaturesVector>);

}  // namespace
