// The command's quick ways through an image: a plain raw PBM read straight
// into the bitmap, and the thresholding sixteen pixels at a time, give the
// ink of the grey path bit for bit; the ordered run over a model that loads
// while the first images are read keeps the order and the bounds.  Otsu's
// threshold is checked against a plain reference written here on purpose, so
// that the command's faster histogram is tested independently.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "image_io.h"
#include "models.h"
#include "recognizer.h"
#include "support/model_writer.h"
#include "support/temp_dir.h"
#include "zishi/zishi.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Deterministic bytes of a seed.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

std::vector<uint8_t> RawPbm(const std::string& header, const std::vector<uint8_t>& raster) {
  std::vector<uint8_t> out = Bytes(header);
  out.insert(out.end(), raster.begin(), raster.end());
  return out;
}

// The grey path: levels, then the threshold (Otsu's when negative).
int GreyPath(const std::string& path, int threshold, zishi_cli::Bitmap* bitmap, std::string* error) {
  zishi_cli::GreyImage grey;
  int rc = zishi_cli::ReadGreyImage(path, &grey, error);
  if (rc != RC_OK) return rc;
  zishi_cli::Binarise(grey, threshold < 0 ? zishi_cli::OtsuThreshold(grey) : threshold, bitmap);
  return RC_OK;
}

TEST(BinaryReadTest, RawPbmGivesTheInkOfTheGreyPath) {
  zishi_test::TempDir dir("zishi-binary-read");
  const std::vector<uint8_t> ones(8, 0xFF);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"13 x 7, bits set beyond the width", RawPbm("P4\n13 7\n", Noise(14, 1))},
      {"one pixel", RawPbm("P4 1 1\n", {0x80})},
      {"one pixel, its byte full", RawPbm("P4 1 1\n", {0xFF})},
      {"all ink", RawPbm("P4\n8 8\n", ones)},
      {"all paper", RawPbm("P4\n16 4\n", std::vector<uint8_t>(8, 0))},
      {"all ink but beyond the width", RawPbm("P4\n5 8\n", std::vector<uint8_t>(8, 0xF8))},
      {"33 wide", RawPbm("P4\r\n33\t9\r", Noise(45, 2))},
      {"white space twice after the height: the second is a row", RawPbm("P4 8 2\n\n", {0xAA})},
      {"trailing bytes", RawPbm("P4 17 3\n", Noise(12, 3))},
      {"a comment (netpbm's path)", RawPbm("P4\n# made by hand\n8 2\n", {0x3C, 0xC3})},
      {"short rows (netpbm's message)", RawPbm("P4 16 16\n", Noise(20, 4))},
      {"no rows at all", Bytes("P4 8 8\n")},
      {"zero width", RawPbm("P4 0 8\n", Noise(8, 5))},
      {"a side beyond the limit", RawPbm("P4 70000 1\n", Noise(8760, 6))},
      {"a plain PBM", Bytes("P1 3 2\n1 0 1\n0 1 0\n")},
      {"a grey PGM", RawPbm("P5 19 3 255\n", Noise(57, 7))},
  };
  zishi_cli::ImageScratch scratch;  // one for all, as a worker keeps it
  for (const auto& c : cases) {
    const std::string path = dir.File("image");
    ASSERT_TRUE(zishi_test::WriteFileBytes(path, c.bytes));
    for (int threshold : {-1, 0, 1, 2, 128, 255, 256}) {
      SCOPED_TRACE(std::string(c.what) + ", threshold " + std::to_string(threshold));
      zishi_cli::Bitmap expected;
      zishi_cli::Bitmap got;
      std::string expected_error;
      std::string got_error;
      const int expected_rc = GreyPath(path, threshold, &expected, &expected_error);
      ASSERT_EQ(zishi_cli::ReadBinaryImage(path, threshold, &scratch, &got, &got_error), expected_rc);
      EXPECT_EQ(got_error, expected_error);
      if (expected_rc != RC_OK) {
        EXPECT_EQ(got.width, 0);
        EXPECT_TRUE(got.rows.empty());
        continue;
      }
      ASSERT_EQ(got.width, expected.width);
      ASSERT_EQ(got.height, expected.height);
      ASSERT_EQ(got.stride, expected.stride);
      EXPECT_EQ(got.bits, expected.bits);
      ASSERT_EQ(got.rows.size(), size_t(got.height));
      for (int y = 0; y < got.height; ++y) EXPECT_EQ(got.rows[y], got.bits.data() + size_t(y) * got.stride);
    }
  }
}

