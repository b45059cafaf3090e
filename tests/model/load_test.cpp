// Loading model file sets: every file, block, refusal and result code, the
// order in which files are asked for, and the tables a load leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/files.h"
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
    int32_t rc = zishi::LoadModelReporting(&state_, kind, zishi_test::RecordingPathService, &report_);
    EXPECT_EQ(zishi_test::OpenFileCount(), baseline_files_) << "a model file stayed open";
    if (rc == RC_OK) {
      EXPECT_EQ(report_.file, zishi::kModelFileCount);
      EXPECT_EQ(report_.block, zishi::kNoBlock);
    }
    if (rc != RC_OK && rc != RC_BAD_ARG) {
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
  zishi::LoadReport report_{};
  long baseline_blocks_ = 0;
  int baseline_files_ = 0;
};

using zishi_test::kCodeFile;
using zishi_test::kDistFile;
using zishi_test::kExtFile;
using zishi_test::kPrintFile;
using zishi_test::kRatioFile;
using zishi_test::kTreeFile;
using zishi_test::kUserFile;

constexpr int32_t kKinds[] = {0, 1, 5, 10};

// Every table of the spec's files arrives unchanged in the loaded model.
void ExpectTablesMatch(const zishi::Model& m, const ModelSpec& spec) {
  auto same = [](const void* table, const auto& values) {
    if (values.empty()) return table == nullptr;
    return table != nullptr &&
           std::memcmp(table, values.data(), values.size() * sizeof(values[0])) == 0;
  };
  EXPECT_TRUE(same(m.codes, spec.codes));
  EXPECT_TRUE(same(m.cluster_rows[0], spec.cluster_centres));
  EXPECT_TRUE(same(m.cluster_members, spec.cluster_members));
  EXPECT_TRUE(same(m.cluster_offsets, spec.cluster_offsets));
  EXPECT_TRUE(same(m.projection, spec.projection));
  EXPECT_TRUE(same(m.class_means, spec.class_means));
  EXPECT_TRUE(same(m.mqdf_axes, spec.mqdf_axes));
  EXPECT_TRUE(same(m.mqdf_weights, spec.mqdf_weights));
  EXPECT_TRUE(same(m.diagonal, spec.diagonal));
  EXPECT_TRUE(same(m.coarse_ratio, spec.coarse_ratio));
  EXPECT_TRUE(same(m.fine_ratio, spec.fine_ratio));
  if (spec.ext_classes > 0) {
    EXPECT_TRUE(same(m.ext_codes, spec.ext_codes));
    EXPECT_TRUE(same(m.ext_templates, spec.ext_templates));
  } else {
    EXPECT_EQ(m.ext_codes, nullptr);
    EXPECT_EQ(m.ext_templates, nullptr);
  }
  if (spec.has_dist) {
    EXPECT_TRUE(same(m.dist_ratio, spec.dist_ratio));
  } else {
    EXPECT_EQ(m.dist_ratio, nullptr);
  }
  EXPECT_TRUE(same(m.user_templates, spec.has_user ? spec.user_templates : std::vector<int16_t>()));
}

