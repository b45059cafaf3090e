// Vertical columns as printed: the full-width full stops of a web address in
// cells of their own, commas that the blur of a small scan has filled in,
// and specks of dust beside a column or between its characters.  The text
// needs a fully trained model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binarise/binarise.h"
#include "fixtures.h"
#include "layout/components.h"
#include "layout/layout.h"
#include "zishi/reader.h"

namespace {

using zishi_read::GreyImage;

class TrainedVerticalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reader_ = zishi_read_test::OpenTrainedReader();
    if (reader_ == nullptr) GTEST_SKIP() << "no trained models (scripts/demo trains them) or no evaluation font";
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
  struct Case {
    const char* text;
    uint32_t seed;
  };
  for (const Case& c : {Case{"春天来了，花开了，鸟也回来了。", 4}, Case{"春天来了，花开了，鸟也回来了。", 8},
                        Case{"我喜欢读书，也喜欢写字。", 4}}) {
    GreyImage scan = zishi_read_test::RenderRunning(c.text, 24, true);
    zishi_read_test::ScanLike(c.seed, &scan);
    EXPECT_EQ(Read(scan), std::string(c.text) + "\n") << c.seed;
  }
}

// Specks of dust: just beside the column next to 二 (where they widened the
// column, and 二 came apart into two dashes), and within the column in the
// white between small letters, off their middle (read as full stops).  The
// text stays as printed.
TEST_F(TrainedVerticalTest, DustBesideAndWithinAColumn) {
  struct Case {
    const char* text;
    int radius;
    int across;  // the speck's centre across the ink, in eighths; 9: beside it, 2 pixels off
    int along;   // and along, in hundredths of the ink's length
  };
  const Case cases[] = {
      {"二零二五年的冬天特别冷", 2, 9, 2},  {"二零二五年的冬天特别冷", 2, 9, 5},
      {"二零二五年的冬天特别冷", 3, 9, 2},  {"他用www和com两个词", 2, 1, 24},
      {"他用www和com两个词", 2, 6, 33},    {"他用www和com两个词", 2, 7, 60},
  };
  for (const Case& c : cases) {
    GreyImage page = zishi_read_test::RenderRunning(c.text, 48, true);
    const std::string clean = Read(page);
    const InkBox ink = FindInk(page);
    const int cx = c.across == 9 ? ink.right + 2 + c.radius : ink.left + (ink.right - ink.left) * c.across / 8;
    zishi_read_test::DrawSpeck(cx, ink.top + (ink.bottom - ink.top) * c.along / 100, c.radius, &page);
    EXPECT_EQ(Read(page), clean) << c.text << " " << c.across << " " << c.along;
  }
}

// A flat piece wider than a character under the columns (the paper's edge
// of a photograph) does not join the columns it lies across into one line.
TEST(VerticalLayout, AFlatPieceUnderTheColumnsJoinsNone) {
  if (zishi_read_test::SimplifiedFont().empty()) GTEST_SKIP() << "the simplified evaluation font is not installed";
  GreyImage page = zishi_read_test::RenderPage({"我们在北京买了书", "他说明天见我们"}, 32, true, 16, 40);
  const InkBox ink = FindInk(page);
  // 1.3 ems long, across the gap between the columns.
  const int middle = (ink.left + ink.right) / 2;
  for (int y = ink.bottom + 12; y < ink.bottom + 14; ++y) {
    for (int x = middle - 21; x < middle + 21; ++x) page.At(x, y) = 0;
  }
  zishi_read::BitImage bits;
  zishi_read::BinariseSauvola(page, zishi_read::kSauvolaRadius, zishi_read::kSauvolaK, &bits);
  zishi_read::Components comps;
  zishi_read::FindComponents(bits, &comps);
  std::vector<zishi_read::LayoutBlock> blocks;
  zishi_read::FindLayout(comps, page.width, page.height, 0, 1, &blocks);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0].vertical);
  EXPECT_EQ(blocks[0].lines.size(), 2u);
}

}  // namespace
