// The full-width forms of ASCII learn the narrow ASCII glyph too: which
// variants and which forms draw it, and the faces that have only one of the two.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "train/samples.h"

namespace zishi_tools {
namespace {

const char* const kNoto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";  // no full-width forms

using Row = std::array<uint8_t, 256>;

// The features of a clean rendering of code at px, or nothing when the font
// lacks it.
bool Clean(const char* path, char32_t code, int px, Row* row) {
  Font font;
  if (!LoadFont(path, 0, &font)) return false;
  Bitmap1 glyph;
  bool ok = RenderGlyph(font, code, px, RenderOptions(), &glyph);
  if (ok) GlyphFeatures(glyph, row->data());
  ReleaseFont(&font);
  return ok;
}

// Clean variants at two sizes, two rounds: v = 0 (48 px), 1 (32), 2 (48), 3 (32).
SamplePlan TwoSizes() {
  SamplePlan plan;
  plan.sizes = {48, 32};
  plan.variants = 4;
  plan.degrade = false;
  return plan;
}

TEST(NarrowForms, HalfTheVariantsOfAFormDrawTheAsciiGlyphAtEverySize) {
  const int kSizes[4] = {48, 32, 48, 32};
  struct Case {
    char32_t code;
    std::array<char32_t, 4> drawn;  // the glyph each variant is rendered from
  };
  const Case cases[] = {
      {U'％', {U'％', U'%', U'%', U'％'}},
      {U'Ａ', {U'Ａ', U'A', U'A', U'Ａ'}},
      {U'～', {U'～', U'~', U'~', U'～'}},
      {U'（', {U'（', U'（', U'（', U'（'}},  // a sliver as ASCII
      {U'｛', {U'｛', U'｛', U'｛', U'｛'}},
      {U'中', {U'中', U'中', U'中', U'中'}},  // not a form of ASCII
      {U'。', {U'。', U'。', U'。', U'。'}},
  };
  std::vector<uint16_t> codes;
  for (const Case& c : cases) codes.push_back(static_cast<uint16_t>(c.code));
  std::vector<FaceSpec> faces(1);
  faces[0].path = kNoto;
  faces[0].face_index = 0;
  Samples out;
  RenderSamples(codes, 10, faces, TwoSizes(), 2, nullptr, &out);
  ASSERT_EQ(out.count(), codes.size() * 4);
  for (size_t i = 0; i < codes.size(); ++i) {
    for (int v = 0; v < 4; ++v) {
      size_t row = i * 4 + static_cast<size_t>(v);
      Row expected;
      ASSERT_TRUE(Clean(kNoto, cases[i].drawn[v], kSizes[v], &expected));
      EXPECT_EQ(out.labels[row], 10 + static_cast<int32_t>(i)) << i << " " << v;
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.row(row)))
          << "class " << i << " variant " << v;
    }
  }
}

TEST(NarrowForms, AFaceWithoutTheFormLendsOnlyItsAsciiGlyph) {
  std::vector<FaceSpec> faces(1);
  faces[0].path = kDejaVu;
  faces[0].face_index = 0;
  Samples out;
  RenderSamples({0xFF05}, 0, faces, TwoSizes(), 1, nullptr, &out);
  ASSERT_EQ(out.count(), 4u);
  EXPECT_EQ(out.labels[0], -1);
  EXPECT_EQ(out.labels[3], -1);
  for (size_t row : {size_t{1}, size_t{2}}) {
    Row expected;
    ASSERT_TRUE(Clean(kDejaVu, U'%', row == 1 ? 32 : 48, &expected));
    EXPECT_EQ(out.labels[row], 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.row(row))) << row;
  }
}

}  // namespace
}  // namespace zishi_tools