// Every fine method of every kind loads with its tables, and nothing else.
TEST_F(LoadTest, EveryKindAndFineMethodLoadsItsTables) {
  for (int32_t kind : kKinds) {
    for (int32_t method = 0; method <= 5; ++method) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " method " << method);
      ModelSpec spec = zishi_test::MakeRandomModel(kind, method, 100 + kind * 8 + method);
      spec.has_dist = true;
      spec.dist_ratio.assign(static_cast<size_t>(spec.classes) * 20, 0x5A);
      zishi_test::SetRandomUsers(&spec, 3 + method, 9);
      Write(spec);
      ASSERT_EQ(Load(kind), RC_OK);
      const zishi::Model& m = state_.model;
      EXPECT_EQ(m.classes, zishi_test::ClassCountForKind(kind));
      EXPECT_EQ(m.extension, kind == 5 || kind == 10);
      if (m.extension) {
        EXPECT_EQ(m.extension_classes, zishi_test::ExtClassCountForKind(kind));
      }
      EXPECT_EQ(m.fine_method, method);
      EXPECT_EQ(m.diag_classes, spec.diag_count);
      EXPECT_EQ(m.mqdf_classes, spec.mqdf_count);
      if (method >= 2) {
        uint32_t want, got;
        std::memcpy(&want, &spec.mqdf_scale, 4);
        std::memcpy(&got, &m.mqdf_scale, 4);
        EXPECT_EQ(got, want);
      }
      EXPECT_EQ(m.dist_ratio_present, 1);
      EXPECT_EQ(m.user_count, 3 + method);
      EXPECT_EQ(m.coarse_keep, zishi_test::CoarseKeepForKind(kind));
      EXPECT_EQ(m.first_fine_keep, zishi_test::SelectorForKind(kind) == 0 ? 300 : 200);
      EXPECT_EQ(m.second_fine_keep, 20);
      EXPECT_EQ(m.cluster_count, 300);
      ExpectTablesMatch(m, spec);
      zishi::ReleaseModel(&state_);
      EXPECT_EQ(zishi_test::HeldTables(state_), "");
      EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_blocks_);
    }
  }
}

// The print file's header counts choose the fine method or refuse the file.
TEST_F(LoadTest, FineMethodFromHeaderCounts) {
  const int32_t c = 4390;
  struct Case {
    int32_t d, q, method;  // method -1: refused
  } cases[] = {
      {0, 0, 0},          {c, 0, 1},           {100, c - 100, 2},  {c - 2000, 2000, 2},
      {c - 1999, 1999, 4}, {c - 1500, 1500, 4}, {c - 1000, 1000, 4}, {c - 999, 999, 3},
      {c - 1, 1, 3},      {0, c, 5},           {c, 1, -1},         {10, 10, -1},
      {c + 1, 0, -1},     {-1, c + 1, -1},     {0, 5, -1},         {0, c + 1, -1},
      {c - 1, 2, -1},     {1, 2147483647, -1}, {c, -1, -1},        {0, -c, -1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << "D " << t.d << " Q " << t.q);
    EXPECT_EQ(zishi_test::FineMethodForCounts(c, t.d, t.q), t.method);
    ModelSpec spec = zishi_test::MakeModelSpec(0, 0);
    zishi_test::SetFineCounts(&spec, t.d, t.q, 0);
    Write(spec);
    int32_t rc = Load(0);
    if (t.method < 0) {
      EXPECT_EQ(rc, RC_BAD_FILE);
      // The load ends at the print file, at its counts.
      EXPECT_EQ(zishi_test::AskedNames(), Names(0, {kCodeFile, kTreeFile, kPrintFile}));
      EXPECT_EQ(report_.block, zishi::kPrintCountBlock);
      EXPECT_EQ(zishi::PrintFileBytes(c, t.d, t.q), -1);
    } else {
      ASSERT_EQ(rc, RC_OK);
      EXPECT_EQ(state_.model.fine_method, t.method);
      // The layout's size is the size of the file the loader took.
      EXPECT_EQ(zishi::PrintFileBytes(c, t.d, t.q),
                static_cast<int64_t>(zishi_test::ModelFileBytes(spec, kPrintFile).size()));
    }
    zishi::ReleaseModel(&state_);
  }
}

// Method 0 needs only the header, the projection and the class means; no scale.
TEST_F(LoadTest, EuclideanPrintFileEndsAfterClassMeans) {
  for (int32_t kind : {0, 1}) {
    ModelSpec spec = zishi_test::MakeModelSpec(kind, 0);
    Write(spec);
    EXPECT_EQ(zishi_test::FileSize(dir_.File(zishi_test::ModelFileName(kind, kPrintFile))),
              8 + 98304 + spec.classes * 192);
    EXPECT_EQ(Load(kind), RC_OK);
    EXPECT_EQ(state_.model.diagonal, nullptr);
    EXPECT_EQ(state_.model.mqdf_axes, nullptr);
    EXPECT_EQ(state_.model.mqdf_weights, nullptr);
    zishi::ReleaseModel(&state_);
  }
  // Method 1: classes x 100 bytes of diagonal table right after the means.
  ModelSpec spec = zishi_test::MakeModelSpec(0, 1);
  Write(spec);
  EXPECT_EQ(zishi_test::FileSize(dir_.File("scprint.dat")), 8 + 98304 + 4390 * 192 + 4390 * 100);
  EXPECT_EQ(Load(0), RC_OK);
}

