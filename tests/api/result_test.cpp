// Result assembly: translation of the first nine class indices, the result
// record's candidates, end markers, vector and confidence flags.
#include "api/result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "api/recognize.h"
#include "platform/heap.h"
#include "support/model_writer.h"
#include "support/path_recorder.h"
#include "support/temp_dir.h"

namespace zishi {
namespace {

constexpr int kSlots = 16;
constexpr int kClasses = 16;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Entry {
  uint16_t id;
  float dist;
};

// A loaded model of kClasses classes (code of class i: 0x4E00 + i) with a
// per-request candidate array and vector, and a result record pre-filled with
// a pattern so that unwritten bytes show.
class ResultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = Model{};
    model_.classes = kClasses;
    model_.reduced_dim = kReducedDim;
    codes_.resize(kClasses);
    for (int i = 0; i < kClasses; ++i) codes_[i] = static_cast<uint16_t>(0x4E00 + i);
    model_.codes = codes_.data();
    // Every byte of the ratio records but the thresholds is 0xEE.
    ratio_table_.assign(static_cast<size_t>(kClasses) * kDistRatioRecord, 0xEE);
    for (int i = 0; i < kClasses; ++i) SetThreshold(static_cast<uint16_t>(i), 1000.0f);
    model_.dist_ratio = ratio_table_.data();

    work_ = RecogWork{};
    reduced_.assign(kReducedDim, 0.0f);
    work_.reduced = reduced_.data();
    // Stale entries past the end of any list: small scores that would change
    // the flags if they were read.
    candidates_.assign(kSlots, Candidate{3, 1.0f, 0.5f});
    work_.candidates = candidates_.data();

    std::memset(&result_, 0xA5, sizeof result_);
  }

  void SetThreshold(uint16_t cls, float threshold) {
    std::memcpy(&ratio_table_[static_cast<size_t>(cls) * kDistRatioRecord + 12], &threshold,
                sizeof threshold);
  }

  void SetList(const std::vector<Entry>& entries) {
    for (size_t p = 0; p < entries.size(); ++p) {
      candidates_[p].id = entries[p].id;
      candidates_[p].aux = 100.0f + static_cast<float>(p);
      candidates_[p].dist = entries[p].dist;
    }
    candidates_[entries.size()].id = kEndMarker;
  }

  // Distances d_0, d_1, ... for classes 0, 1, ...
  void SetDistances(const std::vector<float>& dists) {
    std::vector<Entry> entries;
    for (size_t p = 0; p < dists.size(); ++p) entries.push_back({static_cast<uint16_t>(p), dists[p]});
    SetList(entries);
  }

  void Fill(int32_t kind, uint16_t top_class = 0) {
    FillRecogResult(&model_, &work_, kind, top_class, &result_);
  }

  Model model_;
  RecogWork work_;
  std::vector<uint16_t> codes_;
  std::vector<uint8_t> ratio_table_;
  std::vector<float> reduced_;
  std::vector<Candidate> candidates_;
  RecogResult result_;
};

TEST_F(ResultTest, TranslateNotesTopClassAndTranslatesNinePositions) {
  std::vector<Entry> entries;
  for (int p = 0; p < 11; ++p) entries.push_back({static_cast<uint16_t>(10 - p), 1.0f});
  SetList(entries);
  EXPECT_EQ(TranslateCandidateCodes(&model_, &work_), 10);
  for (int p = 0; p < 9; ++p) EXPECT_EQ(candidates_[p].id, 0x4E00 + 10 - p) << p;
  // Positions 9 and later keep their class indices.
  EXPECT_EQ(candidates_[9].id, 1);
  EXPECT_EQ(candidates_[10].id, 0);
  EXPECT_EQ(candidates_[11].id, kEndMarker);
}

TEST_F(ResultTest, TranslateStopsAtEndMarker) {
  SetList({{5, 1.0f}, {6, 2.0f}});
  EXPECT_EQ(TranslateCandidateCodes(&model_, &work_), 5);
  EXPECT_EQ(candidates_[0].id, 0x4E05);
  EXPECT_EQ(candidates_[1].id, 0x4E06);
  EXPECT_EQ(candidates_[2].id, kEndMarker);
  EXPECT_EQ(candidates_[3].id, 3);  // stale slot not touched

  SetList({});
  EXPECT_EQ(TranslateCandidateCodes(&model_, &work_), kEndMarker);
  EXPECT_EQ(candidates_[0].id, kEndMarker);
}

