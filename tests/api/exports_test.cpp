// The three exported functions: validation, lifecycle and result codes over
// the process-wide model, with model sets found through the stand-in path
// service.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/recognize.h"
#include "model/model.h"
#include "platform/heap.h"
#include "support/model_writer.h"
#include "support/path_recorder.h"
#include "support/temp_dir.h"
#include "zishi/zishi.h"

namespace {

int32_t Load(int32_t kind) {
  LibraryRequest request{0xDEADBEEFu, kind};
  return LoadChineseLibrary(&request);
}

int32_t Free(int32_t kind) {
  LibraryRequest request{0xDEADBEEFu, kind};
  return FreeChineseLibrary(&request);
}

// A 40 x 40 image with a small cross of ink, and a request over all of it.
struct Glyph {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(40 * 5, 0);
  std::vector<const uint8_t*> rows;
  Glyph() {
    for (int y = 0; y < 40; ++y) rows.push_back(&pixels[y * 5]);
    for (int i = 8; i < 32; ++i) {
      pixels[20 * 5 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
      pixels[i * 5 + 20 / 8] |= static_cast<uint8_t>(0x80 >> (20 % 8));
    }
  }
  RecogRequest Request(int32_t kind = 0, uint8_t options = 0) const {
    RecogRequest r{};
    r.kind = kind;
    r.options = options;
    r.rows = rows.data();
    r.top = 0;
    r.bottom = 40;
    r.left = 0;
    r.right = 40;
    r.extent1 = 39;
    r.extent2 = 39;
    return r;
  }
};

// A result record filled with a pattern, to tell written from untouched bytes.
RecogResult Patterned() {
  RecogResult r;
  std::memset(&r, 0xA5, sizeof r);
  return r;
}

bool Untouched(const RecogResult& r) {
  RecogResult p = Patterned();
  return std::memcmp(&r, &p, sizeof r) == 0;
}

class ExportsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dirs_ = new std::vector<zishi_test::TempDir*>();
    for (int32_t kind : {0, 1, 5, 10}) {
      auto* dir = new zishi_test::TempDir("zishi-exports");
      zishi_test::ModelSpec spec = zishi_test::MakeRandomModel(kind, kind == 1 ? 5 : 2, 21 + kind);
      spec.has_dist = kind == 0;
      if (spec.has_dist) {
        for (int32_t c = 0; c < spec.classes; ++c) zishi_test::SetDistRatio(&spec, c, 1.3f);
      }
      zishi_test::SetRandomUsers(&spec, 8, 3);
      ASSERT_TRUE(zishi_test::WriteModelFiles(spec, dir->path()));
      dirs_->push_back(dir);
    }
  }
  static void TearDownTestSuite() {
    for (auto* dir : *dirs_) delete dir;
    delete dirs_;
  }
  void SetUp() override { baseline_ = zishi::HeapBlocksInUse(); }
  void TearDown() override {
    zishi::HeapFailAfter(0, false);
    Free(0);
    EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_);
  }
  static const std::string& Dir(int32_t kind) {
    return (*dirs_)[kind == 0 ? 0 : kind == 1 ? 1 : kind == 5 ? 2 : 3]->path();
  }
  // Loads the kind from its own model set.
  int32_t LoadFrom(int32_t kind, int32_t dir_kind) {
    zishi_test::ScopedDataDir data(Dir(dir_kind));
    return Load(kind);
  }

  static std::vector<zishi_test::TempDir*>* dirs_;
  long baseline_ = 0;
  Glyph glyph_;
};

std::vector<zishi_test::TempDir*>* ExportsTest::dirs_ = nullptr;

TEST_F(ExportsTest, LoadRecogFreeForEveryKind) {
  for (int32_t kind : {0, 1, 5, 10}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(LoadFrom(kind, kind), RC_OK);
    RecogRequest request = glyph_.Request(kind);
    RecogResult result = Patterned();
    EXPECT_EQ(RecogChineseChar(&request, &result), RC_OK);
    EXPECT_EQ(result.reserved, 0xA5A5) << "reserved is never written";
    EXPECT_EQ(Free(kind), RC_OK);
    EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_);
  }
}

