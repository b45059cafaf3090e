// The trainer end to end on a reduced setting, and the class lists it reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/recognize.h"
#include "classify/coarse.h"
#include "render/render.h"
#include "common/request.h"
#include "train/common.h"
#include "train/learn.h"
#include "train/samples.h"
#include "train/train.h"
#include "common/splitmix.h"
#include "zishi/zishi.h"

namespace zishi_tools {
namespace {

const std::string kCharsets = std::string(ZISHI_SOURCE_DIR) + "/data/charsets";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Train(const std::string& family, const std::string& out, int threads,
          const std::vector<std::string>& extra = {}) {
  std::string t = std::to_string(threads);
  std::vector<std::string> args = {"train", "--family", family, "--quick", "--quiet",
                                   "--out", out, "--threads", t, "--charsets", kCharsets};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  return RunTrain(static_cast<int>(argv.size()), argv.data());
}

// Trains the reduced models once for all tests of the suite.
class TrainedModels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zishi-train-XXXXXX";
    root_ = mkdtemp(pattern) ? pattern : "";
    ASSERT_FALSE(root_.empty());
    sc_ok_ = Train("sc", root_ + "/sc", 2) == 0;
    tc_ok_ = Train("tc", root_ + "/tc", 3) == 0;
  }
  static void TearDownTestSuite() {
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }
  static std::string root_;
  static bool sc_ok_, tc_ok_;
};
std::string TrainedModels::root_;
bool TrainedModels::sc_ok_ = false;
bool TrainedModels::tc_ok_ = false;