TEST_F(ResultTest, TenEntriesReportNine) {
  std::vector<Entry> entries;
  for (int p = 0; p < 12; ++p) entries.push_back({static_cast<uint16_t>(0x5000 + p), 10.0f + p});
  SetList(entries);
  Fill(CHARSET_SC);
  for (int p = 0; p < 9; ++p) {
    EXPECT_EQ(result_.codes[p], 0x5000 + p) << p;
    EXPECT_EQ(result_.distances[p], 10 + p) << p;
  }
  EXPECT_EQ(result_.codes[9], 0xFFFF);
  EXPECT_EQ(result_.distances[9], 0x7FFF);
  EXPECT_EQ(result_.reserved, 0xA5A5);
}

TEST_F(ResultTest, ThreeEntriesLeaveLaterPositionsUntouched) {
  SetList({{0x6000, 1.0f}, {0x6001, 2.0f}, {0x6002, 3.0f}});
  Fill(CHARSET_TC);
  EXPECT_EQ(result_.codes[2], 0x6002);
  EXPECT_EQ(result_.codes[3], 0xFFFF);
  EXPECT_EQ(result_.distances[3], 0x7FFF);
  for (int p = 4; p < 10; ++p) {
    EXPECT_EQ(result_.codes[p], 0xA5A5) << p;
    EXPECT_EQ(static_cast<uint16_t>(result_.distances[p]), 0xA5A5) << p;
  }
  EXPECT_EQ(result_.reserved, 0xA5A5);
}

TEST_F(ResultTest, EmptyListWritesMarkersAndClearsFlags) {
  model_.dist_ratio_present = 1;
  for (int32_t kind : {0, 1, 5, 10}) {
    std::memset(&result_, 0xA5, sizeof result_);
    SetList({});
    Fill(kind, kEndMarker);
    EXPECT_EQ(result_.codes[0], 0xFFFF);
    EXPECT_EQ(result_.distances[0], 0x7FFF);
    EXPECT_EQ(result_.codes[1], 0xA5A5);
    EXPECT_EQ(result_.confidence1, 0) << kind;
    EXPECT_EQ(result_.confidence2, 0) << kind;
  }
}

TEST_F(ResultTest, ReportedDistanceConversion) {
  struct Case {
    float dist;
    int16_t reported;
  };
  const Case cases[] = {
      {254.0f, 254},
      {std::nextafter(254.0f, kInf), 254},
      {std::nextafter(254.0f, 0.0f), 253},
      {5.7f, 5},
      {0.99f, 0},
      {-0.5f, 0},
      {-3.7f, -3},
      {1e30f, 254},
      {kInf, 254},
      {kNaN, 254},
      {-kInf, 0},
      {-3e9f, 0},
      {-2147483648.0f, 0},   // -2^31: in range, low 16 bits are 0
      {-70000.5f, -4464},    // -70000 kept in 16 bits
  };
  for (const Case& c : cases) {
    SetList({{0x4E00, c.dist}});
    Fill(CHARSET_SC);
    EXPECT_EQ(result_.distances[0], c.reported) << c.dist;
    EXPECT_EQ(result_.distances[1], 0x7FFF);
  }
}

TEST_F(ResultTest, VectorTruncatedTo16Bits) {
  struct Case {
    float value;
    int16_t reported;
  };
  const Case cases[] = {
      {-3.7f, -3},       {12.9f, 12},       {-0.9f, 0},      {0.0f, 0},
      {32767.9f, 32767}, {40000.0f, -25536}, {-32769.0f, 32767},
      {2147483520.0f, -128},  // largest float below 2^31: 0x7FFFFF80
      {2147483648.0f, 0},     {-2147483648.0f, 0},          {-3e9f, 0},
      {kInf, 0},         {-kInf, 0},        {kNaN, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) reduced_[i] = cases[i].value;
  SetList({{0x4E00, 1.0f}});
  Fill(CHARSET_SC);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(result_.vector[i], cases[i].reported) << cases[i].value;
  }
  for (int i = static_cast<int>(sizeof cases / sizeof cases[0]); i < kReducedDim; ++i) {
    EXPECT_EQ(result_.vector[i], 0) << i;
  }
}

