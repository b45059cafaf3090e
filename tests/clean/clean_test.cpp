// Cleaning: clean print passes bit for bit unchanged through every step (drawn
// fixtures, and renderings of the evaluation fonts where the renderer is
// built); specks, pinholes and salt and pepper are taken out; malformed
// bitmaps are refused untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "clean/clean.h"
#include "clean/readings.h"
#ifdef ZISHI_HAVE_RENDER
#include "render/render.h"
#endif

namespace zishi_clean {
namespace {

// A packed bitmap that owns its bytes.
struct Page {
  int32_t width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bits;
  Page(int32_t w, int32_t h) : width(w), height(h), stride((w + 7) / 8 + 1), bits(size_t(stride) * h, 0) {}
  bool Get(int x, int y) const { return (bits[size_t(y) * stride + (x >> 3)] >> (7 - (x & 7))) & 1; }
  void Set(int x, int y, bool ink = true) {
    uint8_t m = uint8_t(0x80 >> (x & 7));
    uint8_t& b = bits[size_t(y) * stride + (x >> 3)];
    b = ink ? uint8_t(b | m) : uint8_t(b & ~m);
  }
  void Fill(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Set(x, y);
  }
  InkBitmap View() { return InkBitmap{width, height, stride, bits.data()}; }
  int Ink() const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += Get(x, y);
    return n;
  }
};

Page FromArt(const std::vector<std::string>& art) {
  Page p(static_cast<int32_t>(art[0].size()), static_cast<int32_t>(art.size()));
  for (size_t y = 0; y < art.size(); ++y)
    for (size_t x = 0; x < art[y].size(); ++x)
      if (art[y][x] == '#') p.Set(static_cast<int>(x), static_cast<int>(y));
  return p;
}

// The steps one at a time, then all together.
std::vector<CleanOptions> EachStep() {
  std::vector<CleanOptions> steps(4);
  steps[0].fill_pinholes = steps[0].remove_noise = false;
  steps[1].drop_specks = steps[1].remove_noise = false;
  steps[2].drop_specks = steps[2].fill_pinholes = false;
  return steps;
}

// Small drawn glyphs: the two dots of 冫, the three of 氵 beside a body, the
// ideographic full stop (a ring, a hole it must keep), a box with a counter.
const std::vector<std::vector<std::string>> kDrawn = {
    {"....................",
     "..###...............",
     "..####..............",
     "...####.............",
     "....###.............",
     "....................",
     "....................",
     "....................",
     "...............###..",
     "..............###...",
     ".............###....",
     "............###.....",
     "..........####......",
     "........####........",
     "......####..........",
     "....................",},
    {"..........................",
     "..###.......##########....",
     "...###......##......##....",
     "....###.....##......##....",
     "............##......##....",
     "..###.......##########....",
     "...###......##......##....",
     "....###.....##......##....",
     "............##......##....",
     "......###...##########....",
     ".....###..................",
     "....###...................",
     "..........................",},
    {"............",
     "....####....",
     "..##....##..",
     ".##......##.",
     ".#........#.",
     ".#........#.",
     ".##......##.",
     "..##....##..",
     "....####....",
     "............",},
    {"................",
     ".##############.",
     ".##############.",
     ".###...##...###.",
     ".###...##...###.",
     ".##############.",
     ".##############.",
     "................",},
};

TEST(Clean, DrawnCleanGlyphsStayBitForBit) {
  for (size_t i = 0; i < kDrawn.size(); ++i) {
    for (const CleanOptions& step : EachStep()) {
      Page page = FromArt(kDrawn[i]);
      std::vector<uint8_t> before = page.bits;
      InkBitmap view = page.View();
      CleanReport report;
      ASSERT_TRUE(CleanGlyphBitmap(&view, step, &report));
      EXPECT_EQ(page.bits, before) << "fixture " << i;
      EXPECT_FALSE(report.noise_found) << "fixture " << i;
      InkBitmap whole = page.View();
      ASSERT_TRUE(CleanPageBitmap(&whole, step, nullptr));
      EXPECT_EQ(page.bits, before) << "fixture " << i << " as a page";
    }
  }
}

// A glyph body of strokes 4 pixels wide, as the degradations' ground truth.
Page Body() {
  Page p(48, 40);
  p.Fill(8, 10, 40, 14);   // a horizontal
  p.Fill(22, 4, 26, 36);   // a vertical
  p.Fill(10, 30, 38, 34);  // a second horizontal
  return p;
}

TEST(Clean, SpecksThatStandApartGoAndTheBoxComesBack) {
  Page clean = Body();
  Page dusty = Body();
  dusty.Set(1, 1);           // a single pixel in the corner
  dusty.Fill(44, 36, 46, 38); // a 2 x 2 blot
  dusty.Set(3, 38);
  dusty.Fill(2, 20, 4, 22);
  InkBitmap view = dusty.View();
  CleanReport report;
  ASSERT_TRUE(CleanGlyphBitmap(&view, CleanOptions(), &report));
  EXPECT_EQ(dusty.bits, clean.bits);
  EXPECT_EQ(report.specks, 4);
  EXPECT_EQ(report.speck_pixels, 10);
  EXPECT_EQ(report.stroke_width, 4);
}

// Once a glyph holds dust, a blot goes wherever it lies apart from the
// strokes: inside the glyph's box, and beside other blots out of line with
// it.  Without dust the same blot inside the box stays.
TEST(Clean, BlotsOfADustyGlyphGoInsideItsBoxAndInClusters) {
  Page dusty = Body();
  dusty.Set(46, 1);             // dust far out
  dusty.Fill(14, 20, 16, 22);   // a blot inside the box, clear of the strokes
  dusty.Fill(2, 17, 4, 19);     // three blots within reach of each other,
  dusty.Fill(4, 20, 6, 22);     // none sharing rows or columns with the
  dusty.Fill(2, 23, 4, 25);     // one next to it
  InkBitmap view = dusty.View();
  CleanReport report;
  ASSERT_TRUE(CleanGlyphBitmap(&view, CleanOptions(), &report));
  EXPECT_EQ(dusty.bits, Body().bits);
  EXPECT_EQ(report.specks, 5);

  Page clean = Body();
  clean.Fill(14, 20, 16, 22);
  std::vector<uint8_t> before = clean.bits;
  view = clean.View();
  ASSERT_TRUE(CleanGlyphBitmap(&view, CleanOptions(), &report));
  EXPECT_EQ(clean.bits, before);
}

// The close cleaning drops a blot of a dusty glyph two pixels off a stroke,
// which the usual reach keeps as perhaps the stroke's own.
TEST(Clean, CloseCleaningDropsSpecksWithinTheReach) {
  Page dusty = Body();
  dusty.Set(46, 1);           // dust far out
  dusty.Fill(28, 6, 30, 8);   // two pixels above the first horizontal
  const Page before = dusty;
  InkBitmap view = dusty.View();
  CleanReport report;
  ASSERT_TRUE(CleanGlyphBitmap(&view, CleanOptions(), &report));
  EXPECT_EQ(report.specks, 1);
  EXPECT_NE(dusty.bits, Body().bits);
  Page close = before;
  view = close.View();
  ASSERT_TRUE(CleanGlyphBitmap(&view, CloseCleaning(), &report));
  EXPECT_EQ(report.specks, 2);
  EXPECT_EQ(close.bits, Body().bits);
}

// Two blots run together (5 pixels) beside strokes 3 pixels wide: more than
// a speck for the usual cleaning, a speck for the close one in print of this
// size.
TEST(Clean, CloseCleaningTakesBlotsRunTogetherForSpecksInLargePrint) {
  Page strokes(56, 52);
  strokes.Fill(6, 10, 50, 13);
  strokes.Fill(26, 4, 29, 48);
  strokes.Fill(8, 40, 48, 43);
  Page dusty = strokes;
  dusty.Set(54, 1);
  dusty.Fill(1, 24, 3, 26);
  dusty.Set(3, 25);
  const Page before = dusty;
  InkBitmap view = dusty.View();
  CleanReport report;
  ASSERT_TRUE(CleanGlyphBitmap(&view, CleanOptions(), &report));
  EXPECT_EQ(report.stroke_width, 3);
  EXPECT_EQ(report.specks, 1);
  Page close = before;
  view = close.View();
  ASSERT_TRUE(CleanGlyphBitmap(&view, CloseCleaning(), &report));
  EXPECT_EQ(report.specks, 2);
  EXPECT_EQ(close.bits, strokes.bits);
}

// A filled shape's stroke width is its own size; specks a few pixels off it
// still go.
TEST(Clean, SpecksBesideAFilledShapeGo) {
  Page square(48, 48);
  square.Fill(8, 8, 40, 40);
  Page dusty = square;
  dusty.Set(46, 1);
  dusty.Fill(2, 20, 4, 22);  // five pixels off the square's edge
  InkBitmap view = dusty.View();
  CleanReport report;
  ASSERT_TRUE(CleanGlyphBitmap(&view, CleanOptions(), &report));
  EXPECT_EQ(dusty.bits, square.bits);
  EXPECT_EQ(report.specks, 2);
}

TEST(Clean, InkCloseToTheWritingOrLargerThanASpeckStays) {
  Page page = Body();
  page.Set(28, 8);            // two pixels off a stroke: could be its part
  page.Fill(40, 2, 44, 6);    // a dot a stroke wide, far out (the dot of ！)
  for (int x = 2; x < 44; x += 4) page.Fill(x, 38, x + 2, 39);  // a broken thin stroke
  std::vector<uint8_t> before = page.bits;
  InkBitmap view = page.View();
  ASSERT_TRUE(CleanGlyphBitmap(&view, CleanOptions(), nullptr));
  EXPECT_EQ(page.bits, before);
}

// The pieces of a thin stroke that blur and a fixed threshold broke, apart
// from each other and from the body by more than the reach: they stay while
// the glyph holds no blot of dust, and go with the specks when it does.
TEST(Clean, PiecesOfABrokenStrokeStayUnlessTheGlyphIsDusty) {
  Page page = Body();
  for (int y = 4; y < 30; y += 8) page.Fill(1, y, 2, y + 3);  // pieces of 1 x 3 left of the body
  std::vector<uint8_t> before = page.bits;
  InkBitmap view = page.View();
  CleanReport report;
  ASSERT_TRUE(CleanGlyphBitmap(&view, CleanOptions(), &report));
  EXPECT_EQ(page.bits, before);
  EXPECT_EQ(report.specks, 0);

  page.Set(45, 38);  // one lone pixel of dust
  view = page.View();
  ASSERT_TRUE(CleanGlyphBitmap(&view, CleanOptions(), &report));
  EXPECT_EQ(page.bits, Body().bits);
  EXPECT_EQ(report.specks, 5);
}

TEST(Clean, GlyphOfSpecksAloneIsKeptButAPageIsNot) {
  Page page(20, 20);
  page.Set(3, 3);
  page.Set(15, 12);
  page.Set(8, 8);
  std::vector<uint8_t> before = page.bits;
  InkBitmap view = page.View();
  ASSERT_TRUE(CleanGlyphBitmap(&view, CleanOptions(), nullptr));
  EXPECT_EQ(page.bits, before);
  Page big = Body();
  big.Set(1, 1);
  InkBitmap whole = big.View();
  ASSERT_TRUE(CleanPageBitmap(&whole, CleanOptions(), nullptr));
  EXPECT_EQ(big.bits, Body().bits);
}

// Small print: strokes of one or two pixels, full stops of 2 x 2.  A page of
// it keeps its dots; beside a large glyph a 2 x 2 blot is a speck.
TEST(Clean, FullStopsOfSmallPrintStayOnAPage) {
  for (int stroke : {1, 2}) {
    Page page(120, 16);
    for (int i = 0; i < 6; ++i) {
      int x = 4 + i * 19;
      page.Fill(x, 3, x + 10, 3 + stroke);        // a small character
      page.Fill(x + 4, 3, x + 4 + stroke, 13);
      page.Fill(x + 14, 11, x + 16, 13);          // its full stop
    }
    std::vector<uint8_t> before = page.bits;
    InkBitmap view = page.View();
    CleanReport report;
    ASSERT_TRUE(CleanPageBitmap(&view, CleanOptions(), &report));
    EXPECT_EQ(page.bits, before) << "strokes of " << stroke;
  }
  Page glyph(48, 48);
  glyph.Fill(6, 10, 40, 12);
  glyph.Fill(22, 4, 24, 40);
  Page dusty = glyph;
  dusty.Fill(44, 44, 46, 46);
  InkBitmap view = dusty.View();
  ASSERT_TRUE(CleanGlyphBitmap(&view, CleanOptions(), nullptr));
  EXPECT_EQ(dusty.bits, glyph.bits);
}

TEST(Clean, PinholesInStrokesAreFilledButCountersStay) {
  Page clean = Body();
  clean.Fill(30, 20, 44, 28);
  clean.Fill(34, 22, 40, 26);  // not a pinhole: a counter
  for (int y = 22; y < 26; ++y)
    for (int x = 34; x < 40; ++x) clean.Set(x, y, false);
  clean.Fill(1, 16, 10, 28);  // two strokes side by side, closed up to a
  clean.Set(5, 22, false);    // counter of one pixel by heavy print
  Page holed = clean;
  holed.Set(24, 20, false);  // single pixels in strokes four wide
  holed.Set(14, 12, false);
  InkBitmap view = holed.View();
  CleanReport report;
  ASSERT_TRUE(CleanGlyphBitmap(&view, CleanOptions(), &report));
  EXPECT_EQ(holed.bits, clean.bits);
  EXPECT_EQ(report.pinhole_pixels, 2);
}

// Deterministic salt and pepper: pixel flips with the given share.
void Flip(Page* page, double share, uint32_t seed) {
  uint64_t s = seed;
  for (int y = 0; y < page->height; ++y) {
    for (int x = 0; x < page->width; ++x) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      if (static_cast<double>(s >> 11) / 9007199254740992.0 < share) page->Set(x, y, !page->Get(x, y));
    }
  }
}