TEST(ClassLists, DerivationScriptReproducesTheCommittedLists) {
  if (std::system("python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  if (access("/usr/share/i18n/charmaps/GB2312.gz", R_OK) != 0) {
    GTEST_SKIP() << "no glibc charmaps (package locales)";
  }
  std::string command = "python3 '" + std::string(ZISHI_SOURCE_DIR) +
                        "/scripts/make_charsets.py' --check --out '" + kCharsets + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(ClassLists, CountsBracketsAndNoOverlapWithTheExtension) {
  // Every code the coarse search can leave out by text direction.
  std::vector<uint16_t> brackets = {0xFF08, 0xFF09, 0xFF1C, 0xFF1E, 0xFF3B,
                                    0xFF3D, 0xFF5B, 0xFF5D, 0x2026};
  for (uint16_t c = 0x3008; c <= 0x301C; ++c) brackets.push_back(c);
  for (uint16_t c = 0xFE35; c <= 0xFE44; ++c) brackets.push_back(c);
  for (int family = 0; family < 2; ++family) {
    ClassSet set;
    std::string error;
    ASSERT_TRUE(LoadClassSet(kCharsets, family, &set, &error)) << error;
    std::set<uint16_t> main(set.codes.begin(), set.codes.end());
    std::set<uint16_t> ext(set.ext_codes.begin(), set.ext_codes.end());
    EXPECT_EQ(main.size(), set.codes.size()) << "repeated class";
    EXPECT_EQ(ext.size(), set.ext_codes.size()) << "repeated extension class";
    for (uint16_t code : set.ext_codes) EXPECT_EQ(main.count(code), 0u) << std::hex << code;
    for (uint16_t code : brackets) EXPECT_EQ(main.count(code), 1u) << std::hex << code;
  }
}

TEST(ClassLists, BothFamiliesHoldTheSymbolsOfRunningTextFirst) {
  // The digits, the Latin letters (but the small ones drawn like their
  // capitals) and the sentence punctuation, all among the symbol classes,
  // and the comma right after the brackets.
  std::vector<uint16_t> wanted = {0xFF0C, 0x3002, 0x3001, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF01,
                                  0x201C, 0x201D, 0xFF05, 0xFF0B, 0xFF0D, 0xFF0F};
  for (uint16_t c = 0xFF10; c <= 0xFF19; ++c) wanted.push_back(c);
  for (uint16_t c = 0xFF21; c <= 0xFF3A; ++c) wanted.push_back(c);
  const std::string capital_shaped = "cosvwxz";
  for (char c = 'a'; c <= 'z'; ++c) {
    if (capital_shaped.find(c) == std::string::npos) wanted.push_back(0xFF41 + (c - 'a'));
  }
  struct Case {
    int family;
    size_t symbols;
  } cases[] = {{kFamilySimplified, 635}, {kFamilyTraditional, 148}};
  for (const Case& c : cases) {
    ClassSet set;
    std::string error;
    ASSERT_TRUE(LoadClassSet(kCharsets, c.family, &set, &error)) << error;
    std::map<uint16_t, size_t> index;
    for (size_t i = 0; i < set.codes.size(); ++i) index[set.codes[i]] = i;
    for (uint16_t code : wanted) {
      auto found = index.find(code);
      ASSERT_NE(found, index.end()) << "family " << c.family << " lacks U+" << std::hex << code;
      EXPECT_LT(found->second, c.symbols) << "U+" << std::hex << code << " after the symbols";
    }
    EXPECT_EQ(index[0xFF0C], 46u) << "family " << c.family;
    for (char small : capital_shaped) {
      EXPECT_EQ(index.count(static_cast<uint16_t>(0xFF41 + (small - 'a'))), 0u) << small;
    }
    // Every training face draws them with ink (a mapped code may still point
    // at an empty glyph).
    for (FaceSpec face : TrainingFaces(c.family)) {
      ASSERT_TRUE(ResolveFace(&face)) << face.path;
      Font font;
      ASSERT_TRUE(LoadFont(face.path, face.face_index, &font)) << face.path;
      for (uint16_t code : wanted) {
        Bitmap1 glyph;
        EXPECT_TRUE(RenderGlyph(font, code, 32, RenderOptions(), &glyph))
            << face.family << " U+" << std::hex << code;
      }
      ReleaseFont(&font);
    }
  }
}

TEST(ClassLists, EveryClassIsRenderedByTwoTrainingDesigns) {
  for (int family = 0; family < 2; ++family) {
    ClassSet set;
    std::string error;
    ASSERT_TRUE(LoadClassSet(kCharsets, family, &set, &error)) << error;
    // One face per design: regular weights, and one face of each collection.
    std::vector<FaceSpec> faces = TrainingFaces(family);
    std::vector<Font> fonts;
    std::set<std::string> designs;
    for (FaceSpec& face : faces) {
      std::string design = face.path;
      if (design.find("Bold") != std::string::npos) continue;
      if (!designs.insert(design).second) continue;
      ASSERT_TRUE(ResolveFace(&face)) << face.path;
      fonts.emplace_back();
      ASSERT_TRUE(LoadFont(face.path, face.face_index, &fonts.back()));
    }
    std::vector<uint16_t> all = set.codes;
    all.insert(all.end(), set.ext_codes.begin(), set.ext_codes.end());
    int thin = 0;
    for (uint16_t code : all) {
      int have = 0;
      for (const Font& font : fonts) have += HasGlyph(font, code) ? 1 : 0;
      if (have < 2) {
        ++thin;
        ADD_FAILURE() << "U+" << std::hex << code << " in " << have << " design(s)";
        if (thin > 10) break;
      }
    }
    for (Font& font : fonts) ReleaseFont(&font);
  }
}

TEST_F(TrainedModels, FilesHaveTheLayoutSizesAndLoadForEveryKind) {
  ASSERT_TRUE(sc_ok_);
  ASSERT_TRUE(tc_ok_);
  struct Case {
    int kind;
    const char* dir;
    const char* tree;
    size_t tree_bytes;
    const char* code;
    size_t code_bytes;
  } cases[] = {{0, "sc", "sctree.dat", 21980, "sccode.uni", (4390 + 2509) * 2},
               {5, "sc", "sctree.dat", 21980, "sccode.uni", (4390 + 2509) * 2},
               {1, "tc", "tctree.dat", 24298, "tccode.uni", (5549 + 4172) * 2},
               {10, "tc", "tctree.dat", 24298, "tccode.uni", (5549 + 4172) * 2}};
  for (const Case& c : cases) {
    std::string dir = root_ + "/" + c.dir;
    EXPECT_EQ(ReadAll(dir + "/" + c.tree).size(), c.tree_bytes);
    EXPECT_EQ(ReadAll(dir + "/" + c.code).size(), c.code_bytes);
    LoadedModel* model = nullptr;
    EXPECT_EQ(LoadWrittenModel(dir, c.kind, &model), RC_OK) << "kind " << c.kind;
    if (model == nullptr) continue;
    EXPECT_EQ(model->model()->fine_method == 5 || model->model()->fine_method == 1, true);
    EXPECT_EQ(model->model()->user_count, 0);
    ReleaseLoadedModel(model);
  }
}

TEST_F(TrainedModels, RecognisesItsOwnTrainingRenderings) {
  ASSERT_TRUE(sc_ok_);
  ASSERT_TRUE(tc_ok_);
  for (int family = 0; family < 2; ++family) {
    ClassSet set;
    std::string error;
    ASSERT_TRUE(LoadClassSet(kCharsets, family, &set, &error)) << error;
    LoadedModel* model = nullptr;
    ASSERT_EQ(LoadWrittenModel(root_ + (family == 0 ? "/sc" : "/tc"), family, &model), RC_OK);
    FaceSpec face = TrainingFaces(family)[0];
    ASSERT_TRUE(ResolveFace(&face));
    Font font;
    ASSERT_TRUE(LoadFont(face.path, face.face_index, &font));
    zishi::RecogWork work;
    std::memset(&work, 0, sizeof(work));
    ASSERT_TRUE(zishi::AllocateRecogWork(model->model(), &work));
    size_t tried = 0, right = 0;
    for (uint16_t code : set.codes) {
      Bitmap1 glyph;
      if (code == 0x2026 || !RenderGlyph(font, code, 48, RenderOptions(), &glyph)) continue;
      std::vector<const uint8_t*> rows = glyph.Rows();
      const RecogRequest request =
          ImageRequest(family, zishi::IsVerticalPresentationForm(code) ? OPTION_VERTICAL_TEXT : 0, rows.data(),
                       glyph.width, glyph.height);
      RecogResult result;
      ASSERT_EQ(zishi::RecognizeCharacter(model->model(), &work, &request, &result, nullptr),
                RC_OK);
      ++tried;
      right += result.codes[0] == code ? 1 : 0;
    }
    zishi::ReleaseRecogWork(&work);
    ReleaseFont(&font);
    ReleaseLoadedModel(model);
    EXPECT_GT(tried, set.codes.size() - 20);
    // Only classes drawn alike in the font (Latin and Greek capitals, dashes)
    // may be mistaken.
    EXPECT_GE(static_cast<double>(right) / tried, 0.98) << right << " of " << tried;
  }
}

// Runs the library's whole coarse search on every sample in every direction
// the learning claims to keep it and returns how many of them it lost.
size_t LostClaims(const zishi::Model* model, const Samples& samples, const RatioLearning& learning) {
  zishi::RecogWork work;
  std::memset(&work, 0, sizeof(work));
  if (!zishi::AllocateRecogWork(model, &work)) return samples.count();
  size_t lost = 0;
  float features[256];
  for (size_t i = 0; i < samples.count(); ++i) {
    for (uint8_t d = 0; d < 2; ++d) {
      if ((learning.kept[i] & (1u << d)) == 0) continue;
      for (int k = 0; k < 256; ++k) features[k] = samples.row(i)[k];
      zishi::ProjectFeatures(model, features, work.reduced);
      work.options = d;
      zishi::CoarseSearch(model, &work);
      bool kept = false;
      for (int32_t e = 0; e < work.final_count; ++e) kept = kept || work.candidates[e].id == samples.labels[i];
      if (!kept && ++lost <= 5) ADD_FAILURE() << "sample " << i << " direction " << int(d) << " lost";
    }
  }
  zishi::ReleaseRecogWork(&work);
  return lost;
}

// The ratio tables are learned on the library's own coarse search: learned
// again from the trained model on the renderings it was trained on, they are
// the tables it was written with; and the library's whole search keeps the
// class of every sample, in every reading direction, that they claim to
// keep, also for the exact tables (no floor, no margin), where any drift
// between the learning's arithmetic and the search's would lose samples.
TEST_F(TrainedModels, RatioTablesKeepOnTheLibrarysSearchWhatTheyClaim) {
  ASSERT_TRUE(sc_ok_);
  ASSERT_TRUE(tc_ok_);
  for (int family = 0; family < 2; ++family) {
    SCOPED_TRACE(family == 0 ? "sc" : "tc");
    ClassSet set;
    std::string error;
    ASSERT_TRUE(LoadClassSet(kCharsets, family, &set, &error)) << error;
    // The renderings of --quick: the first training face, 48 px, three each.
    std::vector<FaceSpec> faces = {TrainingFaces(family)[0]};
    ASSERT_TRUE(ResolveFace(&faces[0]));
    SamplePlan plan;
    plan.sizes = {48};
    plan.variants = 3;
    Samples samples;
    RenderSamples(set.codes, 0, faces, plan, 2, nullptr, &samples);
    LoadedModel* loaded = nullptr;
    ASSERT_EQ(LoadWrittenModel(root_ + (family == 0 ? "/sc" : "/tc"), family, &loaded), RC_OK);
    zishi::Model* model = &loaded->state->model;
    const std::vector<float> coarse(model->coarse_ratio, model->coarse_ratio + model->classes);
    const std::vector<float> fine(model->fine_ratio, model->fine_ratio + model->classes);
    RatioLimits exact;
    exact.floor = 0.0f;
    exact.margin = 1.0f;
    for (const RatioLimits& limits : {RatioLimits(), exact}) {
      SCOPED_TRACE(limits.margin == 1.0f ? "exact" : "as trained");
      RatioLearning learning;
      LearnRatioTables(model, samples, 2, &learning, limits);
      if (limits.margin != 1.0f) {
        EXPECT_TRUE(learning.coarse_ratio == coarse);
        EXPECT_TRUE(learning.fine_ratio == fine);
      }
      size_t claimed = 0;
      for (uint8_t bits : learning.kept) claimed += (bits & 1u) + (bits >> 1);
      EXPECT_EQ(claimed, learning.recall.final);
      // Nearly every rendering is claimed: the check is not an empty one.
      EXPECT_GE(static_cast<double>(claimed), 0.97 * learning.recall.tried) << claimed;
      EXPECT_EQ(LostClaims(model, samples, learning), 0u);
    }
    ReleaseLoadedModel(loaded);
  }
}

TEST_F(TrainedModels, PageEvaluationReadsItsImagesAndRefusesBadOptions) {
  ASSERT_TRUE(sc_ok_);
  ASSERT_TRUE(tc_ok_);
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"eval", "--pages"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    return RunEvalPages(static_cast<int>(argv.size()), argv.data());
  };
  std::string out = root_ + "/pages";
  // The short form: one size, the clean and photo conditions, one line per
  // set-up, no side-by-side engine.  The images are removed afterwards.
  EXPECT_EQ(run({"--models", root_, "--sizes", "24", "--conditions", "clean,photo", "--lines", "1",
                 "--no-tesseract", "--threads", "2", "--out", out, "--sheet", out + "/worst.png"}),
            0);
  std::string left = ReadAll(out + "/sc-0-h-0-24-clean-0.png");
  EXPECT_TRUE(left.empty()) << "the rendered images stay behind";
  struct Bad {
    std::vector<std::string> args;
  } bad[] = {{{"--conditions", "fog"}}, {{"--sizes", "0"}}, {{"--directions", "diagonal"}},
             {{"--family", "jp"}}, {{"--unknown"}}};
  for (const Bad& b : bad) EXPECT_EQ(run(b.args), 2) << b.args[0];
}

TEST_F(TrainedModels, TrainingAgainWithOtherThreadsGivesTheSameBytes) {
  ASSERT_TRUE(sc_ok_);
  std::string again = root_ + "/sc-again";
  ASSERT_EQ(Train("sc", again, 1), 0);
  for (const char* name : {"sccode.uni", "sctree.dat", "scprint.dat", "scserht.dat", "scdist.dat",
                           "scprint2.dat"}) {
    std::string a = ReadAll(root_ + "/sc/" + name);
    std::string b = ReadAll(again + "/" + name);
    EXPECT_FALSE(a.empty()) << name;
    EXPECT_TRUE(a == b) << name << " differs";
  }
}

// The simplified flag's per-class thresholds (bytes 12..15 of each record).
std::vector<float> FlagThresholds(const std::string& dir) {
  std::string bytes = ReadAll(dir + "/scdist.dat");
  std::vector<float> out(bytes.size() / zishi::kDistRatioRecord);
  for (size_t c = 0; c < out.size(); ++c) std::memcpy(&out[c], &bytes[c * zishi::kDistRatioRecord + 12], 4);
  return out;
}

TEST_F(TrainedModels, FlagFloorRaisesEveryThresholdAndNothingElse) {
  ASSERT_TRUE(sc_ok_);
  std::vector<float> before = FlagThresholds(root_ + "/sc");
  ASSERT_FALSE(before.empty());
  // A floor above the one the calibration chose.
  const float floor = std::min(3.9f, *std::min_element(before.begin(), before.end()) + 0.5f);
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", floor);
  std::string floored = root_ + "/sc-floor";
  ASSERT_EQ(Train("sc", floored, 2, {"--flag-floor", text}), 0);
  std::vector<float> after = FlagThresholds(floored);
  ASSERT_EQ(before.size(), after.size());
  EXPECT_LT(*std::min_element(before.begin(), before.end()), floor);
  for (size_t c = 0; c < after.size(); ++c) {
    EXPECT_GE(after[c], floor - 1e-4f) << c;
    EXPECT_GE(after[c], before[c]) << c;
  }
  for (const char* name : {"sctree.dat", "scprint.dat", "scprint2.dat"}) {
    EXPECT_TRUE(ReadAll(root_ + "/sc/" + name) == ReadAll(floored + "/" + name)) << name;
  }
}

// One class, one face, three renderings whose reduced vectors are 10, 20 and
// 60 in every dimension: the template is their mean with the clean one
// (the first) counted as often as asked.
// A sample's weight in the class means and covariances counts as that many
// copies of it: weight 2 is the sample twice, weight 0 leaves it out.
TEST(SampleWeightsTest, WeightCountsAsCopiesInTheMeansAndCovariances) {
  // Two classes of 150 reduced vectors each, wider in the first dimensions
  // (so that the leading eigenvalues stand apart), weighted 1, 2, 0 in turn.
  SplitMix64 draw{7};
  Samples base;
  std::vector<float> reduced, weights;
  for (int i = 0; i < 300; ++i) {
    base.labels.push_back(i / 150);
    weights.push_back(static_cast<float>((i % 3 + 1) % 3));
    for (int d = 0; d < 96; ++d) {
      reduced.push_back(static_cast<float>(std::lround(draw.Uniform(-100, 100) * (d < 24 ? 24 - d : 1))));
    }
  }
  base.features.assign(base.labels.size() * 256, 0);
  // The same samples with each one repeated as often as its weight says.
  Samples copies;
  std::vector<float> copied;
  for (size_t i = 0; i < weights.size(); ++i) {
    for (int k = 0; k < static_cast<int>(weights[i]); ++k) {
      copies.labels.push_back(base.labels[i]);
      copied.insert(copied.end(), reduced.begin() + i * 96, reduced.begin() + (i + 1) * 96);
    }
  }
  copies.features.assign(copies.labels.size() * 256, 0);
  std::vector<int16_t> means = ClassMeans(base, reduced, 2, weights);
  EXPECT_EQ(means, ClassMeans(copies, copied, 2));
  EXPECT_NE(means, ClassMeans(base, reduced, 2)) << "the weights change the means";
  LearnOptions options;
  FineStats weighted, repeated;
  LearnFineStats(base, reduced, means, 2, options, 0.0, &weighted, weights);
  LearnFineStats(copies, copied, means, 2, options, 0.0, &repeated);
  // The axes' weights and the class constants differ only in rounding, and
  // the weights do change them.
  ASSERT_EQ(weighted.weights.size(), repeated.weights.size());
  FineStats unweighted;
  LearnFineStats(base, reduced, means, 2, options, 0.0, &unweighted);
  double moved = 0.0;
  for (size_t i = 0; i < weighted.weights.size(); ++i) {
    EXPECT_NEAR(weighted.weights[i], repeated.weights[i], 1e-4 * (1.0 + std::fabs(repeated.weights[i]))) << i;
    moved = std::max(moved, static_cast<double>(std::fabs(weighted.weights[i] - unweighted.weights[i])));
  }
  EXPECT_GT(moved, 1e-3);
}

TEST(ExtensionTemplatesTest, CleanRenderingCountsAsOftenAsAsked) {
  Samples samples;
  samples.labels = {0, 0, 0};
  samples.features.assign(3 * 256, 0);
  std::vector<float> reduced;
  for (float v : {10.0f, 20.0f, 60.0f}) reduced.insert(reduced.end(), 96, v);
  struct Case {
    double clean_weight;
    int16_t expected;
  };
  for (const Case& c : {Case{1.0, 30}, Case{2.0, 25}, Case{0.0, 40}, Case{6.0, 18}}) {
    ExtensionPlacement placement;
    placement.clean_weight = c.clean_weight;
    std::vector<int16_t> t = ExtensionTemplates(samples, reduced, 1, 1, 3, placement, 1);
    ASSERT_EQ(t.size(), 96u);
    for (int16_t v : t) EXPECT_EQ(v, c.expected) << c.clean_weight;
  }
}

// One class, four faces of one clean rendering each, every reduced value
// of a face the same: faces 0 and 1 are one typeface of design 0 (0 and 20),
// face 2 another typeface of that design (40), face 3 design 1 (100).
TEST(ExtensionTemplatesTest, TypefacesThenDesignsWeighTheSame) {
  Samples samples;
  samples.labels = {0, 0, 0, 0};
  samples.features.assign(4 * 256, 0);
  std::vector<float> reduced;
  for (float v : {0.0f, 20.0f, 40.0f, 100.0f}) reduced.insert(reduced.end(), 96, v);
  struct Case {
    std::vector<int> style, typeface;
    int16_t expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 1}, {0, 0, 1, 2}, 63},  // design 0 = (10 + 40) / 2
      {{0, 0, 0, 1}, {}, 60},            // design 0 = (0 + 20 + 40) / 3
      {{0, 0, 0, 1}, {0, 1, 2, 3}, 60},
      {{}, {}, 40},                      // the mean of all renderings
  };
  for (const Case& c : cases) {
    ExtensionPlacement placement;
    placement.style = c.style;
    placement.typeface = c.typeface;
    std::vector<int16_t> t = ExtensionTemplates(samples, reduced, 1, 4, 1, placement, 1);
    ASSERT_EQ(t.size(), 96u);
    for (int16_t v : t) EXPECT_EQ(v, c.expected) << c.typeface.size();
  }
}