// Files are asked for in the loader's order, each family by its own names,
// the extension print file only for the extension kinds.
TEST_F(LoadTest, FilesAskedInOrder) {
  for (int32_t kind : kKinds) {
    SCOPED_TRACE(kind);
    ModelSpec spec = zishi_test::MakeModelSpec(kind, 1);
    spec.has_dist = true;
    spec.dist_ratio.assign(static_cast<size_t>(spec.classes) * 20, 0);
    zishi_test::SetRandomUsers(&spec, 1, 1);
    Write(spec);
    ASSERT_EQ(Load(kind), RC_OK);
    std::vector<std::string> want =
        kind == 5 || kind == 10
            ? Names(kind, {kCodeFile, kTreeFile, kPrintFile, kRatioFile, kDistFile, kExtFile, kUserFile})
            : Names(kind, {kCodeFile, kTreeFile, kPrintFile, kRatioFile, kDistFile, kUserFile});
    EXPECT_EQ(zishi_test::AskedNames(), want);
    zishi::ReleaseModel(&state_);
  }
  EXPECT_EQ(Names(0, {kCodeFile, kTreeFile, kPrintFile, kRatioFile, kDistFile, kExtFile, kUserFile}),
            (std::vector<std::string>{"sccode.uni", "sctree.dat", "scprint.dat", "scserht.dat",
                                      "scdist.dat", "scprint2.dat", "scuser.dat"}));
  EXPECT_EQ(Names(1, {kCodeFile, kTreeFile, kPrintFile, kRatioFile, kDistFile, kExtFile, kUserFile}),
            (std::vector<std::string>{"tccode.uni", "tctree.dat", "tcprint.dat", "tcserht.dat",
                                      "tcdist.dat", "hkprint2.dat", "tcuser.dat"}));
}

// A required file that is missing, or that the path service cannot locate,
// ends the load with RC_NO_FILE there; optional files may be absent.
TEST_F(LoadTest, MissingFiles) {
  for (int32_t kind : kKinds) {
    const bool ext = kind == 5 || kind == 10;
    for (int f = 0; f < zishi_test::kModelFileCount; ++f) {
      auto file = static_cast<zishi_test::ModelFileKind>(f);
      for (bool refuse : {false, true}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << " without "
                                        << zishi_test::ModelFileName(kind, file)
                                        << (refuse ? " (refused path)" : ""));
        zishi_test::TempDir dir;
        ModelSpec spec = zishi_test::MakeModelSpec(kind, 0);
        spec.has_dist = true;
        spec.dist_ratio.assign(static_cast<size_t>(spec.classes) * 20, 0);
        zishi_test::SetRandomUsers(&spec, 2, 1);
        zishi_test::WriteOptions options;
        if (!refuse) options.omit[f] = true;
        ASSERT_TRUE(zishi_test::WriteModelFiles(spec, dir.path(), options));
        zishi_test::ResetPathRecorder(dir.path());
        if (refuse) zishi_test::RefusePathName(zishi_test::ModelFileName(kind, file));
        int32_t rc = zishi::LoadModelReporting(&state_, kind, zishi_test::RecordingPathService, &report_);
        const bool required = f <= kRatioFile || (file == kExtFile && ext);
        if (required) {
          EXPECT_EQ(rc, RC_NO_FILE);
          EXPECT_EQ(zishi_test::AskedNames().back(), zishi_test::ModelFileName(kind, file));
          EXPECT_EQ(report_.file, file);
          EXPECT_EQ(report_.block, zishi::kNoBlock);
          EXPECT_EQ(zishi_test::HeldTables(state_), "");
        } else {
          ASSERT_EQ(rc, RC_OK);
          EXPECT_EQ(state_.model.dist_ratio_present, file == kDistFile ? 0 : 1);
          EXPECT_EQ(state_.model.user_count, file == kUserFile ? 0 : 2);
          if (file == kDistFile) {
            EXPECT_EQ(state_.model.dist_ratio, nullptr);
          }
          if (file == kUserFile) {
            EXPECT_EQ(state_.model.user_templates, nullptr);
          }
        }
        zishi::ReleaseModel(&state_);
        EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_blocks_);
      }
    }
  }
}

