// The packed cleaning against the plain one it replaced (plain_reference.h):
// the same bits and the same report for drawn fixtures and for seeded random
// boxes of every kind the cleaning meets (dust, salt and pepper, pinholes,
// broken strokes, blots, empty and tiny boxes, wide and odd widths), as a
// glyph, as a box of a larger bitmap and as a page.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "clean/clean.h"
#include "plain_reference.h"

namespace zishi_clean {
namespace {

struct Rng {
  uint64_t s;
  uint64_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return s >> 11;
  }
  double Uniform() { return static_cast<double>(Next()) / 9007199254740992.0; }
  int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint64_t>(n)); }
};

struct Bitmap {
  int32_t width, height, stride;
  std::vector<uint8_t> bits;
  Bitmap(int32_t w, int32_t h, int32_t pad) : width(w), height(h), stride((w + 7) / 8 + pad) {
    bits.assign(static_cast<size_t>(stride) * h, 0);
  }
  void Put(int32_t x, int32_t y, bool ink) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t& b = bits[static_cast<size_t>(y) * stride + (x >> 3)];
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    b = ink ? static_cast<uint8_t>(b | m) : static_cast<uint8_t>(b & ~m);
  }
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool ink = true) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) Put(x, y, ink);
  }
  InkBitmap View() { return InkBitmap{width, height, stride, bits.data()}; }
};

std::string Describe(const CleanReport& r) {
  return "width " + std::to_string(r.stroke_width) + " noise " + std::to_string(r.noise_found) + "/" +
         std::to_string(r.noise_pixels) + " pinholes " + std::to_string(r.pinhole_pixels) + " specks " +
         std::to_string(r.specks) + "/" + std::to_string(r.speck_pixels);
}

// Cleans a copy with each implementation (the whole bitmap, or the box given)
// and compares every byte and every field of the report.
// How often each step changed a box, so that the random boxes are known to
// reach every step.
struct Reached {
  int noise = 0, pinholes = 0, specks = 0, wide = 0;
};

void ExpectSame(const Bitmap& source, bool page, const CleanOptions& options, const std::string& what,
                Reached* reached, int32_t top = -1, int32_t bottom = 0, int32_t left = 0, int32_t right = 0) {
  if (top < 0) {
    top = 0;
    bottom = source.height;
    left = 0;
    right = source.width;
  }
  Bitmap packed = source, plain = source;
  InkBitmap a = packed.View(), b = plain.View();
  CleanReport ra, rb;
  bool oka = page ? CleanPageBitmap(&a, options, &ra) : CleanGlyphBox(&a, top, bottom, left, right, options, &ra);
  bool okb = plain::Clean(&b, top, bottom, left, right, options, page, &rb);
  ASSERT_EQ(oka, okb) << what;
  ASSERT_TRUE(packed.bits == plain.bits) << what << "\n packed: " << Describe(ra) << "\n plain:  " << Describe(rb);
  EXPECT_EQ(ra.stroke_width, rb.stroke_width) << what;
  EXPECT_EQ(ra.isolated_density, rb.isolated_density) << what;
  EXPECT_EQ(ra.noise_found, rb.noise_found) << what;
  EXPECT_EQ(ra.noise_pixels, rb.noise_pixels) << what;
  EXPECT_EQ(ra.pinhole_pixels, rb.pinhole_pixels) << what;
  EXPECT_EQ(ra.specks, rb.specks) << what;
  EXPECT_EQ(ra.speck_pixels, rb.speck_pixels) << what;
  reached->noise += rb.noise_pixels > 0;
  reached->pinholes += rb.pinhole_pixels > 0;
  reached->specks += rb.specks > 0;
  reached->wide += rb.stroke_width >= 24;
}

// A glyph-like drawing: strokes of a given width across the box (horizontals,
// verticals, a diagonal, a frame with a counter now and then).
void DrawStrokes(Bitmap* b, Rng* rng, int32_t stroke) {
  const int32_t w = b->width, h = b->height;
  const int32_t strokes = 1 + rng->Below(5);
  for (int32_t i = 0; i < strokes; ++i) {
    const int32_t kind = rng->Below(4);
    if (kind == 0) {
      int32_t y = rng->Below(h), x0 = rng->Below(w), x1 = x0 + rng->Below(w);
      b->Fill(x0, y, x1, y + stroke);
    } else if (kind == 1) {
      int32_t x = rng->Below(w), y0 = rng->Below(h), y1 = y0 + rng->Below(h);
      b->Fill(x, y0, x + stroke, y1);
    } else if (kind == 2) {
      int32_t x = rng->Below(w), y = rng->Below(h), n = rng->Below(std::max(w, h));
      for (int32_t k = 0; k < n; ++k) b->Fill(x + k, y + k, x + k + stroke, y + k + 1);
    } else {
      int32_t x0 = rng->Below(w), y0 = rng->Below(h);
      int32_t x1 = x0 + 2 * stroke + 1 + rng->Below(w / 2 + 1), y1 = y0 + 2 * stroke + 1 + rng->Below(h / 2 + 1);
      b->Fill(x0, y0, x1, y1);
      b->Fill(x0 + stroke, y0 + stroke, x1 - stroke, y1 - stroke, false);
    }
  }
}