// A folder held open opens what the whole path opens, or fails as it
// fails, along a run of paths that go from folder to folder (one holder for
// them all, as a worker keeps it).
TEST(BinaryReadTest, FolderHeldOpenOpensWhatTheWholePathOpens) {
  zishi_test::TempDir dir("zishi-folder");
  const std::string& d = dir.path();
  ASSERT_EQ(mkdir((d + "/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/a/sub").c_str(), 0755), 0);
  for (const char* name : {"/a/1", "/a/2", "/b/1", "/a/sub/1"}) {
    ASSERT_TRUE(zishi_test::WriteFileBytes(d + name, Bytes(name)));
  }
  ASSERT_EQ(symlink((d + "/b").c_str(), (d + "/link").c_str()), 0);
  const std::vector<std::string> paths = {
      d + "/a/1", d + "/a/2", d + "/a/missing", d + "/b/1", d + "/a/1", d + "/a/sub/1", d + "/a//2",
      d + "/a/sub/../2", d + "/link/1", d + "/nofolder/1", d + "/a/1/", d + "/a/1/x", d + "/a",
      d + "/a/", d + "/a/.", d + "/a/..", "/", "/nonexistent-zishi-file",
  };
  zishi_cli::ImageFolder folder;
  auto check = [&](const std::string& path) {
    SCOPED_TRACE(path);
    const int flags = O_RDONLY | O_CLOEXEC;
    errno = 0;
    const int expected = open(path.c_str(), flags);
    const int expected_errno = errno;
    errno = 0;
    const int got = folder.Open(path, flags);
    const int got_errno = errno;
    ASSERT_EQ(got >= 0, expected >= 0);
    if (got < 0) {
      EXPECT_EQ(got_errno, expected_errno);
      return;
    }
    struct stat a, b;
    ASSERT_EQ(fstat(expected, &a), 0);
    ASSERT_EQ(fstat(got, &b), 0);
    EXPECT_EQ(a.st_dev, b.st_dev);
    EXPECT_EQ(a.st_ino, b.st_ino);
    close(expected);
    close(got);
  };
  for (const std::string& path : paths) check(path);
  // A folder that goes and comes back (another folder of the same name) is
  // found again once a path of another folder came between.
  ASSERT_EQ(rename((d + "/b").c_str(), (d + "/gone").c_str()), 0);
  ASSERT_EQ(mkdir((d + "/b").c_str(), 0755), 0);
  ASSERT_TRUE(zishi_test::WriteFileBytes(d + "/b/2", Bytes("2")));
  for (const std::string& path : {d + "/b/2", d + "/a/1", d + "/b/2", d + "/b/1"}) check(path);
  // A copy holds no folder of its own but opens the same.
  zishi_cli::ImageFolder copy(folder);
  const int fd = copy.Open(d + "/a/2", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

TEST(BinaryReadTest, ThresholdingMatchesThePixelByPixelRule) {
  for (int width : {1, 7, 8, 15, 16, 17, 31, 32, 33, 100}) {
    zishi_cli::GreyImage grey;
    grey.width = width;
    grey.height = 3;
    grey.level = Noise(size_t(width) * 3, static_cast<uint32_t>(width));
    grey.level[0] = 0;
    grey.level[1 % grey.level.size()] = 255;
    for (int threshold : {-5, 0, 1, 2, 127, 128, 200, 254, 255, 256, 300}) {
      zishi_cli::Bitmap bitmap;
      zishi_cli::Binarise(grey, threshold, &bitmap);
      const int stride = (width + 7) / 8;
      ASSERT_EQ(bitmap.stride, stride);
      std::vector<uint8_t> expected(size_t(stride) * 3, 0);
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < width; ++x) {
          if (grey.level[size_t(y) * width + x] < threshold) expected[size_t(y) * stride + x / 8] |= 0x80 >> (x % 8);
        }
      }
      EXPECT_EQ(bitmap.bits, expected) << "width " << width << ", threshold " << threshold;
    }
  }
}