TEST(Clean, SaltAndPepperIsFoundByItsDensityAndRemoved) {
  struct Case {
    double share;
    int max_wrong;  // pixels that may differ from the clean body afterwards
  };
  const Case cases[] = {{0.005, 4}, {0.01, 8}, {0.02, 16}, {0.03, 30}};
  for (const Case& c : cases) {
    Page clean = Body();
    Page noisy = Body();
    Flip(&noisy, c.share, 11);
    InkBitmap view = noisy.View();
    CleanReport report;
    ASSERT_TRUE(CleanGlyphBitmap(&view, CleanOptions(), &report));
    EXPECT_TRUE(report.noise_found) << c.share;
    int wrong = 0;
    for (int y = 0; y < clean.height; ++y)
      for (int x = 0; x < clean.width; ++x) wrong += clean.Get(x, y) != noisy.Get(x, y);
    EXPECT_LE(wrong, c.max_wrong) << c.share;
  }
}

TEST(Clean, BoxFormTouchesNothingOutsideTheBox) {
  Page page(64, 48);
  page.Fill(0, 0, 64, 4);  // ink outside the box, beside a speck
  Page inner = Body();
  for (int y = 0; y < inner.height; ++y)
    for (int x = 0; x < inner.width; ++x)
      if (inner.Get(x, y)) page.Set(x + 9, y + 6);
  page.Set(11, 8);
  Page expected = page;
  expected.Set(11, 8, false);
  InkBitmap view = page.View();
  ASSERT_TRUE(CleanGlyphBox(&view, 6, 46, 9, 57, CleanOptions(), nullptr));
  EXPECT_EQ(page.bits, expected.bits);
}

