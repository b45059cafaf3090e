// Speed of the cleaning in front of the library: one character box (clean,
// with dust, with 2 % salt and pepper) and a page of a line of such boxes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "clean/clean.h"

namespace {

// A packed image of boxes side pixels square, count of them in a row, each
// holding a glyph of strokes side / 12 thick (a frame, a cross and a dot),
// with dust (share of the pixels starting a 2 x 2 blot) or salt and pepper
// (share of the pixels flipped) from a fixed generator.
struct Image {
  int32_t width, height, stride;
  std::vector<uint8_t> bits;
};

Image MakeImage(int side, int count, double dust, double flips) {
  Image image{side * count, side, (side * count + 7) / 8, {}};
  image.bits.assign(static_cast<size_t>(image.stride) * side, 0);
  auto flip = [&](int x, int y, bool ink) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    uint8_t& b = image.bits[static_cast<size_t>(y) * image.stride + (x >> 3)];
    uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    b = ink ? static_cast<uint8_t>(b | m) : static_cast<uint8_t>(b ^ m);
  };
  int t = side / 12, m = side / 8;
  for (int i = 0; i < count; ++i) {
    int x0 = i * side + m, x1 = (i + 1) * side - m, y0 = m, y1 = side - m;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        bool frame = x < x0 + t || x >= x1 - t || y < y0 + t || y >= y1 - t;
        bool cross = (x >= (x0 + x1) / 2 - t / 2 && x < (x0 + x1) / 2 + t - t / 2) ||
                     (y >= (y0 + y1) / 2 - t / 2 && y < (y0 + y1) / 2 + t - t / 2);
        if (frame || cross) flip(x, y, true);
      }
    }
  }
  uint64_t s = 12345;
  auto uniform = [&] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  };
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      double u = uniform();
      if (u < dust) {
        flip(x, y, true);
        flip(x + 1, y, true);
        flip(x, y + 1, true);
        flip(x + 1, y + 1, true);
      } else if (u < dust + flips) {
        flip(x, y, false);
      }
    }
  }
  return image;
}

void Run(benchmark::State& state, const Image& source, bool page) {
  Image work = source;
  for (auto _ : state) {
    work.bits = source.bits;
    zishi_clean::InkBitmap view{work.width, work.height, work.stride, work.bits.data()};
    zishi_clean::CleanReport report;
    bool ok = page ? zishi_clean::CleanPageBitmap(&view, zishi_clean::CleanOptions(), &report)
                   : zishi_clean::CleanGlyphBitmap(&view, zishi_clean::CleanOptions(), &report);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(work.bits.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.width) * source.height);
}

void BM_CleanGlyph48(benchmark::State& state) { Run(state, MakeImage(56, 1, 0.0, 0.0), false); }
void BM_CleanGlyph48Dust(benchmark::State& state) { Run(state, MakeImage(56, 1, 0.003, 0.0), false); }
void BM_CleanGlyph48SaltPepper(benchmark::State& state) { Run(state, MakeImage(56, 1, 0.0, 0.02), false); }
void BM_CleanLine48(benchmark::State& state) { Run(state, MakeImage(56, 20, 0.003, 0.0), true); }

BENCHMARK(BM_CleanGlyph48);
BENCHMARK(BM_CleanGlyph48Dust);
BENCHMARK(BM_CleanGlyph48SaltPepper);
BENCHMARK(BM_CleanLine48);

}  // namespace