TEST_F(ExportsTest, InvalidKindLeavesLoadedModel) {
  ASSERT_EQ(LoadFrom(0, 0), RC_OK);
  const long loaded = zishi::HeapBlocksInUse();
  for (int32_t kind : {2, 3, 4, 6, 7, 8, 9, 11, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(LoadFrom(kind, 0), RC_BAD_ARG);
    EXPECT_EQ(Free(kind), RC_BAD_ARG);
    EXPECT_EQ(zishi::HeapBlocksInUse(), loaded);
    RecogRequest request = glyph_.Request();
    RecogResult result = Patterned();
    EXPECT_EQ(RecogChineseChar(&request, &result), RC_OK);
  }
}

TEST_F(ExportsTest, ReleaseTwiceAndRecogWithoutModel) {
  ASSERT_EQ(LoadFrom(0, 0), RC_OK);
  EXPECT_EQ(Free(0), RC_OK);
  EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_);
  EXPECT_EQ(Free(0), RC_OK);
  EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_);
  RecogRequest request = glyph_.Request();
  RecogResult result = Patterned();
  EXPECT_EQ(RecogChineseChar(&request, &result), RC_NO_FILE);
  EXPECT_TRUE(Untouched(result));
}

// A model loaded for kind 10 and released with kind 1 (or any valid kind)
// releases its extension tables too.
TEST_F(ExportsTest, ReleaseWithOtherKind) {
  for (int32_t free_kind : {1, 0, 5}) {
    ASSERT_EQ(LoadFrom(10, 10), RC_OK);
    EXPECT_EQ(Free(free_kind), RC_OK);
    EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_);
  }
}

// Loading while a model is held releases it first.
TEST_F(ExportsTest, LoadWhileHeld) {
  ASSERT_EQ(LoadFrom(0, 0), RC_OK);
  const long kind0 = zishi::HeapBlocksInUse();
  ASSERT_EQ(LoadFrom(10, 10), RC_OK);
  ASSERT_EQ(LoadFrom(0, 0), RC_OK);
  EXPECT_EQ(zishi::HeapBlocksInUse(), kind0);
  // A failed load while held leaves no model at all.
  EXPECT_EQ(LoadFrom(1, 0), RC_NO_FILE);
  EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_);
  RecogRequest request = glyph_.Request();
  RecogResult result = Patterned();
  EXPECT_EQ(RecogChineseChar(&request, &result), RC_NO_FILE);
}

TEST_F(ExportsTest, FailedLoadsLeaveNoModel) {
  zishi_test::TempDir empty;
  {
    zishi_test::ScopedDataDir data(empty.path());
    EXPECT_EQ(Load(0), RC_NO_FILE);
  }
  EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_);
  EXPECT_EQ(Free(0), RC_OK);
  // The code files of kinds 0 and 1 lack the extension codes.
  EXPECT_EQ(LoadFrom(5, 0), RC_BAD_FILE);
  EXPECT_EQ(LoadFrom(10, 1), RC_BAD_FILE);
  {
    zishi_test::TempDir dir;
    zishi_test::ModelSpec spec = zishi_test::MakeModelSpec(10, 0);
    spec.has_ext = false;
    ASSERT_TRUE(zishi_test::WriteModelFiles(spec, dir.path()));
    zishi_test::ScopedDataDir data(dir.path());
    EXPECT_EQ(Load(10), RC_NO_FILE);
    EXPECT_EQ(Load(1), RC_OK);
    EXPECT_EQ(Free(1), RC_OK);
  }
  EXPECT_EQ(zishi::HeapBlocksInUse(), baseline_);
  // Every allocation of the load failing in turn.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    zishi::HeapFailAfter(n, false);
    int32_t rc = LoadFrom(10, 10);
    zishi::HeapFailAfter(0, false);
    if (rc == RC_OK) break;
    ASSERT_EQ(rc, RC_NO_MEMORY);
    ASSERT_EQ(zishi::HeapBlocksInUse(), baseline_);
    RecogRequest request = glyph_.Request(10);
    RecogResult result = Patterned();
    EXPECT_EQ(RecogChineseChar(&request, &result), RC_NO_FILE);
    ASSERT_LT(n, 100);
  }
}

