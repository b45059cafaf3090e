// The tools' common library: the thread pool, the loaded model (a folder of
// any UTF-8 name), PNG output, whole-file writes, folder listing and the
// request builder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/dirs.h"
#include "common/files.h"
#include "common/loaded_model.h"
#include "common/png.h"
#include "common/request.h"
#include "common/thread_pool.h"
#include "image_io.h"
#include "support/model_writer.h"
#include "support/temp_dir.h"
#include "zishi/zishi.h"

namespace {

// Every item runs once on a worker the pool has, and emit sees the items in
// order whatever order they finish in.
TEST(ThreadPoolTest, EveryItemOnceAndHandedBackInOrder) {
  const struct {
    size_t count;
    int threads;
    int workers;
  } cases[] = {{0, 4, 1}, {1, 4, 1}, {5, 1, 1}, {5, 0, 1}, {3, 8, 3}, {100, 4, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items on " << c.threads << " threads");
    EXPECT_EQ(zishi_tools::PoolWorkers(c.count, c.threads), c.workers);
    std::vector<std::atomic<int>> runs(c.count);
    std::atomic<int> bad_worker{0};
    std::vector<size_t> emitted;
    zishi_tools::RunPool(
        c.count, c.threads,
        [&](size_t item, int worker) {
          if (worker < 0 || worker >= c.workers) ++bad_worker;
          ++runs[item];
        },
        [&](size_t item) {
          EXPECT_EQ(runs[item].load(), 1) << "emitted before it ran";
          emitted.push_back(item);
        });
    EXPECT_EQ(bad_worker.load(), 0);
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    ASSERT_EQ(emitted.size(), c.count);
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(emitted[i], i);
  }
}

TEST(ThreadPoolTest, ChunksRunOnceEach) {
  for (int chunks : {0, 1, 7, 65}) {
    std::vector<std::atomic<int>> runs(static_cast<size_t>(chunks));
    zishi_tools::ParallelFor(chunks, 3, [&](int chunk) { ++runs[static_cast<size_t>(chunk)]; });
    for (int i = 0; i < chunks; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << chunks << " " << i;
  }
}

// The trainer's and the command's models load from a folder whose name is
// not ASCII, through the one path service.
TEST(LoadedModelTest, LoadsFromANonAsciiFolderAndNamesWhatFailed) {
  zishi_test::TempDir root("zishi-common");
  const std::string dir = root.File("模型 ü");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_TRUE(zishi_test::WriteModelFiles(zishi_test::MakeRandomModel(CHARSET_SC, 0, 3), dir));
  zishi_tools::LoadedModel loaded;
  std::string error;
  zishi::LoadReport report{};
  ASSERT_EQ(zishi_tools::LoadModelFolder(CHARSET_SC, dir, &loaded, &error, &report), RC_OK) << error;
  EXPECT_EQ(loaded.model()->classes, 4390);
  EXPECT_EQ(loaded.dir, dir);
  EXPECT_EQ(report.file, zishi::kModelFileCount);
  // Kind 5 wants extension codes the kind 0 code file does not hold.
  zishi_tools::LoadedModel ext;
  EXPECT_EQ(zishi_tools::LoadModelFolder(CHARSET_SC_EXT, dir, &ext, &error, &report), RC_BAD_FILE);
  EXPECT_EQ(report.file, zishi::kCodeFile);
  EXPECT_EQ(report.block, zishi::kCodeExtBlock);
  EXPECT_EQ(ext.state, nullptr);
  EXPECT_NE(error.find("sccode.uni"), std::string::npos) << error;
  // A folder that is not there is named before any file is asked for.
  EXPECT_EQ(zishi_tools::LoadModelFolder(CHARSET_SC, root.File("\xFF"), &ext, &error), RC_NO_FILE);
}

// A bitmap written as PNG reads back as black ink on white; an empty image
// is refused and leaves nothing behind.
TEST(PngTest, BitmapReadsBackInkBlackOnWhite) {
  zishi_test::TempDir dir("zishi-common");
  zishi_read::BitImage bitmap;
  bitmap.Reset(11, 5);
  bitmap.Set(0, 0);
  bitmap.Set(10, 4);
  bitmap.Set(8, 2);
  std::string error;
  const std::string path = dir.File("b.png");
  ASSERT_TRUE(zishi_tools::WriteBitmapPng(path, bitmap, &error)) << error;
  zishi_cli::GreyImage grey;
  ASSERT_EQ(zishi_cli::ReadGreyImage(path, &grey, &error), RC_OK) << error;
  ASSERT_EQ(grey.width, 11);
  ASSERT_EQ(grey.height, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 11; ++x) EXPECT_EQ(grey.At(x, y), bitmap.Ink(x, y) ? 0 : 255) << x << "," << y;
  }
  const std::string empty = dir.File("empty.png");
  EXPECT_FALSE(zishi_tools::WriteGreyPng(empty, zishi_read::GreyImage(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(zishi_tools::ListFolder(dir.path()), std::vector<std::string>{"b.png"});
}

// A whole-file write that cannot finish leaves the old file as it was.
TEST(FilesTest, AtomicWriteReplacesWholeOrNotAtAll) {
  zishi_test::TempDir dir("zishi-common");
  const std::string path = dir.File("f");
  std::string error;
  ASSERT_TRUE(zishi_tools::WriteFileAtomically(path, std::string("old"), &error)) << error;
  ASSERT_TRUE(zishi_tools::WriteFileAtomically(path, std::string("new bytes"), &error)) << error;
  EXPECT_EQ(zishi_tools::ListFolder(dir.path()), std::vector<std::string>{"f"});
  EXPECT_FALSE(zishi_tools::WriteFileAtomically(dir.File("none/f"), std::string("x"), &error));
  EXPECT_NE(error.find("none/f"), std::string::npos) << error;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 9);
}

TEST(RequestTest, BoxAndImageRequests) {
  const uint8_t row[2] = {0x80, 0};
  const uint8_t* rows[1] = {row};
  const RecogRequest box = zishi_tools::BoxRequest(10, OPTION_VERTICAL_TEXT, rows, 2, 9, 3, 7);
  EXPECT_EQ(box.kind, 10);
  EXPECT_EQ(box.options, OPTION_VERTICAL_TEXT);
  EXPECT_EQ(box.rows, rows);
  EXPECT_EQ(box.top, 2);
  EXPECT_EQ(box.bottom, 9);
  EXPECT_EQ(box.left, 3);
  EXPECT_EQ(box.right, 7);
  EXPECT_EQ(box.extent1, 7);  // height
  EXPECT_EQ(box.extent2, 4);  // width
  EXPECT_EQ(box.unused[0] | box.unused[1] | box.unused[2], 0);
  const RecogRequest image = zishi_tools::ImageRequest(0, 0, rows, 12, 1);
  EXPECT_EQ(image.top, 0);
  EXPECT_EQ(image.bottom, 1);
  EXPECT_EQ(image.left, 0);
  EXPECT_EQ(image.right, 12);
}

}  // namespace