// Without an OCR path service nothing can be opened.
TEST_F(LoadTest, NoPathService) {
  Write(zishi_test::MakeModelSpec(0, 0));
  EXPECT_EQ(zishi::LoadModel(&state_, 0, nullptr), RC_NO_FILE);
  EXPECT_EQ(zishi_test::HeldTables(state_), "");
}

// Kind 1 never asks for "hkprint2.dat"; kind 10 cannot load without it.
TEST_F(LoadTest, HongKongFileOnlyForKind10) {
  ModelSpec spec = zishi_test::MakeModelSpec(10, 0);
  Write(spec);
  ASSERT_TRUE(zishi_test::RemoveModelFile(dir_.path(), 10, kExtFile));
  EXPECT_EQ(Load(10), RC_NO_FILE);
  EXPECT_EQ(zishi_test::AskedNames().back(), "hkprint2.dat");
  ASSERT_EQ(Load(1), RC_OK);
  for (const std::string& name : zishi_test::AskedNames()) EXPECT_NE(name, "hkprint2.dat");
}

// The simplified code file serves kind 0 with the 4390 class codes alone;
// kind 5 also needs the 2509 extension codes after them.
TEST_F(LoadTest, ExtensionCodesFollowClassCodes) {
  ModelSpec spec = zishi_test::MakeModelSpec(5, 0);
  Write(spec);
  ASSERT_TRUE(zishi_test::TruncateModelFile(dir_.path(), 5, kCodeFile, 4390 * 2));
  EXPECT_EQ(Load(5), RC_BAD_FILE);
  EXPECT_EQ(zishi_test::AskedNames(), Names(5, {kCodeFile}));
  EXPECT_EQ(Load(0), RC_OK);
  Write(spec);
  EXPECT_EQ(zishi_test::FileSize(dir_.File("sccode.uni")), 4390 * 2 + 2509 * 2);
  EXPECT_EQ(Load(5), RC_OK);
}

// A file cut short anywhere in any block gives RC_BAD_FILE, even the
// optional ones; a file at its exact layout length, or longer, loads.
TEST_F(LoadTest, ShortFileAtEveryBlock) {
  for (int32_t kind : kKinds) {
    for (int32_t method : {0, 1, 2, 5}) {
      ModelSpec spec = zishi_test::MakeModelSpec(kind, method);
      spec.has_dist = true;
      spec.dist_ratio.assign(static_cast<size_t>(spec.classes) * 20, 0);
      zishi_test::SetRandomUsers(&spec, 5, 1);
      Write(spec);
      for (int f = 0; f < zishi_test::kModelFileCount; ++f) {
        auto file = static_cast<zishi_test::ModelFileKind>(f);
        if (file == kExtFile && !spec.has_ext) continue;
        // Files of other methods have the same non-print blocks: test them once.
        if (file != kPrintFile && method != 0) continue;
        const std::string name = zishi_test::ModelFileName(kind, file);
        const std::vector<uint8_t> bytes = zishi_test::ModelFileBytes(spec, file);
        // The layout's size of each file is the size the test writer gives it.
        const int64_t layout[zishi::kModelFileCount] = {
            zishi::CodeFileBytes(spec.classes, spec.ext_classes),
            zishi::TreeFileBytes(spec.classes),
            zishi::PrintFileBytes(spec.classes, spec.diag_count, spec.mqdf_count),
            zishi::RatioFileBytes(spec.classes),
            zishi::DistFileBytes(spec.classes),
            zishi::ExtFileBytes(spec.ext_classes),
            zishi::UserFileBytes(5)};
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), layout[f]) << name;
        for (const zishi_test::FileBlock& block : zishi_test::ModelFileBlocks(spec, file)) {
          if (block.size == 0) continue;
          for (size_t cut : {block.offset, block.offset + block.size - 1}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " method " << method << " "
                                            << name << " cut at " << cut << " in " << block.name);
            ASSERT_TRUE(zishi_test::TruncateModelFile(dir_.path(), kind, file, cut));
            EXPECT_EQ(Load(kind), RC_BAD_FILE);
            EXPECT_EQ(zishi_test::AskedNames().back(), name);
            // The loader reports the file and the block it came up short in.
            EXPECT_EQ(report_.file, file);
            EXPECT_EQ(report_.block, block.id) << zishi::kModelBlockNames[report_.block];
            ASSERT_TRUE(zishi_test::WriteFileBytes(dir_.File(name), bytes));
          }
        }
        // One byte more than the layout is not read.
        std::vector<uint8_t> longer = bytes;
        longer.push_back(0x77);
        ASSERT_TRUE(zishi_test::WriteFileBytes(dir_.File(name), longer));
        EXPECT_EQ(Load(kind), RC_OK);
        zishi::ReleaseModel(&state_);
        ASSERT_TRUE(zishi_test::WriteFileBytes(dir_.File(name), bytes));
      }
      EXPECT_EQ(Load(kind), RC_OK);
      zishi::ReleaseModel(&state_);
    }
  }
}