TEST(Clean, MalformedBitmapsAreRefusedUntouched) {
  Page page = Body();
  page.Set(1, 1);
  std::vector<uint8_t> before = page.bits;
  struct Case {
    const char* what;
    InkBitmap bitmap;
    int32_t top, bottom, left, right;
  };
  const Case cases[] = {
      {"negative width", {-1, 40, page.stride, page.bits.data()}, 0, 40, 0, 0},
      {"stride too small", {48, 40, 5, page.bits.data()}, 0, 40, 0, 48},
      {"no bits", {48, 40, page.stride, nullptr}, 0, 40, 0, 48},
      {"box past the bottom", page.View(), 0, 41, 0, 48},
      {"box reversed", page.View(), 10, 5, 0, 48},
      {"box left of the image", page.View(), 0, 40, -1, 48},
  };
  for (const Case& c : cases) {
    InkBitmap b = c.bitmap;
    EXPECT_FALSE(CleanGlyphBox(&b, c.top, c.bottom, c.left, c.right, CleanOptions(), nullptr)) << c.what;
    EXPECT_EQ(page.bits, before) << c.what;
  }
  EXPECT_FALSE(CleanGlyphBitmap(nullptr, CleanOptions(), nullptr));
  EXPECT_FALSE(CleanPageBitmap(nullptr, CleanOptions(), nullptr));
  InkBitmap empty{0, 0, 0, nullptr};
  EXPECT_TRUE(CleanGlyphBitmap(&empty, CleanOptions(), nullptr));
}