TEST_F(ExportsTest, NullRecords) {
  EXPECT_EQ(LoadChineseLibrary(nullptr), RC_BAD_ARG);
  EXPECT_EQ(FreeChineseLibrary(nullptr), RC_BAD_ARG);
  ASSERT_EQ(LoadFrom(0, 0), RC_OK);
  EXPECT_EQ(FreeChineseLibrary(nullptr), RC_BAD_ARG);
  RecogRequest request = glyph_.Request();
  RecogResult result = Patterned();
  EXPECT_EQ(RecogChineseChar(nullptr, &result), RC_BAD_ARG);
  EXPECT_EQ(RecogChineseChar(&request, nullptr), RC_BAD_ARG);
  EXPECT_TRUE(Untouched(result));
}

// Kind and options are checked before anything else, then the model, then the
// request limits.
TEST_F(ExportsTest, KindAndOptions) {
  struct Case {
    int32_t kind;
    uint8_t options;
    int32_t loaded_rc, unloaded_rc;
  } cases[] = {
      {0, 0x00, RC_OK, RC_NO_FILE},      {0, 0x01, RC_OK, RC_NO_FILE},
      {0, 0xFD, RC_OK, RC_NO_FILE},      {0, 0xFC, RC_OK, RC_NO_FILE},
      {0, 0x02, RC_BAD_ARG, RC_BAD_ARG}, {0, 0x03, RC_BAD_ARG, RC_BAD_ARG},
      {0, 0xFF, RC_BAD_ARG, RC_BAD_ARG}, {1, 0x00, RC_OK, RC_NO_FILE},
      {5, 0x01, RC_OK, RC_NO_FILE},      {10, 0x00, RC_OK, RC_NO_FILE},
      {2, 0x00, RC_BAD_ARG, RC_BAD_ARG}, {-1, 0x00, RC_BAD_ARG, RC_BAD_ARG},
      {11, 0x00, RC_BAD_ARG, RC_BAD_ARG}, {7, 0x02, RC_BAD_ARG, RC_BAD_ARG},
  };
  for (bool loaded : {false, true}) {
    if (loaded) {
      ASSERT_EQ(LoadFrom(0, 0), RC_OK);
    }
    for (const Case& t : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << t.kind << " options " << int(t.options)
                                      << (loaded ? " loaded" : " no model"));
      RecogRequest request = glyph_.Request(t.kind, t.options);
      RecogResult result = Patterned();
      int32_t rc = RecogChineseChar(&request, &result);
      EXPECT_EQ(rc, loaded ? t.loaded_rc : t.unloaded_rc);
      if (rc != RC_OK) {
        EXPECT_TRUE(Untouched(result));
      }
      // Without a model the limits are not reached.
      request.extent1 = 70000;
      rc = RecogChineseChar(&request, &result);
      EXPECT_EQ(rc, loaded ? (t.loaded_rc == RC_OK ? RC_BAD_ARG : t.loaded_rc) : t.unloaded_rc);
    }
  }
}