// One list of distances through the confidence tests of one request kind.
struct FlagCase {
  const char* what;
  int32_t kind;
  bool ratio_table;
  std::vector<float> dists;
  float threshold;  // of the top class, when the table is in use
  int32_t confidence1;
  int32_t confidence2;
};

TEST_F(ResultTest, ConfidenceFlags) {
  const float n = 200.0f;  // a distance that never decides a test
  const FlagCase cases[] = {
      // Without the ratio table, kinds 0 and 5: d3 / d0 > 1.4, d1 / d0 > 1.2.
      {"quotient 1.4 is not above the limit", 0, false, {10, 12, 13, 14, n}, 0, 0, 0},
      {"d3 14.5, d1 12.5", 0, false, {10, 12.5f, 13, 14.5f, n}, 0, 1, 1},
      {"kind 5 alike", 5, false, {10, 12.5f, 13, 14.5f, n}, 0, 1, 1},
      {"kind 0 reads d3, not d4", 0, false, {10, 11, 11, 12, n}, 0, 0, 0},
      {"d0 0 uses the floor 1.0", 0, false, {0, 1.3f, 1.3f, 1.5f, n}, 0, 1, 1},
      {"d0 0, below both limits", 0, false, {0, 1.1f, 1.1f, 1.3f, n}, 0, 0, 0},
      {"negative d0 uses the floor", 0, false, {-2, 1.25f, 1.25f, 1.45f, n}, 0, 1, 1},
      // Kinds 1 and 10: d4 / d0 > 1.7.
      {"kind 1 reads d4", 1, false, {10, 11, 11, 100, 17}, 0, 0, 0},
      {"kind 1, d4 17.5", 1, false, {10, 12, 12, 12, 17.5f}, 0, 1, 0},
      {"kind 10 alike", 10, false, {10, 12.5f, 12.5f, 12.5f, 17.5f}, 0, 1, 1},
      {"kind 1 floor", 1, false, {-1, 1.0f, 1.0f, 1.0f, 1.8f}, 0, 1, 0},
      // Kinds 0 and 5 with the table: d3 / d0 against the top class's threshold,
      // no floor; the second flag as without the table.
      {"table threshold passed", 0, true, {10, 12, 12, 20, n}, 1.9f, 1, 0},
      {"table threshold not passed", 5, true, {10, 12.5f, 12, 19, n}, 1.9f, 0, 1},
      {"table, quotient equal to threshold", 0, true, {10, 12, 12, 14, n}, 1.4f, 0, 0},
      {"table, d0 0: infinite quotient", 0, true, {0, 1.3f, 1.3f, 1, n}, 1000, 1, 1},
      {"table, d0 and d3 0: NaN quotient", 0, true, {0, 0, 0, 0, n}, 0, 0, 0},
      {"table, negative d0: no floor", 0, true, {-1, 1, 1, 1, n}, 0, 0, 0},
      {"kind 1 on a model with the table", 1, true, {10, 12, 12, 100, 17.5f}, 1000, 1, 0},
      {"kind 10 on a model with the table", 10, true, {10, 12, 12, 100, 16}, 0.1f, 0, 0},
      // Short lists: a missing competitor counts as infinitely far.
      {"one entry, kind 0", 0, false, {10}, 0, 1, 1},
      {"one entry, kind 1", 1, false, {10}, 0, 1, 1},
      {"one entry, table", 0, true, {10}, 1000, 1, 1},
      {"three entries, kind 0", 0, false, {10, 11, 11}, 0, 1, 0},
      {"four entries, kind 1", 1, false, {10, 11, 11, 11}, 0, 1, 0},
      {"four entries, kind 0", 0, false, {10, 11, 11, 13}, 0, 0, 0},
      {"one infinite entry", 0, false, {kInf}, 0, 0, 0},
      {"NaN d0", 1, false, {kNaN, 20, 20, 20, 20}, 0, 1, 1},
  };
  for (const FlagCase& c : cases) {
    SetUp();
    model_.dist_ratio_present = c.ratio_table ? 1 : 0;
    SetThreshold(0, c.threshold);
    SetDistances(c.dists);
    Fill(c.kind, 0);
    EXPECT_EQ(result_.confidence1, c.confidence1) << c.what;
    EXPECT_EQ(result_.confidence2, c.confidence2) << c.what;
  }
}

