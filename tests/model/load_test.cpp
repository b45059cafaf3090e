// Loading model file sets: every file, block, refusal and result code, the
// order in which files are asked for, and the tables a load leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/bitmask.h"
#include "model/model.h"
#include "platform/heap.h"
#include "support/model_check.h"
#include "support/model_writer.h"
#include "support/path_recorder.h"
#include "support/temp_dir.h"
#include "zishi/zishi.h"

namespace {

using zishi_test::ModelSpec;

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zishi::BuildBitMasks();
    baseline_blocks_ = zishi::HeapBlocksInUse();
    baseline_files_ = zishi_test::OpenFileCount();
  }
  void TearDown() override {
    zishi::HeapFailAfter(0, false);
    zishi::ReleaseModel(&state_);
    EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_blocks_);
  }

  void Write(const ModelSpec& spec,
             const zishi_test::WriteOptions& options = zishi_test::WriteOptions()) {
    ASSERT_TRUE(zishi_test::WriteModelFiles(spec, dir_.path(), options));
  }

  int32_t Load(int32_t kind) {
    zishi_test::ResetPathRecorder(dir_.path());
    int32_t rc = zishi::LoadModel(&state_, kind, zishi_test::RecordingPathService);
    EXPECT_EQ(zishi_test::OpenFileCount(), baseline_files_) << "a model file stayed open";
    if (rc != RC_OK) {
      EXPECT_EQ(zishi_test::HeldTables(state_), "") << "failed load holds tables";
    }
    return rc;
  }

  std::vector<std::string> Names(int32_t kind, std::vector<zishi_test::ModelFileKind> files) {
    std::vector<std::string> names;
    for (auto f : files) names.push_back(zishi_test::ModelFileName(kind, f));
    return names;
  }

  zishi_test::TempDir dir_;
  zishi::ModelState state_{};
  long baseline_blocks_ = 0;
  int baseline_files_ = 0;
};

TEST_F(LoadTest, CompleteModelLoadsForEveryKind) {
  for (int32_t kind : {0, 1, 5, 10}) {
    SCOPED_TRACE(kind);
    ModelSpec spec = zishi_test::MakeRandomModel(kind, 2, 11);
    Write(spec);
    ASSERT_EQ(Load(kind), RC_OK);
    const zishi::Model& m = state_.model;
    EXPECT_EQ(m.classes, spec.classes);
    EXPECT_EQ(m.fine_method, 2);
    EXPECT_EQ(0, std::memcmp(m.codes, spec.codes.data(), spec.codes.size() * 2));
    EXPECT_EQ(0, std::memcmp(m.class_means, spec.class_means.data(), spec.class_means.size() * 2));
    zishi::ReleaseModel(&state_);
  }
}

}  // namespace
