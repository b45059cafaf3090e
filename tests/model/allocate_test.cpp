// Charset profiles, allocation and release of the model tables, and the
// per-recognition tables of a further thread.
#include <gtest/gtest.h>

#include <cstdint>

#include "model/model.h"
#include "platform/heap.h"
#include "support/model_check.h"

namespace {

// Kinds 5 and 10 share the selector and class count of 0 and 1 and add extension classes: kind 5
// has 4390 classes plus 2509, kind 10 has 5549 plus 4172.
TEST(CharsetProfileTest, KindsAndTheirCounts) {
  struct Case {
    int32_t kind, selector, classes, extension, ext_classes;
  } cases[] = {{0, 0, 4390, 0, 0}, {1, 1, 5549, 0, 0}, {5, 0, 4390, 1, 2509}, {10, 1, 5549, 1, 4172}};
  for (const Case& t : cases) {
    zishi::CharsetProfile p{};
    ASSERT_TRUE(zishi::CharsetProfileForKind(t.kind, &p)) << t.kind;
    EXPECT_EQ(p.selector, t.selector);
    EXPECT_EQ(p.classes, t.classes);
    EXPECT_EQ(p.extension, t.extension);
    // The extension count is compared only when the flag is set, so its value for kinds 0 and 1 is
    // left open.
    if (t.extension) {
      EXPECT_EQ(p.extension_classes, t.ext_classes);
    }
  }
  // Refused values fill the gaps between the four accepted kinds and include both ends of the
  // int32_t range.
  for (int32_t kind : {-1, 2, 3, 4, 6, 7, 8, 9, 11, 100, INT32_MIN, INT32_MAX}) {
    zishi::CharsetProfile p{};
    EXPECT_FALSE(zishi::CharsetProfileForKind(kind, &p)) << kind;
  }
}

// Each test must end with as many heap blocks in use as it started with. TearDown releases state_
// itself, so a test may return early or leave its model held.
class AllocateTest : public ::testing::Test {
 protected:
  void SetUp() override { baseline_ = zishi::HeapBlocksInUse(); }
  void TearDown() override {
    // Disarms a failure that a test stopped by a fatal assertion may have left behind.
    zishi::HeapFailAfter(0, false);
    zishi::ReleaseModel(&state_);
    EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_);
  }
  // Sets only the counts that AllocateModel works from. Tables already held stay in place, which
  // AllocateOverHeldModel relies on.
  void Profile(int32_t kind) {
    zishi::CharsetProfile p{};
    ASSERT_TRUE(zishi::CharsetProfileForKind(kind, &p));
    state_.model.classes = p.classes;
    state_.model.reduced_dim = zishi::kReducedDim;
    state_.model.axis_count = zishi::kAxisCount;
    state_.model.extension = p.extension;
    state_.model.extension_classes = p.extension_classes;
    selector_ = p.selector;
  }
  zishi::ModelState state_{};
  int32_t selector_ = 0;
  long baseline_ = 0;
};

TEST_F(AllocateTest, TablesOfEveryKind) {
  const char* kBase =
      "codes projection class_means cluster_rows cluster_offsets cluster_members coarse_ratio "
      "fine_ratio";
  const char* kWork = "reduced proj_scratch candidates";
  for (int32_t kind : {0, 1, 5, 10}) {
    SCOPED_TRACE(kind);
    Profile(kind);
    ASSERT_TRUE(zishi::AllocateModel(&state_, selector_));
    bool ext = kind == 5 || kind == 10;
    EXPECT_EQ(zishi_test::HeldTables(state_),
              std::string(kBase) + (ext ? " ext_codes ext_templates ext_lanes " : " ") + kWork +
                  (ext ? " ext_scratch" : ""));
    // One block per named table: 8 base and 3 work tables make 11, and the three extension tables
    // with their scratch make 15.
    EXPECT_EQ(zishi::HeapBlocksInUse() - baseline_, ext ? 15 : 11);
    EXPECT_EQ(state_.model.cluster_count, 300);
    // The keep counts follow the selector, not the kind, so kind 5 expects 800 and 300 like kind
    // 0, and kind 10 expects 500 and 200 like kind 1.
    EXPECT_EQ(state_.model.coarse_keep, selector_ == 0 ? 800 : 500);
    EXPECT_EQ(state_.model.first_fine_keep, selector_ == 0 ? 300 : 200);
    EXPECT_EQ(state_.model.second_fine_keep, 20);
    // The 300 rows of 20 values follow the row-start table without gaps.
    int16_t** rows = state_.model.cluster_rows;
    // Row pointers and values share one block, so the first row begins right after the 300
    // pointers. Row 299 starts at value 5980 and ends at 5999, the last one written below.
    EXPECT_EQ(reinterpret_cast<void*>(rows[0]), reinterpret_cast<void*>(rows + 300));
    for (int j = 1; j < 300; ++j) ASSERT_EQ(rows[j], rows[0] + 20 * j);
    // The whole of every table can be written.
    for (int j = 0; j < 300 * 20; ++j) rows[0][j] = static_cast<int16_t>(j);
    for (int i = 0; i < state_.model.classes; ++i) state_.work.candidates[i].id = 0;
    zishi::ReleaseModel(&state_);
    EXPECT_EQ(zishi_test::HeldTables(state_), "");
    EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_);
    // Releasing again finds nothing to do.
    zishi::ReleaseModel(&state_);
    EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_);
  }
}