// Options bits 2 to 7 change nothing: 0xFD acts as 0x01, 0xFC as 0x00.  A
// request kind other than the loaded one is accepted.
TEST_F(ExportsTest, IgnoredOptionBitsAndOtherRequestKind) {
  ASSERT_EQ(LoadFrom(0, 0), RC_OK);
  for (auto pair : {std::make_pair(0x01, 0xFD), std::make_pair(0x00, 0xFC)}) {
    RecogRequest a = glyph_.Request(0, static_cast<uint8_t>(pair.first));
    RecogRequest b = glyph_.Request(0, static_cast<uint8_t>(pair.second));
    RecogResult ra = Patterned();
    RecogResult rb = Patterned();
    ASSERT_EQ(RecogChineseChar(&a, &ra), RC_OK);
    ASSERT_EQ(RecogChineseChar(&b, &rb), RC_OK);
    EXPECT_EQ(0, std::memcmp(&ra, &rb, sizeof ra));
  }
  RecogRequest other = glyph_.Request(1);
  RecogResult result = Patterned();
  EXPECT_EQ(RecogChineseChar(&other, &result), RC_OK);
}

// The request limits: the side must not wrap, and a non-empty box must lie
// in the caller's rows and fit the work bitmap.
TEST_F(ExportsTest, RequestLimits) {
  ASSERT_EQ(LoadFrom(0, 0), RC_OK);
  const long loaded = zishi::HeapBlocksInUse();
  struct Case {
    const char* what;
    int32_t top, bottom, left, right, extent1, extent2;
    bool null_rows;
    int32_t rc;
  } cases[] = {
      {"whole image", 0, 40, 0, 40, 39, 39, false, RC_OK},
      {"extents -1: side 1", 0, 1, 0, 1, -1, -1, false, RC_OK},
      {"extents 7 and 15: side 16", 0, 16, 0, 16, 7, 15, false, RC_OK},
      {"extent below -1", 0, 0, 0, 0, -2, -5, false, RC_BAD_ARG},
      {"extent 65535 wraps", 0, 0, 0, 0, 65535, 0, false, RC_BAD_ARG},
      {"second extent 65535", 0, 0, 0, 0, 3, 65535, false, RC_BAD_ARG},
      {"extent INT32_MAX", 0, 0, 0, 0, INT32_MAX, 0, false, RC_BAD_ARG},
      {"empty box, any coordinates, no rows", -5, -5, 99, 3, 10, 10, true, RC_OK},
      {"empty rows, wide columns", 7, 7, -100, 100, 10, 10, true, RC_OK},
      {"box with null rows", 0, 1, 0, 1, 10, 10, true, RC_BAD_ARG},
      {"negative top", -1, 3, 0, 3, 10, 10, false, RC_BAD_ARG},
      {"negative left", 0, 3, -1, 3, 10, 10, false, RC_BAD_ARG},
      {"height equals side", 0, 11, 0, 11, 10, 10, false, RC_OK},
      {"height above side", 0, 12, 0, 11, 10, 10, false, RC_BAD_ARG},
      {"width above side", 0, 11, 0, 12, 10, 10, false, RC_BAD_ARG},
      {"height overflowing 32 bits", 0, INT32_MAX, 0, 4, 10, 10, false, RC_BAD_ARG},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    RecogRequest request = glyph_.Request();
    request.top = t.top;
    request.bottom = t.bottom;
    request.left = t.left;
    request.right = t.right;
    request.extent1 = t.extent1;
    request.extent2 = t.extent2;
    if (t.null_rows) request.rows = nullptr;
    RecogResult result = Patterned();
    int32_t rc = RecogChineseChar(&request, &result);
    EXPECT_EQ(rc, t.rc);
    if (rc != RC_OK) {
      EXPECT_TRUE(Untouched(result));
    }
    EXPECT_EQ(zishi::HeapBlocksInUse(), loaded);
  }
  // The largest side passes the limits; its work bitmap allocation is the
  // first thing that can then fail.
  RecogRequest request = glyph_.Request();
  request.extent1 = 65534;
  RecogResult result = Patterned();
  zishi::HeapFailAfter(1, false);
  EXPECT_EQ(RecogChineseChar(&request, &result), RC_NO_MEMORY);
  zishi::HeapFailAfter(0, false);
  EXPECT_TRUE(Untouched(result));
}