// The user count is the position of the first 0xFFFF; the templates follow.
TEST_F(LoadTest, UserFile) {
  struct Case {
    int32_t users;
    long long cut;  // -1: whole file
    int32_t rc;
  } cases[] = {
      {0, -1, RC_OK},
      {1, -1, RC_OK},
      {37, -1, RC_OK},
      {1024, -1, RC_OK},
      {1024, 2048 + 196608 - 1, RC_BAD_FILE},
      {0, 2047, RC_BAD_FILE},
      {0, 0, RC_BAD_FILE},
      {3, 2048, RC_BAD_FILE},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.users << " users, cut " << t.cut);
    ModelSpec spec = zishi_test::MakeModelSpec(0, 0);
    zishi_test::SetRandomUsers(&spec, t.users, 4);
    zishi_test::WriteOptions options;
    options.truncate[kUserFile] = t.cut;
    Write(spec, options);
    if (t.users == 1024) {
      EXPECT_EQ(spec.user_codes[1023], 0xE000 + 1023);
      if (t.cut < 0) {
        EXPECT_EQ(zishi_test::FileSize(dir_.File("scuser.dat")), 2048 + 196608);
      }
    }
    ASSERT_EQ(Load(0), t.rc);
    if (t.rc == RC_OK) {
      EXPECT_EQ(state_.model.user_count, t.users);
      EXPECT_EQ(state_.model.user_templates == nullptr, t.users == 0);
      EXPECT_EQ(0, std::memcmp(state_.model.user_codes, spec.user_codes.data(), 2048));
      ExpectTablesMatch(state_.model, spec);
    }
    zishi::ReleaseModel(&state_);
  }
  // A user file whose first code is 0xFFFF needs no templates, whatever follows.
  ModelSpec spec = zishi_test::MakeModelSpec(1, 0);
  zishi_test::SetUsers(&spec, {}, {});
  spec.user_codes[1] = 0x4E00;
  Write(spec);
  ASSERT_EQ(Load(1), RC_OK);
  EXPECT_EQ(state_.model.user_count, 0);
}

// The distance-ratio file sets its flag and table; without it both are clear.
TEST_F(LoadTest, DistanceRatioFile) {
  ModelSpec spec = zishi_test::MakeModelSpec(0, 0);
  for (int32_t c = 0; c < spec.classes; ++c) zishi_test::SetDistRatio(&spec, c, 1.0f + c * 0.001f);
  Write(spec);
  ASSERT_EQ(Load(0), RC_OK);
  EXPECT_EQ(state_.model.dist_ratio_present, 1);
  float threshold;
  std::memcpy(&threshold, state_.model.dist_ratio + 20 * 100 + 12, 4);
  EXPECT_EQ(threshold, 1.0f + 100 * 0.001f);
  ASSERT_TRUE(zishi_test::RemoveModelFile(dir_.path(), 0, kDistFile));
  ASSERT_EQ(Load(0), RC_OK);
  EXPECT_EQ(state_.model.dist_ratio_present, 0);
  EXPECT_EQ(state_.model.dist_ratio, nullptr);
}