// Damage of one kind over the drawing.
enum Damage { kNone, kDust, kSaltPepper, kPinholes, kBroken, kBlots, kDamages };

void Damage(Bitmap* b, Rng* rng, int kind) {
  const int32_t w = b->width, h = b->height;
  const double share = 0.005 + 0.025 * rng->Uniform();  // 0.5 to 3 %
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const double u = rng->Uniform();
      switch (kind) {
        case kDust:
          if (u < 0.004) b->Fill(x, y, x + 1 + rng->Below(2), y + 1 + rng->Below(2));
          break;
        case kSaltPepper:
          if (u < share) b->Put(x, y, !((b->bits[static_cast<size_t>(y) * b->stride + (x >> 3)] >> (7 - (x & 7))) & 1));
          break;
        case kPinholes:
          if (u < 0.01) b->Put(x, y, false);
          break;
        case kBroken:
          if (u < 0.02) b->Fill(x, y, x + 1 + rng->Below(3), y + 1 + rng->Below(3), false);
          break;
        case kBlots:
          if (u < 0.002) b->Fill(x, y, x + 2 + rng->Below(4), y + 2 + rng->Below(4));
          break;
        default:
          break;
      }
    }
  }
}

TEST(PackedClean, SeededRandomBoxesMatchThePlainCleaning) {
  Rng rng{20261225};
  const int32_t widths[] = {1, 2, 5, 6, 7, 9, 17, 31, 48, 56, 63, 64, 65, 100, 127, 128, 129, 300};
  int boxes = 0;
  Reached reached;
  for (int round = 0; round < 200; ++round) {
    for (int kind = kNone; kind < kDamages; ++kind) {
      const int32_t w = widths[rng.Below(static_cast<int32_t>(sizeof(widths) / sizeof(widths[0])))];
      const int32_t h = w == 300 ? 1 + rng.Below(40) : 1 + rng.Below(80);
      Bitmap b(w, h, rng.Below(3));
      const int32_t stroke = 1 + rng.Below(std::max(1, std::min(w, h) / (rng.Below(2) ? 6 : 3) + 1));
      if (rng.Below(12) != 0) DrawStrokes(&b, &rng, stroke);
      Damage(&b, &rng, kind);
      CleanOptions options;
      if (rng.Below(4) == 0) options.min_side = rng.Below(3);
      if (rng.Below(8) == 0) options.noise_density = 0.0;
      if (rng.Below(4) == 0) options.reach = 1 + rng.Below(3);
      if (rng.Below(4) == 0) options.blots_run_together = true;
      const std::string what = "round " + std::to_string(round) + " damage " + std::to_string(kind) + " " +
                               std::to_string(w) + " x " + std::to_string(h) + " stroke " + std::to_string(stroke);
      ExpectSame(b, false, options, what + " glyph", &reached);
      ExpectSame(b, true, options, what + " page", &reached);
      if (w > 2 && h > 2) {
        // A box at odd offsets inside the bitmap.
        const int32_t left = rng.Below(w / 2), top = rng.Below(h / 2);
        const int32_t right = left + 1 + rng.Below(w - left), bottom = top + 1 + rng.Below(h - top);
        ExpectSame(b, false, options, what + " box", &reached, top, bottom, left, right);
      }
      if (HasFatalFailure()) return;
      boxes += 3;
    }
  }
  EXPECT_GT(boxes, 3000);
  EXPECT_GT(reached.noise, 100);
  EXPECT_GT(reached.pinholes, 50);
  EXPECT_GT(reached.specks, 200);
  std::printf("boxes %d: noise removed in %d, pinholes filled in %d, specks dropped in %d, strokes of 24 or more in %d\n",
              boxes, reached.noise, reached.pinholes, reached.specks, reached.wide);
}