// Otsu's threshold the plain way: one count per level, every split tried.
int ReferenceOtsu(const std::vector<uint8_t>& levels) {
  long long histogram[256] = {0};
  for (uint8_t v : levels) ++histogram[v];
  double total = static_cast<double>(levels.size());
  double sum_all = 0;
  for (int v = 0; v < 256; ++v) sum_all += double(v) * double(histogram[v]);
  double weight0 = 0, sum0 = 0, best = -1;
  int threshold = 0;
  for (int t = 0; t < 255; ++t) {
    weight0 += double(histogram[t]);
    sum0 += double(t) * double(histogram[t]);
    double weight1 = total - weight0;
    if (weight0 == 0 || weight1 == 0) continue;
    double mean0 = sum0 / weight0;
    double mean1 = (sum_all - sum0) / weight1;
    double between = weight0 * weight1 * (mean0 - mean1) * (mean0 - mean1);
    if (between > best) {
      best = between;
      threshold = t + 1;
    }
  }
  return threshold;
}

TEST(BinaryReadTest, OtsuMatchesThePlainHistogram) {
  std::vector<std::vector<uint8_t>> images;
  for (size_t n : {1, 3, 15, 16, 17, 100, 3601}) images.push_back(Noise(n, static_cast<uint32_t>(n)));
  // Paper and ink in blocks of sixteen and in ragged runs, soft edges
  // between, and levels that only a few pixels have.
  std::vector<uint8_t> page(4000, 255);
  for (size_t i = 0; i < page.size(); ++i) {
    if (i % 160 < 48) page[i] = 0;
    if (i % 160 == 48 || i % 97 == 5) page[i] = static_cast<uint8_t>(i % 251);
  }
  images.push_back(page);
  images.push_back(std::vector<uint8_t>(4096, 0));
  images.push_back(std::vector<uint8_t>(333, 77));
  for (const std::vector<uint8_t>& levels : images) {
    zishi_cli::GreyImage grey;
    grey.width = static_cast<int>(levels.size());
    grey.height = 1;
    grey.level = levels;
    EXPECT_EQ(zishi_cli::OtsuThreshold(grey), ReferenceOtsu(levels)) << levels.size() << " pixels";
  }
}

// The stages of an ordered run that record what they saw.
struct Recorder {
  std::mutex mutex;
  std::atomic<bool> loaded{false};
  std::atomic<size_t> prepared_early{0};
  std::atomic<size_t> begun{0};
  std::atomic<size_t> finished{0};
  size_t emitted = 0;
  size_t most_in_flight = 0;
  bool in_order = true;
  std::vector<size_t> slot_item;
};

TEST(OrderedRunTest, ItemsGoOutInOrderWhileTheModelLoadsAndTheRingBoundsThem) {
  zishi_test::TempDir dir("zishi-ordered");
  zishi_cli_test::WriteTestModel(0, dir.path());
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const size_t count = 9000;
    const size_t slots = zishi_cli::OrderedSlots(count, threads);
    ASSERT_LT(slots, count);
    Recorder r;
    r.slot_item.assign(slots, SIZE_MAX);
    zishi_cli::LoadedModel loaded;
    zishi_cli::OrderedStages stages;
    stages.load = [&]() -> const zishi::Model* {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      std::string error;
      if (!zishi_cli::LoadModels(0, dir.path(), &loaded, &error)) return nullptr;
      r.loaded = true;
      return loaded.model();
    };
    stages.prepare = [&](size_t, int) {
      if (!r.loaded) ++r.prepared_early;
      std::lock_guard<std::mutex> lock(r.mutex);
      const size_t begun = ++r.begun;
      r.most_in_flight = std::max(r.most_in_flight, begun - r.emitted);
    };
    stages.set_aside = [&](size_t, int, size_t) { return size_t(100); };
    stages.finish = [&](size_t item, int, size_t slot, bool, zishi::RecogWork* work) {
      EXPECT_TRUE(r.loaded);
      EXPECT_NE(work, nullptr);
      r.slot_item[slot] = item;
      ++r.finished;
    };
    stages.emit = [&](size_t item, size_t slot) {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.in_order = r.in_order && item == r.emitted && r.slot_item[slot] == item && slot == item % slots;
      ++r.emitted;
    };
    stages.flush = [] {};
    std::string error;
    ASSERT_TRUE(zishi_cli::RunOrdered(count, threads, stages, &error)) << error;
    zishi_cli::ReleaseModels(&loaded);
    EXPECT_TRUE(r.in_order);
    EXPECT_EQ(r.emitted, count);
    EXPECT_EQ(r.finished.load(), count);
    EXPECT_EQ(r.begun.load(), count);
    EXPECT_GT(r.prepared_early.load(), 0u);  // read while the model loaded
    EXPECT_LE(r.most_in_flight, slots);
  }
}