TEST_F(ResultTest, ThresholdIsTheTopModelClass) {
  // A user character now stands first; the threshold is still class 7's.
  model_.dist_ratio_present = 1;
  SetThreshold(7, 1.5f);
  SetThreshold(0, 100.0f);
  SetList({{0x9999, 10}, {0x4E07, 12}, {0x4E01, 13}, {0x4E02, 16}, {0x4E03, 17}});
  Fill(CHARSET_SC, 7);
  EXPECT_EQ(result_.confidence1, 1);
  SetThreshold(7, 1.7f);
  Fill(CHARSET_SC, 7);
  EXPECT_EQ(result_.confidence1, 0);
}

// Each fixed confidence limit at its exact value and one step above it: with
// d0 = 1 (or d0 <= 0, which divides by the floor 1) the quotient is the
// distance itself, so the pair pins the limit to the bit.
TEST_F(ResultTest, ConfidenceLimitsAtTheirBoundaries) {
  struct Limit {
    const char* what;
    int32_t kind;
    float d0;
    int position;  // the distance compared with d0 (1: the second flag)
    float limit;
  };
  const Limit limits[] = {
      {"kind 0, d3 over 1.4", CHARSET_SC, 1.0f, 3, 1.4f},
      {"kind 5, d3 over 1.4", CHARSET_SC_EXT, 1.0f, 3, 1.4f},
      {"kind 0, floor for d0 = 0", CHARSET_SC, 0.0f, 3, 1.4f},
      {"kind 1, d4 over 1.7", CHARSET_TC, 1.0f, 4, 1.7f},
      {"kind 10, d4 over 1.7", CHARSET_TC_HK, 1.0f, 4, 1.7f},
      {"kind 10, floor for d0 < 0", CHARSET_TC_HK, -3.0f, 4, 1.7f},
      {"kind 0, second flag d1 over 1.2", CHARSET_SC, 1.0f, 1, 1.2f},
      {"kind 1, second flag d1 over 1.2", CHARSET_TC, 1.0f, 1, 1.2f},
  };
  for (const Limit& l : limits) {
    for (bool above : {false, true}) {
      // Every other distance equals d0's divisor, below every limit.
      std::vector<float> dists(5, 1.0f);
      dists[0] = l.d0;
      dists[l.position] = above ? std::nextafter(l.limit, kInf) : l.limit;
      SetUp();
      SetDistances(dists);
      Fill(l.kind, 0);
      const int32_t flag = l.position == 1 ? result_.confidence2 : result_.confidence1;
      const int32_t other = l.position == 1 ? result_.confidence1 : result_.confidence2;
      EXPECT_EQ(flag, above ? 1 : 0) << l.what << (above ? ", one step above" : ", at the limit");
      EXPECT_EQ(other, 0) << l.what;
    }
  }
}

TEST_F(ResultTest, TranslateThenFillReportsCodes) {
  SetList({{4, 3.5f}, {2, 7.25f}, {9, 300.0f}});
  uint16_t top = TranslateCandidateCodes(&model_, &work_);
  Fill(CHARSET_TC, top);
  EXPECT_EQ(top, 4);
  EXPECT_EQ(result_.codes[0], 0x4E04);
  EXPECT_EQ(result_.codes[1], 0x4E02);
  EXPECT_EQ(result_.codes[2], 0x4E09);
  EXPECT_EQ(result_.distances[0], 3);
  EXPECT_EQ(result_.distances[1], 7);
  EXPECT_EQ(result_.distances[2], 254);
}