// The upper bound for n equals the block count of a full allocation, so each allocation fails in
// turn. Without sticky only the nth request fails and later ones would succeed, so a failure in
// the middle must still be noticed and everything before it returned.
TEST_F(AllocateTest, EveryAllocationFailure) {
  for (int32_t kind : {0, 10}) {
    Profile(kind);
    for (long n = 1; n <= (kind == 10 ? 15 : 11); ++n) {
      for (bool sticky : {false, true}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << " allocation " << n);
        zishi::HeapFailAfter(n, sticky);
        EXPECT_FALSE(zishi::AllocateModel(&state_, selector_));
        zishi::HeapFailAfter(0, false);
        EXPECT_EQ(zishi_test::HeldTables(state_), "");
        EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_);
      }
    }
  }
}

// Allocating over a held model returns the old tables instead of losing them.
TEST_F(AllocateTest, AllocateOverHeldModel) {
  // Profile(0) clears the extension flag and shrinks the counts while the 15 blocks of kind 10 are
  // still held, so releasing them cannot depend on those fields. Losing all the old blocks would
  // give 26 instead of 11.
  Profile(10);
  ASSERT_TRUE(zishi::AllocateModel(&state_, selector_));
  Profile(0);
  ASSERT_TRUE(zishi::AllocateModel(&state_, selector_));
  EXPECT_EQ(zishi::HeapBlocksInUse() - baseline_, 11);
}

// Extension tables are released by their pointers even when the flag no longer
// says the model has them.
TEST_F(AllocateTest, ExtensionTablesReleasedWhateverTheFlag) {
  Profile(5);
  ASSERT_TRUE(zishi::AllocateModel(&state_, selector_));
  state_.model.extension = 0;
  zishi::ReleaseModel(&state_);
  EXPECT_EQ(zishi_test::HeldTables(state_), "");
}

// The work tables are sized from a model but owned by the caller's RecogWork. Kind 1 has no
// extension, hence three blocks without ext_scratch, and releasing them leaves the model's own
// blocks in place.
TEST_F(AllocateTest, RecogWorkOfAnotherThread) {
  Profile(1);
  ASSERT_TRUE(zishi::AllocateModel(&state_, selector_));
  const long model_blocks = zishi::HeapBlocksInUse();
  zishi::RecogWork work{};
  ASSERT_TRUE(zishi::AllocateRecogWork(&state_.model, &work));
  EXPECT_EQ(zishi::HeapBlocksInUse() - model_blocks, 3);
  for (int i = 0; i < 5549; ++i) work.candidates[i].id = 1;
  zishi::ReleaseRecogWork(&work);
  EXPECT_EQ(work.candidates, nullptr);
  EXPECT_EQ(zishi::HeapBlocksInUse(), model_blocks);
  // A failed call leaves all three pointers null and no block held, so work can be passed in again
  // without a release between rounds.
  for (long n = 1; n <= 3; ++n) {
    zishi::HeapFailAfter(n, false);
    EXPECT_FALSE(zishi::AllocateRecogWork(&state_.model, &work));
    zishi::HeapFailAfter(0, false);
    EXPECT_EQ(work.reduced, nullptr);
    EXPECT_EQ(work.proj_scratch, nullptr);
    EXPECT_EQ(work.candidates, nullptr);
    EXPECT_EQ(zishi::HeapBlocksInUse(), model_blocks);
  }
}

}  // namespace
