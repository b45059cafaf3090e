/*
 * Renders Chinese paragraphs into grey page images and checks the pages, the lines returned with
 * them and the damage applied afterwards. The first test sends three paragraphs through RenderPage
 * in four layouts; the text is judged from the returned lines, the image only by its ink and size.
 * The second renders one page, releases the font and then works on copies of that image. Both
 * tests are skipped when the font cannot be loaded.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "common/png.h"
#include "render/page.h"
#include "render/render.h"
#include "text/text.h"

namespace zishi_tools {
namespace {

const char* const kFont = "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf";

// No separator goes in between, so wrapped lines can be compared with the paragraphs run together.
std::u32string Joined(const std::vector<std::u32string>& lines) {
  std::u32string s;
  for (const std::u32string& line : lines) s += line;
  return s;
}

// Levels 0 to 127 count as ink: 127 adds one, 128 adds nothing.
int DarkPixels(const GreyImage& image) {
  int n = 0;
  for (uint8_t v : image.level) n += v < 128 ? 1 : 0;
  return n;
}

TEST(RenderPage, EveryLayoutPrintsTheWholeTextInReadingOrder) {
  Font font;
  if (!LoadFont(kFont, 0, &font)) GTEST_SKIP() << "no " << kFont;
  const std::vector<std::u32string> paragraphs = {U"他用Linux写了一个程序，大约有1500行代码。",
                                                  U"我们在北京开会，一共有38个人参加。",
                                                  U"请问，去火车站怎么走？"};
  std::u32string all;
  for (const std::u32string& p : paragraphs) all += p;
  struct Case {
    bool vertical;
    int columns;
  } cases[] = {{false, 1}, {false, 2}, {true, 1}, {true, 2}};
  for (const Case& c : cases) {
    PageLayout layout;
    layout.px = 24;
    layout.vertical = c.vertical;
    layout.columns = c.columns;
    // Short enough that the paragraphs wrap, which the line count check below relies on.
    layout.line_ems = 9;
    GreyImage page;
    std::vector<std::u32string> lines;
    ASSERT_TRUE(RenderPage(font, paragraphs, layout, &page, &lines));
    std::string what = std::string(c.vertical ? "vertical" : "horizontal") + " columns " +
                       std::to_string(c.columns);
    // Both sides are folded because vertical pages return letters in full-width forms, which
    // differ from the ASCII of the input.
    EXPECT_EQ(zishi::text::FoldForComparison(Joined(lines)), zishi::text::FoldForComparison(all)) << what;
    EXPECT_GT(lines.size(), paragraphs.size()) << what;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i][0], U'，') << what << ": a line starts with a comma";
      if (i > 0 && !lines[i].empty() && !lines[i - 1].empty()) {
        // "Linux" and "1500" are never cut.
        char32_t a = zishi::text::HalfWidth(lines[i - 1].back()), b = zishi::text::HalfWidth(lines[i][0]);
        EXPECT_FALSE(std::isalnum(static_cast<int>(a)) && a < 0x80 && std::isalnum(static_cast<int>(b)) && b < 0x80)
            << what << ": a word is cut at line " << i;
      }
    }
    if (c.vertical) {
      // Upright full-width forms in vertical lines.
      EXPECT_NE(Joined(lines).find(U"Ｌｉｎｕｘ"), std::u32string::npos) << what;
    }
    EXPECT_GT(DarkPixels(page), 1000) << what;
    EXPECT_EQ(page.level.size(), static_cast<size_t>(page.width) * page.height);
  }
  ReleaseFont(&font);
}

TEST(PageDegradations, AreDeterministicAndKeepTheImageSize) {
  Font font;
  if (!LoadFont(kFont, 0, &font)) GTEST_SKIP() << "no " << kFont;
  PageLayout layout;
  layout.px = 24;
  GreyImage clean;
  std::vector<std::u32string> lines;
  ASSERT_TRUE(RenderPage(font, {U"明天上午9点见面。"}, layout, &clean, &lines));
  ReleaseFont(&font);
  // Starts from a fresh copy of clean, so two calls with one number must give identical pixels.
  auto degrade = [&](int which) {
    GreyImage image = clean;
    switch (which) {
      case 0: BlurGrey(1.0f, &image); AddGreyNoise(10.0f, 3, &image); break;
      case 1: AddDust(20, 2, 3, &image); break;
      case 2: LightGradient(0.9f, 0.6f, &image); RotateGrey(1.5f, &image); break;
      default: InvertGrey(&image); break;
    }
    return image;
  };
  for (int which = 0; which < 4; ++which) {
    GreyImage a = degrade(which), b = degrade(which);
    EXPECT_EQ(a.level, b.level) << which;
    EXPECT_EQ(a.width, clean.width);
    EXPECT_EQ(a.height, clean.height);
    // Without this a degradation that did nothing would pass the checks above.
    EXPECT_NE(a.level, clean.level) << which;
  }
  GreyImage twice = degrade(3);
  InvertGrey(&twice);
  EXPECT_EQ(twice.level, clean.level);
  GreyImage turned = clean;
  RotateGrey(0.0f, &turned);
  // Turning by nothing moves no ink (the border row and column are background).
  EXPECT_EQ(DarkPixels(turned), DarkPixels(clean));

  std::string path = testing::TempDir() + "page_test.jpg";
  ASSERT_TRUE(WriteGreyJpeg(clean, 50, path));
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // Zeros make a failed read show up in the marker checks below, since a JPEG file starts with FF
  // D8.
  unsigned char magic[2] = {0, 0};
  EXPECT_EQ(std::fread(magic, 1, 2, file), 2u);
  std::fclose(file);
  std::remove(path.c_str());
  EXPECT_EQ(magic[0], 0xFF);
  EXPECT_EQ(magic[1], 0xD8);
  std::string error;
  EXPECT_FALSE(WriteGreyPng(path, GreyImage(), &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zishi_tools