// Two designs at 0 and 100, one main class at -30 (every dimension): with
// the tolerance weighting the template moves toward the design whose print
// lies nearer the main class (squared distances 96 * 30^2 and 96 * 130^2).
TEST(ExtensionTemplatesTest, DesignNearerAMainClassWeighsMore) {
  Samples samples;
  samples.labels = {0, 0};
  samples.features.assign(2 * 256, 0);
  std::vector<float> reduced;
  for (float v : {0.0f, 100.0f}) reduced.insert(reduced.end(), 96, v);
  struct Case {
    double power;
    int16_t expected;
  };
  for (const Case& c : {Case{0.0, 50}, Case{0.5, 19}, Case{1.0, 5}}) {
    ExtensionPlacement placement;
    placement.style = {0, 1};
    placement.main_means.assign(96, -30);
    placement.tolerance_power = c.power;
    std::vector<int16_t> t = ExtensionTemplates(samples, reduced, 1, 2, 1, placement, 1);
    ASSERT_EQ(t.size(), 96u);
    for (int16_t v : t) EXPECT_EQ(v, c.expected) << c.power;
  }
}

TEST(TypefaceTest, RegionCodesAndWeightsShareATypeface) {
  struct Case {
    FaceSpec face;
    const char* typeface;
  };
  const Case cases[] = {
      {{"/f/uming.ttc", "AR PL UMing TW", 2}, "AR PL UMing"},
      {{"/f/NotoSerifCJK-Bold.ttc", "Noto Serif CJK SC", 3}, "Noto Serif CJK"},
      {{"/f/wqy-zenhei.ttc", "WenQuanYi Zen Hei", 0}, "WenQuanYi Zen Hei"},
      {{"/f/odd.ttf", "Odd Sans Hk", 0}, "Odd Sans Hk"},
      {{"/f/plain.ttf", "", 0}, "/f/plain.ttf"},
  };
  for (const Case& c : cases) EXPECT_EQ(TypefaceOf(c.face), c.typeface) << c.face.family;
}

}  // namespace
}  // namespace zishi_tools
