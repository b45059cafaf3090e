// Cleaning in the command: a speck in the margin of a character image or
// beside a line no longer reaches the library, and --no-clean hands the image
// over as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"
#include "image_io.h"
#include "support/temp_dir.h"

namespace {

using zishi_cli_test::Json;
using zishi_cli_test::RunZishi;

// The normalised glyph of the trace, as 48 strings.
std::vector<std::string> TraceGlyph(const std::vector<std::string>& args) {
  // EXPECT_ checks are used here because the function returns a value, and an ASSERT_ would need a
  // void function. After a failed run the reading goes on, and at(0) throws if nothing was printed
  // at all.
  zishi_cli_test::CommandResult run = RunZishi(args);
  EXPECT_EQ(run.status, 0) << run.err;
  Json value;
  std::string error;
  EXPECT_TRUE(zishi_cli_test::ParseJson(zishi_cli_test::Lines(run.out).at(0), &value, &error)) << error;
  std::vector<std::string> rows;
  // A trace without a glyph member gives the shared null value, whose item list is empty, so the
  // result is then an empty vector and not a crash.
  for (const Json& row : value["glyph"].items) rows.push_back(row.text);
  return rows;
}

// Copies a PNG with a white border of pad pixels added and black specks
// (2 x 2 blots) at the given places of the result.
void AddSpecks(const std::string& from, const std::string& to, int pad,
               const std::vector<std::pair<int, int>>& at) {
  zishi_cli::GreyImage source, image;
  std::string error;
  // ASSERT_ returns from the enclosing function, which is why this helper returns void; it ends
  // the helper and not the test that called it.
  ASSERT_EQ(zishi_cli::ReadGreyImage(from, &source, &error), 0) << error;
  image.width = source.width + 2 * pad;
  image.height = source.height + 2 * pad;
  // The whole result starts white (255), so the copy below only has to fill the inner rectangle.
  // Widening to size_t before the multiplication keeps the product out of int arithmetic.
  image.level.assign(size_t(image.width) * image.height, 255);
  for (int y = 0; y < source.height; ++y)
    for (int x = 0; x < source.width; ++x)
      image.level[size_t(y + pad) * image.width + x + pad] = source.level[size_t(y) * source.width + x];
  // The places already count the border: with pad 10, the place {2, 30} blackens columns 2 and 3
  // of rows 30 and 31, inside the left border. There is no clipping, so x + 1 and y + 1 must lie
  // within the result.
  for (auto [x, y] : at) {
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) image.level[size_t(y + dy) * image.width + x + dx] = 0;
  }
  ASSERT_TRUE(zishi_cli::WriteGreyPng(to, image, &error)) << error;
}

TEST(CleanCommand, SpecksInTheMarginNoLongerMoveTheGlyph) {
  std::string font = zishi_cli_test::SimplifiedFont();
  if (font.empty()) GTEST_SKIP() << "the simplified evaluation font is not installed";
  zishi_test::TempDir dir("zishi-cli-clean");
  zishi_cli_test::WriteTestModel(0, dir.path());
  std::string clean = dir.File("clean.png"), dusty = dir.File("dusty.png");
  ASSERT_TRUE(zishi_cli_test::RenderCharacterPng(font, U'国', 48, clean));
  std::string padded = dir.File("padded.png");
  // The padded copy has the border but no specks, so a difference between it and the dusty copy
  // can come from the specks alone.
  AddSpecks(clean, padded, 10, {});
  AddSpecks(clean, dusty, 10, {{0, 0}, {2, 30}, {40, 60}});
  std::vector<std::string> base = {"recognize", "--trace", "--models", dir.path()};
  // The head is taken by value, so base and raw stay without an image path and can be used for
  // several runs.
  auto with = [&](std::vector<std::string> head, const std::string& file) {
    head.push_back(file);
    return head;
  };
  std::vector<std::string> reference = TraceGlyph(with(base, clean));
  // The size is checked first because two empty glyphs would also compare equal below.
  ASSERT_EQ(reference.size(), 48u);
  EXPECT_EQ(TraceGlyph(with(base, dusty)), reference);
  std::vector<std::string> raw = base;
  raw.push_back("--no-clean");
  EXPECT_EQ(TraceGlyph(with(raw, padded)), reference);
  // This is the counter-check: without cleaning the same specks must change the glyph, otherwise
  // the equality of the cleaned run would prove nothing.
  EXPECT_NE(TraceGlyph(with(raw, dusty)), reference);
}

TEST(CleanCommand, LineWithSpecksCutsTheSameBoxes) {
  std::string font = zishi_cli_test::SimplifiedFont();
  if (font.empty()) GTEST_SKIP() << "the simplified evaluation font is not installed";
  zishi_test::TempDir dir("zishi-cli-clean-line");
  zishi_cli_test::WriteTestModel(0, dir.path());
  std::string clean = dir.File("line.png"), dusty = dir.File("dusty.png");
  ASSERT_TRUE(zishi_cli_test::RenderTextPng(font, U"明天我们去北京", 48, false, clean));
  // No border is added here, as it would shift every box; with pad 0 the coordinates of both
  // images can be compared directly.
  AddSpecks(clean, dusty, 0, {{2, 2}, {120, 3}, {200, 62}});
  auto boxes = [&](const std::string& file, bool no_clean) {
    std::vector<std::string> args = {"line", "--json", "--models", dir.path(), file};
    if (no_clean) args.push_back("--no-clean");
    zishi_cli_test::CommandResult run = RunZishi(args);
    EXPECT_EQ(run.status, 0) << run.err;
    Json value;
    std::string error;
    EXPECT_TRUE(zishi_cli_test::ParseJson(zishi_cli_test::Lines(run.out).at(0), &value, &error));
    // The boxes are flattened into one list of four numbers per character, so one comparison
    // covers both the number of boxes and their edges.
    std::vector<double> all;
    for (const Json& c : value["chars"].items)
      for (const Json& v : c["box"].items) all.push_back(v.number);
    return all;
  };
  std::vector<double> reference = boxes(clean, false);
  // Seven characters with four edges each make 28 numbers, which shows that the clean line was cut
  // into one box per character.
  EXPECT_EQ(reference.size(), 7u * 4u);
  EXPECT_EQ(boxes(dusty, false), reference);
  EXPECT_NE(boxes(dusty, true), reference);
}

}  // namespace