// The cluster index is checked as soon as the tree file is read: a bad one
// gives RC_BAD_FILE even when a later file is missing.
TEST_F(LoadTest, ClusterIndexChecks) {
  struct Case {
    const char* what;
    int32_t kind;
    void (*spoil)(ModelSpec*);
    int32_t rc;
  } cases[] = {
      {"negative offset", 0, [](ModelSpec* s) { s->cluster_offsets[7] = -1; }, RC_BAD_FILE},
      {"offset past the table", 0,
       [](ModelSpec* s) { s->cluster_offsets[7] = static_cast<int16_t>(s->classes + 300); },
       RC_BAD_FILE},
      {"offset at the last entry", 0,
       [](ModelSpec* s) { s->cluster_offsets[7] = static_cast<int16_t>(s->classes + 299); },
       RC_OK},
      {"list without end", 0,
       [](ModelSpec* s) {
         s->cluster_members.back() = 5;
         s->cluster_offsets[299] = static_cast<int16_t>(s->classes + 299);
       },
       RC_BAD_FILE},
      {"member not a class", 1,
       [](ModelSpec* s) { s->cluster_members[s->cluster_offsets[3]] = static_cast<uint16_t>(s->classes); },
       RC_BAD_FILE},
      {"unreached entry not a class", 0,
       [](ModelSpec* s) {
         // The 300 lists hold classes + 300 entries exactly; move one list's
         // start past its first member, which no offset reaches any more.
         s->cluster_members[s->cluster_offsets[3]] = 0x7777;
         s->cluster_offsets[3] = static_cast<int16_t>(s->cluster_offsets[3] + 1);
       },
       RC_OK},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    ModelSpec spec = zishi_test::MakeModelSpec(t.kind, 0);
    t.spoil(&spec);
    zishi_test::WriteOptions options;
    options.omit[kRatioFile] = true;  // a later failure that the tree's check comes before
    Write(spec, options);
    EXPECT_EQ(Load(t.kind), t.rc == RC_OK ? RC_NO_FILE : RC_BAD_FILE);
    if (t.rc != RC_OK) {
      EXPECT_EQ(zishi_test::AskedNames().back(), zishi_test::ModelFileName(t.kind, kTreeFile));
      EXPECT_EQ(report_.file, zishi::kTreeFile);
      EXPECT_EQ(report_.block, zishi::kTreeIndexCheck);
    }
  }
}

// The longest cluster list must leave room for the coarse collection below the
// cluster block: coarse keep + largest - 1 < classes - 300.
TEST_F(LoadTest, LargestClusterBound) {
  struct Case {
    int32_t kind, largest, rc;
  } cases[] = {
      {0, 3290, RC_OK}, {0, 3291, RC_BAD_FILE}, {5, 3291, RC_BAD_FILE},
      {1, 4749, RC_OK}, {1, 4750, RC_BAD_FILE}, {10, 4749, RC_OK},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << t.kind << " largest " << t.largest);
    ModelSpec spec = zishi_test::MakeModelSpec(t.kind, 0);
    std::vector<std::vector<uint16_t>> clusters(300);
    for (int32_t c = 0; c < spec.classes; ++c) {
      clusters[c < t.largest ? 0 : 1 + (c % 299)].push_back(static_cast<uint16_t>(c));
    }
    ASSERT_TRUE(zishi_test::SetClusters(&spec, clusters));
    Write(spec);
    EXPECT_EQ(Load(t.kind), t.rc);
    zishi::ReleaseModel(&state_);
  }
}