// Workers that park at the end (the command's last run) stay out of the
// run's state once it has returned: every item is emitted in order, the run
// returns with the workers still waiting, and a model that does not load
// returns as well.
TEST(OrderedRunTest, ParkedWorkersLetTheRunReturn) {
  zishi_test::TempDir dir("zishi-ordered-park");
  zishi_cli_test::WriteTestModel(0, dir.path());
  for (int threads : {1, 4}) {
    for (bool fails : {false, true}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + (fails ? ", no model" : ""));
      zishi_cli::LoadedModel loaded;
      std::atomic<size_t> emitted{0};
      std::atomic<bool> in_order{true};
      zishi_cli::OrderedStages stages;
      stages.load = [&]() -> const zishi::Model* {
        std::string error;
        if (fails || !zishi_cli::LoadModels(0, dir.path(), &loaded, &error)) return nullptr;
        return loaded.model();
      };
      stages.prepare = [](size_t, int) {};
      stages.set_aside = [](size_t, int, size_t) { return size_t(0); };
      stages.finish = [](size_t, int, size_t, bool, zishi::RecogWork*) {};
      stages.emit = [&](size_t item, size_t) {
        if (item != emitted.load()) in_order = false;
        ++emitted;
      };
      stages.flush = [] {};
      stages.park_workers = true;
      std::string error;
      EXPECT_EQ(zishi_cli::RunOrdered(700, threads, stages, &error), !fails) << error;
      zishi_cli::ReleaseModels(&loaded);
      EXPECT_TRUE(in_order.load());
      EXPECT_EQ(emitted.load(), fails ? 0u : 700u);
    }
  }
}

TEST(OrderedRunTest, AModelThatDoesNotLoadEmitsNothing) {
  for (int threads : {1, 4}) {
    std::atomic<size_t> finished{0};
    std::atomic<size_t> emitted{0};
    zishi_cli::OrderedStages stages;
    stages.load = [] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return static_cast<const zishi::Model*>(nullptr);
    };
    stages.prepare = [](size_t, int) {};
    stages.set_aside = [](size_t, int, size_t) { return size_t(0); };
    stages.finish = [&](size_t, int, size_t, bool, zishi::RecogWork*) { ++finished; };
    stages.emit = [&](size_t, size_t) { ++emitted; };
    stages.flush = [] {};
    std::string error;
    EXPECT_FALSE(zishi_cli::RunOrdered(500, threads, stages, &error));
    EXPECT_EQ(finished.load(), 0u);
    EXPECT_EQ(emitted.load(), 0u);
  }
}

// The writer waits for a batch of items, but never for longer than its flush
// period: the lines finished before a slow item go out (and are flushed)
// while it is still being made.  Here the item after the first three waits
// until those three are written and flushed (a writer that waited for the
// whole batch would leave it waiting out its 5 s).
TEST(OrderedRunTest, LinesBeforeASlowItemGoOutWhileItIsMade) {
  zishi_test::TempDir dir("zishi-ordered-slow");
  zishi_cli_test::WriteTestModel(0, dir.path());
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    zishi_cli::LoadedModel loaded;
    std::atomic<size_t> emitted{0};
    std::atomic<size_t> flushed_after{0};  // items emitted at the last flush
    std::atomic<bool> waited_out{false};
    zishi_cli::OrderedStages stages;
    stages.load = [&]() -> const zishi::Model* {
      std::string error;
      return zishi_cli::LoadModels(0, dir.path(), &loaded, &error) ? loaded.model() : nullptr;
    };
    stages.prepare = [](size_t, int) {};
    stages.set_aside = [](size_t, int, size_t) { return size_t(0); };
    stages.finish = [&](size_t item, int, size_t, bool, zishi::RecogWork*) {
      if (item != 3) return;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (flushed_after.load() < 3) {
        if (std::chrono::steady_clock::now() > give_up) {
          waited_out = true;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    stages.emit = [&](size_t, size_t) { ++emitted; };
    stages.flush = [&] { flushed_after = emitted.load(); };
    std::string error;
    ASSERT_TRUE(zishi_cli::RunOrdered(200, threads, stages, &error)) << error;
    zishi_cli::ReleaseModels(&loaded);
    EXPECT_FALSE(waited_out.load());
    EXPECT_EQ(emitted.load(), 200u);
  }
}

}  // namespace