// The readings of a box: a clean box is read once as it is; a box the
// cleaning changed is read cleaned, as it came and cleaned closer, and the
// reading nearest to its class is kept (on a tie the earlier; a reading that
// read nothing gives way to any that read).  The kept reading loses its
// first flag when another reading flagged another class, or when the
// cleaning took one speck and the box as it came reads another class.
TEST(Readings, ACleanBoxIsReadOnceAndAChangedOneThreeWays) {
  Page clean = Body();
  std::vector<uint8_t> as_came{1, 2, 3};
  InkBitmap view = clean.View();
  CleanReport cleaning;
  EXPECT_FALSE(CleanForReading(&view, 0, clean.height, 0, clean.width, &as_came, &cleaning));
  EXPECT_FALSE(Changed(cleaning));
  EXPECT_TRUE(as_came.empty());
  EXPECT_EQ(clean.bits, Body().bits);
  int reads = 0;
  BoxReadings readings;
  const InkView clean_view{clean.width, clean.height, clean.stride, clean.bits.data()};
  Reading got = ReadCleanedBox(
      clean_view, as_came, cleaning, 0, clean.height, 0, clean.width,
      [&](const InkView& bits, ReadingWay way) {
        ++reads;
        EXPECT_EQ(way, kReadCleaned);
        EXPECT_EQ(bits.bits, clean.bits.data());
        return Reading{true, 7, 40};
      },
      [] {}, &readings);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(readings.made, 1);
  EXPECT_EQ(readings.kept, kReadCleaned);
  EXPECT_EQ(got.distance, 40);

  // Dust far out and a blot two pixels above the first horizontal: the
  // cleaning drops the dust, the closer cleaning the blot too.
  Page dusty = Body();
  dusty.Set(46, 1);
  dusty.Fill(28, 6, 30, 8);
  const Page came = dusty;
  Page cleaned_alone = Body();
  cleaned_alone.Fill(28, 6, 30, 8);
  view = dusty.View();
  ASSERT_TRUE(CleanForReading(&view, 0, dusty.height, 0, dusty.width, &as_came, &cleaning));
  EXPECT_FALSE(cleaning.noise_found);
  EXPECT_EQ(cleaning.specks, 1);
  EXPECT_EQ(as_came, came.bits);
  EXPECT_EQ(dusty.bits, cleaned_alone.bits);

  struct Case {
    Reading cleaned, as_came, closer;
    int32_t kept;
    bool agree;
    bool contradicted = false;
    bool one_speck_decides = false;
  };
  const Case cases[] = {
      {{true, 1, 50}, {true, 1, 60}, {true, 1, 45}, kReadCloser, true},
      {{true, 1, 50}, {true, 2, 40}, {true, 1, 45}, kReadAsCame, false},
      {{true, 1, 50}, {true, 1, 50}, {true, 1, 50}, kReadCleaned, true},   // ties keep the earlier
      {{false, 0, 0}, {true, 3, 90}, {true, 4, 95}, kReadAsCame, false},  // nothing read gives way
      {{false, 0, 0}, {false, 0, 0}, {true, 4, 95}, kReadCloser, true},
      {{true, 1, 50}, {false, 9, 1}, {true, 1, 51}, kReadCleaned, true},  // a failed reading never wins
      {{true, 1, 50, true}, {true, 2, 60, true}, {true, 1, 55, true}, kReadCleaned, false, true, true},
      {{true, 1, 50, true}, {true, 2, 60, false}, {true, 1, 55, true}, kReadCleaned, false, false, true},
      {{true, 1, 50, true}, {true, 1, 60, false}, {true, 2, 55, false}, kReadCleaned, false, false, false},
      {{true, 1, 50, false}, {true, 1, 60, true}, {true, 1, 40, true}, kReadCloser, true, false},
      {{true, 1, 50, false}, {false, 2, 60, true}, {true, 1, 55, false}, kReadCleaned, true, false},
  };
  const Page closer = Body();
  CleanReport two_specks = cleaning;
  two_specks.specks = 2;
  for (const Case& c : cases) {
   for (const CleanReport* report : {&cleaning, &two_specks}) {
    std::vector<ReadingWay> ways;
    int32_t last = -1, kept_by_callback = -1;
    const InkView dusty_view{dusty.width, dusty.height, dusty.stride, dusty.bits.data()};
    got = ReadCleanedBox(
        dusty_view, as_came, *report, 0, dusty.height, 0, dusty.width,
        [&](const InkView& bits, ReadingWay way) {
          ways.push_back(way);
          last = way;
          const std::vector<uint8_t> seen(bits.bits, bits.bits + dusty.bits.size());
          EXPECT_EQ(seen, way == kReadCleaned ? cleaned_alone.bits : way == kReadAsCame ? came.bits : closer.bits);
          return way == kReadCleaned ? c.cleaned : way == kReadAsCame ? c.as_came : c.closer;
        },
        [&] { kept_by_callback = last; }, &readings);
    EXPECT_EQ(ways, (std::vector<ReadingWay>{kReadCleaned, kReadAsCame, kReadCloser}));
    EXPECT_EQ(readings.made, 3);
    EXPECT_EQ(readings.kept, c.kept);
    EXPECT_EQ(kept_by_callback, c.kept);
    EXPECT_EQ(readings.agree, c.agree);
    EXPECT_EQ(readings.contradicted, c.contradicted);
    EXPECT_EQ(readings.one_speck_decides, c.one_speck_decides && report == &cleaning);
    EXPECT_EQ(ClearsFirstFlag(readings), c.contradicted || readings.one_speck_decides);
    const Reading& want = c.kept == kReadCleaned ? c.cleaned : c.kept == kReadAsCame ? c.as_came : c.closer;
    EXPECT_EQ(got.first, want.first);
    EXPECT_EQ(got.distance, want.distance);
   }
  }
}