// Every allocation of a load may fail: RC_NO_MEMORY, no table, no leak.
TEST_F(LoadTest, EveryAllocationFailure) {
  for (int32_t kind : kKinds) {
    for (int32_t method : {1, 2, 5}) {
      ModelSpec spec = zishi_test::MakeModelSpec(kind, method);
      spec.has_dist = true;
      spec.dist_ratio.assign(static_cast<size_t>(spec.classes) * 20, 0);
      zishi_test::SetRandomUsers(&spec, 4, 1);
      zishi_test::TempDir dir;
      ASSERT_TRUE(zishi_test::WriteModelFiles(spec, dir.path()));
      zishi_test::ResetPathRecorder(dir.path());
      int failures = 0;
      for (long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << " method " << method
                                        << " allocation " << n);
        for (bool sticky : {false, true}) {
          zishi::HeapFailAfter(n, sticky);
          int32_t rc = zishi::LoadModel(&state_, kind, zishi_test::RecordingPathService);
          zishi::HeapFailAfter(0, false);
          if (rc == RC_OK) {
            ASSERT_FALSE(sticky) << "fails only when the failure stays";
            goto loaded;
          }
          ASSERT_EQ(rc, RC_NO_MEMORY);
          EXPECT_EQ(zishi_test::HeldTables(state_), "");
          EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_blocks_);
        }
        ++failures;
        ASSERT_LT(n, 100);
      }
    loaded:
      // 11 tables of AllocateModel (15 with the extension), then the
      // method's, the member tables, the distance-ratio table and the user
      // templates.
      int want = 11 + (kind == 5 || kind == 10 ? 4 : 0) + (method == 1 ? 1 : method == 5 ? 2 : 3) + 1 + 2;
      EXPECT_EQ(failures, want) << "kind " << kind << " method " << method;
      zishi::ReleaseModel(&state_);
      EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_blocks_);
    }
  }
}

// A load while a model is held releases it first; a failed one leaves none;
// an invalid kind changes nothing.
TEST_F(LoadTest, LoadWhileHeld) {
  zishi_test::TempDir other;
  ASSERT_TRUE(zishi_test::WriteModelFiles(zishi_test::MakeModelSpec(10, 5), other.path()));
  ModelSpec spec = zishi_test::MakeModelSpec(0, 1);
  Write(spec);

  ASSERT_EQ(Load(0), RC_OK);
  const long kind0_blocks = zishi::HeapBlocksInUse();
  zishi_test::ResetPathRecorder(other.path());
  ASSERT_EQ(zishi::LoadModel(&state_, 10, zishi_test::RecordingPathService), RC_OK);
  EXPECT_NE(state_.model.ext_templates, nullptr);
  ASSERT_EQ(Load(0), RC_OK);
  EXPECT_EQ(state_.model.ext_templates, nullptr);
  EXPECT_EQ(zishi::HeapBlocksInUse(), kind0_blocks);

  for (int32_t bad : {2, 3, 4, 6, 7, 8, 9, 11, -1}) {
    EXPECT_EQ(Load(bad), RC_BAD_ARG);
    EXPECT_TRUE(zishi_test::AskedNames().empty());
    EXPECT_NE(state_.model.codes, nullptr);
    EXPECT_EQ(state_.model.classes, 4390);
  }

  ASSERT_TRUE(zishi_test::RemoveModelFile(dir_.path(), 0, kTreeFile));
  EXPECT_EQ(Load(0), RC_NO_FILE);
  EXPECT_EQ(zishi_test::HeldTables(state_), "");
  EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_blocks_);
}

// A model of an extension kind releases its extension tables; the flag
// stays until the next load sets it.
TEST_F(LoadTest, ReleaseAfterExtensionLoad) {
  Write(zishi_test::MakeModelSpec(10, 0));
  ASSERT_EQ(Load(10), RC_OK);
  zishi::ReleaseModel(&state_);
  EXPECT_EQ(zishi_test::HeldTables(state_), "");
  EXPECT_EQ(state_.model.extension, 1);
  zishi::ReleaseModel(&state_);
  EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_blocks_);
}

}  // namespace