// Drawn cases at the edges of each step: thick strokes (the wide-stroke
// count), a pinhole a stroke-width from a counter, dust touching the box's
// edges, a solid box, and one box of each step alone.
TEST(PackedClean, DrawnEdgeCasesMatchThePlainCleaning) {
  struct Case {
    const char* what;
    int32_t w, h;
    void (*draw)(Bitmap*);
  };
  const Case cases[] = {
      {"solid", 40, 30, [](Bitmap* b) { b->Fill(0, 0, 40, 30); }},
      {"solid and thick, wider than a word", 200, 90, [](Bitmap* b) { b->Fill(3, 3, 190, 80); }},
      {"strokes of 30", 120, 100,
       [](Bitmap* b) {
         b->Fill(10, 10, 110, 40);
         b->Fill(40, 10, 70, 95);
         b->Put(1, 1, true);
       }},
      {"pinholes in strokes of 8", 64, 64,
       [](Bitmap* b) {
         b->Fill(4, 20, 60, 28);
         b->Fill(28, 2, 36, 62);
         b->Put(10, 23, false);
         b->Put(11, 24, false);
         b->Put(31, 50, false);
         b->Put(32, 50, false);
         b->Put(33, 51, false);
         b->Put(31, 24, false);
       }},
      {"dust on the edges", 48, 48,
       [](Bitmap* b) {
         b->Fill(10, 10, 38, 14);
         b->Fill(22, 4, 26, 44);
         b->Put(0, 0, true);
         b->Put(47, 47, true);
         b->Fill(46, 0, 48, 2);
         b->Put(0, 30, true);
       }},
      {"a row of 1 x 1", 70, 1, [](Bitmap* b) { for (int x = 0; x < 70; x += 3) b->Put(x, 0, true); }},
      {"specks beside specks", 60, 40,
       [](Bitmap* b) {
         b->Fill(5, 5, 55, 9);
         for (int x = 2; x < 58; x += 3) b->Put(x, 30 + (x % 2), true);
         b->Fill(40, 20, 42, 22);
       }},
  };
  Reached reached;
  for (const Case& c : cases) {
    Bitmap b(c.w, c.h, 1);
    c.draw(&b);
    CleanOptions steps[4];
    steps[0].fill_pinholes = steps[0].remove_noise = false;
    steps[1].drop_specks = steps[1].remove_noise = false;
    steps[2].drop_specks = steps[2].fill_pinholes = false;
    for (const CleanOptions& o : steps) {
      ExpectSame(b, false, o, std::string(c.what) + " glyph", &reached);
      ExpectSame(b, true, o, std::string(c.what) + " page", &reached);
    }
  }
  EXPECT_GT(reached.wide, 0);
}

// The packed smoothing of a box (the smoothed reading) against one plain
// pass of the rank filter: ink with at most one ink neighbour goes, paper
// with six or more comes; the bits outside the box stay.
TEST(PackedClean, SmoothingMatchesThePlainRankFilter) {
  Rng rng{20261226};
  const int32_t widths[] = {1, 2, 7, 31, 48, 63, 64, 65, 129};
  int changed = 0;
  for (int round = 0; round < 300; ++round) {
    const int32_t w = widths[rng.Below(static_cast<int32_t>(sizeof(widths) / sizeof(widths[0])))];
    const int32_t h = 1 + rng.Below(70);
    Bitmap b(w, h, rng.Below(3));
    DrawStrokes(&b, &rng, 1 + rng.Below(4));
    Damage(&b, &rng, static_cast<int>(rng.Below(kDamages)));
    const int32_t left = rng.Below(w), top = rng.Below(h);
    const int32_t right = left + 1 + rng.Below(w - left), bottom = top + 1 + rng.Below(h - top);
    Bitmap packed = b, plain_bits = b;
    InkBitmap view = packed.View();
    const int32_t n = SmoothGlyphBox(&view, top, bottom, left, right);
    plain::Grid g;
    InkBitmap plain_view = plain_bits.View();
    plain::Unpack(plain_view, top, bottom, left, right, &g);
    const int32_t want = plain::RankPass(&g, 1, 6);
    plain::Pack(g, top, left, &plain_view);
    ASSERT_EQ(n, want) << "round " << round;
    ASSERT_EQ(packed.bits, plain_bits.bits) << "round " << round << " " << w << " x " << h;
    changed += n > 0;
  }
  EXPECT_GT(changed, 100);
}

}  // namespace
}  // namespace zishi_clean
