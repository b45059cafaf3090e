// Horizontal lines of scanned, dusty and widely set print: marks that follow
// marks at a line's end, full stops in the wide spacing of a web address,
// digits, letters and plus signs of blurred scans that touch or break after
// the threshold, and a speck beside a full stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "binarise/binarise.h"
#include "fixtures.h"
#include "layout/components.h"
#include "layout/layout.h"
#include "model/model.h"
#include "reader/model_load.h"
#include "reader/read_line.h"
#include "reader/read_page.h"
#include "common/utf8.h"
#include "text/text.h"
#include "zishi/reader.h"

namespace zishi_read {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

const char kSungti[] = "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf";
const char kMingti[] = "/usr/share/fonts/truetype/arphic-bsmi00lp/bsmi00lp.ttf";
const char kKaiti[] = "/usr/share/fonts/truetype/arphic-bkai00mp/bkai00mp.ttf";
const char kNotoSans[] = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr int kNotoSansSC = 2;
const char kZenHei[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

// The fully trained models of a family the build was configured with, opened
// (null when there are none).
ZishiReader* OpenTrained(const char* family, int32_t kind) {
  const std::string dir = std::string(ZISHI_TRAINED_MODELS_DIR) + "/" + family;
  if (!Exists(dir + "/" + family + "print.dat")) return nullptr;
  ZishiReaderOptions options = {};
  options.kind = kind;
  options.models_dir = dir.c_str();
  options.threads = 1;
  ZishiReader* reader = nullptr;
  return ZishiOpenReader(&options, &reader, nullptr, 0) == READ_OK ? reader : nullptr;
}

// Every component of a one-line page that is more than a speck belongs to a
// line: no mark of the text is left out as noise or dust.
TEST(DegradedLayout, MarksAfterMarksAndWidelySetPointsStayInTheLine) {
  struct Case {
    const char* font;
    int face;
    const char* text;
    int px;
  };
  const Case cases[] = {
      // The closing quote after the full stop at a line's end lies beyond
      // the reach of the line's last hanzi.
      {kSungti, 0, "不能着急。”", 32},
      {kSungti, 0, "不能着急。”", 48},
      {kSungti, 0, "他说：“好。”", 48},
  };
  for (const Case& c : cases) {
    const GreyImage page = zishi_read_test::RenderRunningIn(c.font, c.face, c.text, c.px);
    if (page.width == 0) {
      std::printf("font %s is not installed; case %s left out\n", c.font, c.text);
      continue;
    }
    BitImage bits;
    BinariseSauvola(page, kSauvolaRadius, kSauvolaK, &bits);
    Components comps;
    FindComponents(bits, &comps);
    std::vector<LayoutBlock> blocks;
    FindLayout(comps, page.width, page.height, 0, 1, &blocks);
    size_t placed = 0, parts = 0;
    for (const Component& comp : comps.comps) parts += comp.pixels > kSpeckPixels ? 1 : 0;
    for (const LayoutBlock& b : blocks) {
      for (const LayoutLine& l : b.lines) placed += l.comps.size();
    }
    EXPECT_EQ(blocks.size(), 1u) << c.text << " " << c.px;
    EXPECT_EQ(placed, parts) << c.text << " " << c.px;
  }
}

// Proportional digits of a blurred grey scan at 24 px touch after the
// threshold; in such print every character reads far from its class, and
// the digits still stand as digits rather than as one rare hanzi (12 was
// read as 捻, 45 as 垢), a broken letter as that letter.
TEST(TrainedReaderTest, TouchingDigitsOfATraditionalScan) {
  ZishiReader* reader = OpenTrained("tc", 1);
  if (reader == nullptr || !Exists(kMingti)) GTEST_SKIP() << "no trained traditional models or no evaluation font";
  struct Case {
    const char* text;
    const char* digits;
    std::vector<uint32_t> seeds;  // of the noise
  };
  const Case cases[] = {
      {"2026年12月24日，我們在台北開會。", "12月24日", {1, 2, 3}},
      {"這本書的價格是450元，比去年貴了", "450元", {1, 2, 3}},
      // The foot of the L broken from its stem joins it as one letter.
      {"他用Linux寫了一個程式，大約有1500行程式碼。", "他用L", {2, 3}},
      // Nor do two digits that each read as a digit make one mark (15 → ”).
      {"他用Linux寫了一個程式，大約有1500行程式碼。", "1500行", {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    for (uint32_t seed : c.seeds) {
      GreyImage scan = zishi_read_test::RenderRunningIn(kMingti, 0, c.text, 24);
      zishi_read_test::ScanLike(seed, &scan);
      const std::string out = zishi_read_test::ReadText(reader, scan);
      EXPECT_NE(out.find(c.digits), std::string::npos) << seed << ": " << out;
    }
  }
  ZishiCloseReader(reader);
}

// Hanzi of a blurred grey scan at 24 px whose strokes the local threshold
// joins or breaks read far from every class (學習 as 學智, 著 as 署, 是 as
// 足, 彈 as 蟀, 和 as a dot, 請 as 謂); thresholded again from the grey
// levels, a little darker or lighter, they read as themselves.
TEST(TrainedReaderTest, HanziOfSoftPrintThresholdedAgain) {
  ZishiReader* reader = OpenTrained("tc", 1);
  if (reader == nullptr || !Exists(kMingti) || !Exists(kKaiti)) GTEST_SKIP() << "no trained traditional models or no evaluation font";
  struct Case {
    const char* font;
    const char* text;
    const char* expect;
    std::vector<uint32_t> seeds;  // of the noise
  };
  const Case cases[] = {
      {kKaiti, "學習要有耐心，不能著急。", "學習要有", {3}},
      {kKaiti, "學習要有耐心，不能著急。", "不能著急", {3}},
      {kKaiti, "這一共是三百元。", "是三百元", {1}},
      {kKaiti, "他會彈鋼琴和吉他。", "他會彈鋼琴和吉他。", {1, 2, 3}},
      {kMingti, "請問車站在哪裡？", "請問車站", {1}},
  };
  for (const Case& c : cases) {
    for (uint32_t seed : c.seeds) {
      GreyImage page = zishi_read_test::RenderRunningIn(c.font, 0, c.text, 24);
      zishi_read_test::ScanLike(seed, &page);
      const std::string out = zishi_read_test::ReadText(reader, page);
      EXPECT_NE(out.find(c.expect), std::string::npos) << seed << ": " << out;
    }
  }
  ZishiCloseReader(reader);
}

// The full stops of a web address in fonts whose full stop has a broad
// advance stand between their letters, far from both, and are no dust.
TEST(TrainedReaderTest, WidelySetPointsOfAWebAddress) {
  ZishiReader* reader = OpenTrained("sc", 0);
  if (reader == nullptr) GTEST_SKIP() << "no trained simplified models";
  struct Case {
    const char* font;
    int face;
    int px;
  };
  for (const Case& c : {Case{kNotoSans, kNotoSansSC, 24}, Case{kZenHei, 0, 32}}) {
    const GreyImage page = zishi_read_test::RenderPageIn(c.font, c.face, {"请访问docs.example.org下载第2版。"}, c.px, false, 0, c.px);
    if (page.width == 0) {
      std::printf("font %s is not installed; left out\n", c.font);
      continue;
    }
    // Letters of such fonts may come out full-width: compared folded.
    const std::string out = zishi_read_test::ReadText(reader, page);
    const std::u32string folded = zishi::text::FoldForComparison(zishi_tools::DecodeUtf8Replacing(out));
    EXPECT_NE(folded.find(U"docs.example.o"), std::u32string::npos) << c.font << " " << c.px << ": " << out;
  }
  ZishiCloseReader(reader);
}

// Glyphs that the thresholds of a blurred scan joined into one run longer
// than a hanzi (C++ at 32 px) are cut at their necks, not at the pitch of a
// hanzi through the middle of a plus sign.
TEST(TrainedReaderTest, TouchingNarrowGlyphsOfAScan) {
  ZishiReader* reader = OpenTrained("sc", 0);
  if (reader == nullptr || zishi_read_test::SimplifiedFont().empty()) {
    GTEST_SKIP() << "no trained simplified models or no evaluation font";
  }
  for (uint32_t seed : {1u, 2u, 3u}) {
    GreyImage scan = zishi_read_test::RenderRunning("我们用Python和C++开发了新的系统。", 32);
    zishi_read_test::ScanLike(seed, &scan);
    const std::string out = zishi_read_test::ReadText(reader, scan);
    EXPECT_NE(out.find("和C++开"), std::string::npos) << seed << ": " << out;
  }
  ZishiCloseReader(reader);
}

// A speck of dust at the foot of a line just before or after its closing
// full stop is no second mark (it read as 。 or ・ beside the 。).
TEST(TrainedReaderTest, SpeckBesideAFullStopIsNoMark) {
  ZishiReader* reader = OpenTrained("sc", 0);
  if (reader == nullptr || zishi_read_test::SimplifiedFont().empty()) {
    GTEST_SKIP() << "no trained simplified models or no evaluation font";
  }
  const std::string text = "去了一家IT公司。";
  for (int px : {32, 48}) {
    const GreyImage clean = zishi_read_test::RenderRunning(text, px);
    // The full stop: the last run of inked columns, and its lowest ink.
    std::vector<int> ink(static_cast<size_t>(clean.width), 0);
    int bottom = 0;
    for (int y = 0; y < clean.height; ++y) {
      for (int x = 0; x < clean.width; ++x) {
        if (clean.At(x, y) >= 128) continue;
        ++ink[static_cast<size_t>(x)];
        bottom = std::max(bottom, y + 1);
      }
    }
    int end = clean.width;
    while (end > 0 && ink[static_cast<size_t>(end - 1)] == 0) --end;
    int start = end;
    while (start > 0 && ink[static_cast<size_t>(start - 1)] > 0) --start;
    ASSERT_GT(start, 0);
    const int side = std::max(3, px / 12);
    for (int x0 : {start - side - px / 16, end + px / 16}) {
      GreyImage page = clean;
      for (int y = bottom - side; y < bottom; ++y) {
        for (int x = x0; x < x0 + side; ++x) page.At(x, y) = 0;
      }
      EXPECT_EQ(zishi_read_test::ReadText(reader, page), text + "\n") << px << (x0 < start ? " before" : " after");
    }
  }
  ZishiCloseReader(reader);
}

// The first flag's calibration moves every class constant by one offset, and
// with it every distance the library reports; the reader's cut of a line
// stays as it was.  Dusty scans of traditional print at 32 px, read with the
// constants as trained and raised by as much as the damaged calibration
// raises them (the reported distances follow by as much).
TEST(TrainedReaderTest, CutStaysWhenTheScoreOffsetMoves) {
  const std::string dir = std::string(ZISHI_TRAINED_MODELS_DIR) + "/tc";
  if (!Exists(dir + "/tcprint.dat") || !Exists(kMingti)) GTEST_SKIP() << "no trained traditional models or no evaluation font";
  zishi::ModelState state = {};
  std::string error;
  ASSERT_EQ(LoadModelFromFolder(CHARSET_TC, dir, &state, &error), RC_OK) << error;
  zishi::Model& model = state.model;
  const int before = DistanceShift(&model, CHARSET_TC);
  auto raise = [&](float by) {
    for (int32_t c = 0; c < model.classes; ++c) {
      if (c < model.diag_classes) {
        uint8_t* k = model.diagonal + static_cast<size_t>(c) * zishi::kDiagonalRecord + zishi::kReducedDim;
        float v;
        std::memcpy(&v, k, sizeof v);
        v += by;
        std::memcpy(k, &v, sizeof v);
      } else {
        model.mqdf_weights[static_cast<size_t>(c - model.diag_classes) * (zishi::kAxisCount + 1) + zishi::kAxisCount] += by;
      }
    }
  };
  const char* texts[] = {"2026年12月24日，我們在台北開會。", "他用Linux寫了一個程式，大約有1500行程式碼。",
                         "這本書的價格是450元，比去年貴了"};
  constexpr int kRaise = 28;
  int compared = 0, lines = 0, differing = 0;
  std::string changes;
  for (const char* text : texts) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
      GreyImage page = zishi_read_test::RenderRunningIn(kMingti, 0, text, 32);
      zishi_read_test::ScanLike(seed, &page);
      for (int s = 0; s < 12; ++s) {
        zishi_read_test::DrawSpeck(static_cast<int>((seed * 7919u + s * 104729u) % page.width),
                                   static_cast<int>((seed * 31u + s * 17u) % page.height), 1 + s % 2, &page);
      }
      ReadSettings settings;
      settings.model = &model;
      settings.kind = CHARSET_TC;
      PageTree trained, raised;
      GreyImage copy = page;
      ASSERT_EQ(ReadGreyPage(settings, &copy, &trained, &error), READ_OK) << error;
      raise(kRaise);
      EXPECT_EQ(DistanceShift(&model, CHARSET_TC), before + kRaise);
      copy = page;
      ASSERT_EQ(ReadGreyPage(settings, &copy, &raised, &error), READ_OK) << error;
      raise(-kRaise);
      std::string ta, tb;
      for (const ZishiChar& c : trained.chars) ta += c.text;
      for (const ZishiChar& c : raised.chars) tb += c.text;
      ++lines;
      if (ta != tb) {
        ++differing;
        changes += ta + " | " + tb + "\n";
        continue;
      }
      for (size_t i = 0; i < trained.chars.size(); ++i) {
        const ZishiChar& a = trained.chars[i];
        const ZishiChar& b = raised.chars[i];
        EXPECT_EQ(b.box.left, a.box.left);
        EXPECT_EQ(b.box.right, a.box.right);
        if (a.count > 0 && a.distances[0] + kRaise < 253) {
          EXPECT_NEAR(b.distances[0], a.distances[0] + kRaise, 1);
          ++compared;
        }
      }
    }
  }
  // A distance of 254 no longer tells how far it is: with the constants
  // raised, the poorest readings saturate sooner, and a few lines of the
  // worst dust are cut otherwise (3 of 24; 15 when the distances are taken
  // as reported).
  EXPECT_LE(differing * 4, lines) << changes;
  EXPECT_GT(compared, 0);
  zishi::ReleaseModel(&state);
}

}  // namespace
}  // namespace zishi_read