// Salt in the open and a grain stuck to a stroke's corner: the noise filter
// takes the salt, and the box is read a fourth way, smoothed, without the
// grain.
TEST(Readings, SaltAndPepperAddsASmoothedReading) {
  Page noisy = Body();
  for (int x : {2, 12, 30, 44}) noisy.Set(x, 2);
  noisy.Set(3, 24);
  noisy.Set(40, 14);  // touches the first horizontal at a corner only
  Page cleaned = Body();
  cleaned.Set(40, 14);
  InkBitmap view = noisy.View();
  std::vector<uint8_t> as_came;
  CleanReport cleaning;
  ASSERT_TRUE(CleanForReading(&view, 0, noisy.height, 0, noisy.width, &as_came, &cleaning));
  EXPECT_TRUE(cleaning.noise_found);
  EXPECT_EQ(noisy.bits, cleaned.bits);
  std::vector<ReadingWay> ways;
  BoxReadings readings;
  const Page smoothed = Body();
  const InkView noisy_view{noisy.width, noisy.height, noisy.stride, noisy.bits.data()};
  const Reading got = ReadCleanedBox(
      noisy_view, as_came, cleaning, 0, noisy.height, 0, noisy.width,
      [&](const InkView& bits, ReadingWay way) {
        ways.push_back(way);
        if (way == kReadSmoothed) {
          EXPECT_EQ(std::vector<uint8_t>(bits.bits, bits.bits + noisy.bits.size()), smoothed.bits);
        }
        return Reading{true, static_cast<uint16_t>(way == kReadSmoothed ? 2 : 1), way == kReadSmoothed ? 30 : 50};
      },
      [] {}, &readings);
  EXPECT_EQ(ways.back(), kReadSmoothed);
  EXPECT_EQ(readings.kept, kReadSmoothed);
  EXPECT_EQ(got.first, 2);
  EXPECT_FALSE(readings.agree);
  // The smoothing alone, in a box of a larger bitmap: pixels outside count
  // as paper and stay as they are.
  Page outside = Body();
  outside.Set(40, 14);
  outside.Set(47, 39);
  InkBitmap whole = outside.View();
  EXPECT_EQ(SmoothGlyphBox(&whole, 0, 39, 0, 47), 1);
  EXPECT_FALSE(outside.Get(40, 14));
  EXPECT_TRUE(outside.Get(47, 39));
  EXPECT_EQ(SmoothGlyphBox(&whole, 0, 41, 0, 47), -1);
}