// The work bitmap side is max(extent1, extent2) + 1, never 0.
TEST_F(ExportsTest, WorkBitmapSide) {
  zishi::ModelState state{};
  zishi_test::ResetPathRecorder(Dir(0));
  ASSERT_EQ(zishi::LoadModel(&state, 0, zishi_test::RecordingPathService), RC_OK);
  struct Case {
    int32_t e1, e2;
    uint16_t side;
  } cases[] = {{-1, -1, 1}, {7, 15, 16}, {15, 7, 16}, {0, -1, 1}, {39, 2, 40}, {65534, 0, 65535}};
  for (const Case& t : cases) {
    RecogRequest request = glyph_.Request();
    request.bottom = request.top;  // empty box: nothing to copy
    request.extent1 = t.e1;
    request.extent2 = t.e2;
    RecogResult result = Patterned();
    if (t.side == 65535) zishi::HeapFailAfter(1, false);
    int32_t rc = zishi::RecognizeCharacter(&state.model, &state.work, &request, &result, nullptr);
    zishi::HeapFailAfter(0, false);
    EXPECT_EQ(rc, t.side == 65535 ? RC_NO_MEMORY : RC_OK);
    EXPECT_EQ(state.work.side, t.side) << t.e1 << " " << t.e2;
  }
  zishi::ReleaseModel(&state);
}

// The work bitmap is the only allocation of a recognition that ends it early
// with the result untouched.
TEST_F(ExportsTest, WorkBitmapAllocationFailure) {
  ASSERT_EQ(LoadFrom(1, 1), RC_OK);
  const long loaded = zishi::HeapBlocksInUse();
  RecogRequest request = glyph_.Request(1);
  RecogResult result = Patterned();
  zishi::HeapFailAfter(1, false);
  EXPECT_EQ(RecogChineseChar(&request, &result), RC_NO_MEMORY);
  zishi::HeapFailAfter(0, false);
  EXPECT_TRUE(Untouched(result));
  EXPECT_EQ(zishi::HeapBlocksInUse(), loaded);
  EXPECT_EQ(RecogChineseChar(&request, &result), RC_OK);
  EXPECT_EQ(zishi::HeapBlocksInUse(), loaded);
}

// The two allocations of a recognition with users and extension classes:
// the work bitmap and the user work list end it with the result untouched;
// the extension merge works in room that came with the loaded model.
TEST_F(ExportsTest, RecognitionAllocationFailures) {
  ASSERT_EQ(LoadFrom(5, 5), RC_OK);
  const long loaded = zishi::HeapBlocksInUse();
  RecogRequest request = glyph_.Request(5);
  for (long n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    RecogResult result = Patterned();
    zishi::HeapFailAfter(n, false);
    int32_t rc = RecogChineseChar(&request, &result);
    zishi::HeapFailAfter(0, false);
    EXPECT_EQ(rc, n <= 2 ? RC_NO_MEMORY : RC_OK);
    EXPECT_EQ(Untouched(result), n <= 2);
    EXPECT_EQ(zishi::HeapBlocksInUse(), loaded);
  }
}

// Nothing beyond the 242 bytes of the caller's record is written, whatever the
// record's alignment.
TEST_F(ExportsTest, ResultRecordBounds) {
  ASSERT_EQ(LoadFrom(5, 5), RC_OK);
  alignas(16) uint8_t buffer[2 + 242 + 32];
  for (size_t offset : {0, 2, 4, 6}) {
    std::memset(buffer, 0x5C, sizeof buffer);
    RecogResult* result = reinterpret_cast<RecogResult*>(buffer + offset);
    RecogRequest request = glyph_.Request(5);
    ASSERT_EQ(RecogChineseChar(&request, result), RC_OK);
    for (size_t i = 0; i < offset; ++i) EXPECT_EQ(buffer[i], 0x5C) << "before, byte " << i;
    for (size_t i = offset + 242; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x5C) << "after, byte " << i;
    EXPECT_EQ(buffer[offset + 8], 0x5C);
    EXPECT_EQ(buffer[offset + 9], 0x5C);
  }
}

}  // namespace