// The whole sequence over a loaded kind-5 model whose user character and
// extension class 0 both lie exactly at the glyph: what each work list's
// failure leaves in the result record.
class SequenceTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kUserCode = 0xE000;
  static constexpr uint16_t kExtCode = 0x3400;

  void SetUp() override {
    HeapFailAfter(0, false);
    pixels_.assign(32 * 4, 0);
    for (int y = 0; y < 32; ++y) rows_.push_back(&pixels_[y * 4]);
    for (int i = 4; i < 28; ++i) {
      Ink(i, 6);
      Ink(i, 16);
      Ink(16, i);
      Ink(i, i);
    }
    request_ = RecogRequest{};
    request_.kind = CHARSET_SC_EXT;
    request_.rows = rows_.data();
    request_.bottom = 32;
    request_.right = 32;
    request_.extent1 = 31;
    request_.extent2 = 31;

    // The glyph's reduced vector under the model's projection, from a first
    // run without user characters.
    spec_ = zishi_test::MakeRandomModel(CHARSET_SC_EXT, 2, 77);
    for (auto& v : spec_.class_means) v = static_cast<int16_t>(v / 20);
    ASSERT_TRUE(zishi_test::WriteModelFiles(spec_, dir_.path()));
    ASSERT_EQ(Load(CHARSET_SC_EXT), RC_OK);
    RecogResult first = Patterned();
    ASSERT_EQ(Recognize(&first), RC_OK);
    ReleaseModel(state_.get());
    std::vector<int16_t> glyph(first.vector, first.vector + kReducedDim);
    zishi_test::SetUsers(&spec_, {kUserCode}, glyph);
    zishi_test::SetExtTemplate(&spec_, 0, kExtCode, glyph);
    ASSERT_TRUE(zishi_test::WriteModelFiles(spec_, dir_.path()));
  }

  void TearDown() override {
    HeapFailAfter(0, false);
    ReleaseModel(state_.get());
  }

  void Ink(int x, int y) { pixels_[y * 4 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }

  int32_t Load(int32_t kind) {
    zishi_test::ResetPathRecorder(dir_.path());
    return LoadModel(state_.get(), kind, zishi_test::RecordingPathService);
  }

  int32_t Recognize(RecogResult* result) {
    return RecognizeCharacter(&state_->model, &state_->work, &request_, result, nullptr);
  }

  static RecogResult Patterned() {
    RecogResult r;
    std::memset(&r, 0x5C, sizeof r);
    return r;
  }

  static bool HasCode(const RecogResult& r, uint16_t code) {
    for (int k = 0; k < 10 && r.codes[k] != 0xFFFF; ++k) {
      if (r.codes[k] == code) return true;
    }
    return false;
  }

  zishi_test::TempDir dir_{"zishi-sequence"};
  zishi_test::ModelSpec spec_;
  std::unique_ptr<ModelState> state_ = std::make_unique<ModelState>();
  std::vector<uint8_t> pixels_;
  std::vector<const uint8_t*> rows_;
  RecogRequest request_;
};

TEST_F(SequenceTest, WorkListFailuresLeaveTheResultAsDocumented) {
  // The same files loaded for kind 0: the result record as it stands before
  // the extension merge.
  ASSERT_EQ(Load(CHARSET_SC), RC_OK);
  RecogResult main_only = Patterned();
  ASSERT_EQ(Recognize(&main_only), RC_OK);
  EXPECT_EQ(main_only.codes[0], kUserCode);
  ReleaseModel(state_.get());

  ASSERT_EQ(Load(CHARSET_SC_EXT), RC_OK);
  const long blocks = HeapBlocksInUse();
  RecogResult full = Patterned();
  ASSERT_EQ(Recognize(&full), RC_OK);
  EXPECT_EQ(full.codes[0], kUserCode);
  EXPECT_TRUE(HasCode(full, kExtCode));
  EXPECT_EQ(HeapBlocksInUse(), blocks);

  // Allocation 1 is the work bitmap, 2 the user work list; 3 the extension
  // work list of work tables without room for it.
  HeapRelease(state_->work.ext_scratch);
  state_->work.ext_scratch = nullptr;
  const long roomless = HeapBlocksInUse();
  for (long failing : {1L, 2L}) {
    HeapFailAfter(failing, false);
    RecogResult result = Patterned();
    RecogResult pattern = Patterned();
    EXPECT_EQ(Recognize(&result), RC_NO_MEMORY) << failing;
    EXPECT_EQ(std::memcmp(&result, &pattern, sizeof result), 0) << "not written, " << failing;
    EXPECT_EQ(HeapBlocksInUse(), roomless);
  }
  HeapFailAfter(3, false);
  RecogResult no_ext = Patterned();
  EXPECT_EQ(Recognize(&no_ext), RC_NO_MEMORY);
  EXPECT_EQ(std::memcmp(&no_ext, &main_only, sizeof no_ext), 0)
      << "the main result and flags, as without the extension classes";
  EXPECT_EQ(HeapBlocksInUse(), roomless);

  // And the next recognition is whole again.
  RecogResult again = Patterned();
  EXPECT_EQ(Recognize(&again), RC_OK);
  EXPECT_EQ(std::memcmp(&again, &full, sizeof again), 0);
}

}  // namespace
}  // namespace zishi