#ifdef ZISHI_HAVE_RENDER
// Renderings of the evaluation fonts at the sizes read most: the dotted
// radicals, small marks and a spread of the classes, each step alone.
TEST(Clean, RenderedCleanGlyphsStayBitForBit) {
  const char* fonts[] = {"/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf",
                         "/usr/share/fonts/truetype/arphic-gkai00mp/gkai00mp.ttf",
                         "/usr/share/fonts/truetype/arphic-bsmi00lp/bsmi00lp.ttf",
                         "/usr/share/fonts/truetype/arphic-bkai00mp/bkai00mp.ttf"};
  std::u32string text =
      U"冫氵。、，．：；！？…冰江法次凉冷決况酒滴讠丫丶乂之心必点熊照然蕊犬求鬯爨齉龘骤器品晶"
      U"口回田目自白百国图圆圜鑫淼龜鬱灣齒盧關麗聲學體";
  for (char32_t c = 0x4E00; c < 0x9FA5; c += 97) text.push_back(c);
  int rendered = 0;
  for (const char* path : fonts) {
    zishi_tools::Font font;
    if (!zishi_tools::LoadFont(path, 0, &font)) continue;
    for (int px : {48, 32}) {
      for (char32_t code : text) {
        zishi_tools::Bitmap1 glyph;
        zishi_tools::RenderOptions options;
        options.margin = 4;
        if (!zishi_tools::RenderGlyph(font, code, px, options, &glyph)) continue;
        ++rendered;
        for (const CleanOptions& step : EachStep()) {
          std::vector<uint8_t> bits = glyph.bits;
          InkBitmap view{glyph.width, glyph.height, glyph.stride, bits.data()};
          CleanReport report;
          ASSERT_TRUE(CleanGlyphBitmap(&view, step, &report));
          EXPECT_TRUE(bits == glyph.bits) << path << " " << px << " U+" << std::hex << uint32_t(code)
                                          << std::dec << " specks " << report.specks << " pixels "
                                          << report.speck_pixels << " pinholes " << report.pinhole_pixels
                                          << " noise " << report.noise_pixels << " width " << report.stroke_width;
        }
      }
    }
    zishi_tools::ReleaseFont(&font);
  }
  if (rendered == 0) GTEST_SKIP() << "no evaluation font installed";
}
#endif

}  // namespace
}  // namespace zishi_clean
