// Vertical columns as printed: the full-width full stops of a web address in
// cells of their own, commas that the blur of a small scan has filled in,
// and specks of dust beside a column or between its characters.  The text
// needs a fully trained model.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "zishi/reader.h"

namespace {

using zishi_read::GreyImage;

class TrainedVerticalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string models = zishi_read_test::TrainedModels();
    if (models.empty() || zishi_read_test::SimplifiedFont().empty()) {
      GTEST_SKIP() << "no trained models (scripts/demo trains them) or no evaluation font";
    }
    ZishiReaderOptions options = {};
    options.models_dir = models.c_str();
    options.threads = 1;
    ASSERT_EQ(ZishiOpenReader(&options, &reader_, nullptr, 0), READ_OK);
  }
  void TearDown() override { ZishiCloseReader(reader_); }
  std::string Read(const GreyImage& page) { return zishi_read_test::ReadText(reader_, page); }
  ZishiReader* reader_ = nullptr;
};

// The box of the ink darker than mid grey.
struct InkBox {
  int left, top, right, bottom;
};
InkBox FindInk(const GreyImage& page) {
  InkBox b{page.width, page.height, 0, 0};
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      if (page.At(x, y) >= 128) continue;
      b = InkBox{std::min(b.left, x), std::min(b.top, y), std::max(b.right, x + 1), std::max(b.bottom, y + 1)};
    }
  }
  return b;
}

// A full-width full stop is a dot alone in its cell, far from the letters on
// either side: it is read, not taken for dust.
TEST_F(TrainedVerticalTest, FullStopsInCellsOfTheirOwn) {
  EXPECT_EQ(Read(zishi_read_test::RenderRunning("他的网站是www.zishi.com，每天", 48, true)),
            "他的网站是ｗｗｗ．ｚｉｓｈｉ．ｃｏｍ，每天\n");
}

// At 24 px a grey scan leaves of a comma in the top right of its cell a blob
// that recognition takes for a dot; it runs along the column, a dot does not.
TEST_F(TrainedVerticalTest, BlurredCommasOfSmallScans) {
  for (uint32_t seed : {1u, 3u, 4u}) {
    GreyImage scan = zishi_read_test::RenderRunning("请问，去火车站怎么走？", 24, true);
    zishi_read_test::ScanLike(seed, &scan);
    EXPECT_EQ(Read(scan).rfind("请问，去", 0), 0u) << seed;
  }
}

// Specks of dust of a sixteenth of the em: just beside the column next to a
// character, between the two strokes of 二, in the white between two small
// letters.  The text stays as printed.
TEST_F(TrainedVerticalTest, DustBesideAndWithinAColumn) {
  struct Case {
    const char* text;
    int across;  // the speck's place across the ink, in eighths; 9: just right of it
    int along;   // and along, in hundredths of the ink's length
  };
  const Case cases[] = {
      {"二零二五年的冬天特别冷", 9, 30},
      {"二零二五年的冬天特别冷", 9, 75},
      {"二零二五年的冬天特别冷", 5, 4},
      {"他用www和com两个词", 4, 34},
  };
  const int px = 48;
  for (const Case& c : cases) {
    GreyImage page = zishi_read_test::RenderRunning(c.text, px, true);
    const std::string clean = Read(page);
    const InkBox ink = FindInk(page);
    const int r = px / 32;
    const int cx = c.across == 9 ? ink.right + 2 + r : ink.left + (ink.right - ink.left) * c.across / 8;
    const int cy = ink.top + (ink.bottom - ink.top) * c.along / 100;
    zishi_read_test::DrawSpeck(cx, cy, r, &page);
    EXPECT_EQ(Read(page), clean) << c.text << " " << c.across << " " << c.along;
  }
}

}  // namespace
