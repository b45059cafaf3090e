// The native library and zishi.dll under Wine must give the same bytes: the
// same model sets, the same request stream, every result code and every
// 242-byte result record (pre-filled, so unwritten positions compare too);
// and the native bytes must hash to the golden values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "identity_cases.h"
#include "identity_models.h"
#include "support/temp_dir.h"
#include "zishi/zishi.h"

#ifndef ZISHI_IDENTITY_WIN32_DIR
#  define ZISHI_IDENTITY_WIN32_DIR ""
#endif

namespace {

void SetDataDir(const std::string& dir) { zishi_test::SetEnvironment("ZISHI_DATA_DIR", dir); }

std::string WindowsPath(const std::string& path) {
  std::string out = "Z:";
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
}

std::string Win32BuildDir() {
  const char* env = std::getenv("ZISHI_WIN32_BUILD_DIR");
  if (env != nullptr && env[0] != 0) return env;
  return ZISHI_IDENTITY_WIN32_DIR;
}

// Names a field of the record by byte offset.
std::string FieldAt(size_t offset) {
  if (offset < 4) return "result code";
  offset -= 4;
  if (offset < 4) return "confidence1";
  if (offset < 8) return "confidence2";
  if (offset < 10) return "reserved";
  if (offset < 202) return "vector[" + std::to_string((offset - 10) / 2) + "]";
  if (offset < 222) return "codes[" + std::to_string((offset - 202) / 2) + "]";
  return "distances[" + std::to_string((offset - 222) / 2) + "]";
}

// The model sets are written and the native run made once for every test.
class IdentityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zishi_test::TempDir("zishi-identity");
    models_ = dir_->File("models");
    std::filesystem::create_directory(models_);
    identity::Api api = {LoadChineseLibrary, FreeChineseLibrary, RecogChineseChar, SetDataDir};
    if (!identity::WriteModelSets(api, models_)) return;
    written_ = true;
    native_ = identity::RunAll(api, models_, &labels_);
    // ZISHI_IDENTITY_DUMP=FILE keeps the native output for a look at it.
    const char* dump = std::getenv("ZISHI_IDENTITY_DUMP");
    if (dump != nullptr && dump[0] != 0) identity::WriteBytes(dump, native_);
  }

  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(written_) << "model files in " << models_; }

  static zishi_test::TempDir* dir_;
  static bool written_;
  static std::string models_;
  static std::vector<uint8_t> native_;
  static std::vector<identity::RecordLabel> labels_;
};

zishi_test::TempDir* IdentityTest::dir_ = nullptr;
bool IdentityTest::written_ = false;
std::string IdentityTest::models_;
std::vector<uint8_t> IdentityTest::native_;
std::vector<identity::RecordLabel> IdentityTest::labels_;

// The stream must exercise what it is meant to compare: every load succeeds,
// and the requests reach both merges, both flag values and the refusals.
TEST_F(IdentityTest, StreamCoversTheSequence) {
  ASSERT_EQ(native_.size(), labels_.size() * identity::kRecordBytes);
  int ok = 0, refused = 0, user = 0, ext = 0, flag1 = 0, flag2 = 0, short_lists = 0;
  for (size_t i = 0; i < labels_.size(); ++i) {
    const uint8_t* rec = &native_[i * identity::kRecordBytes];
    int32_t rc;
    std::memcpy(&rc, rec, 4);
    if (labels_[i].request == -1) {
      EXPECT_EQ(rc, RC_OK) << "load or release of configuration " << labels_[i].config;
      continue;
    }
    if (labels_[i].request < 0) {
      EXPECT_NE(rc, RC_OK) << "a recognition without a model, configuration " << labels_[i].config;
      continue;
    }
    if (rc != RC_OK) {
      ++refused;
      continue;
    }
    ++ok;
    RecogResult result;
    std::memcpy(&result, rec + 4, sizeof result);
    flag1 += result.confidence1;
    flag2 += result.confidence2;
    int n = 0;
    while (n < 10 && result.codes[n] != 0xFFFF) {
      if (result.codes[n] >= 0xE000) ++user;
      if (result.codes[n] >= 0x3400 && result.codes[n] < 0x4E00) ++ext;
      ++n;
    }
    if (n < 9) ++short_lists;
  }
  EXPECT_GT(ok, 400);
  EXPECT_GT(refused, 10);
  EXPECT_GT(user, 20) << "user candidates reported";
  EXPECT_GT(ext, 20) << "extension candidates reported";
  EXPECT_GT(flag1, 10);
  EXPECT_LT(flag1, ok - 10);
  EXPECT_GT(flag2, 10);
  EXPECT_LT(flag2, ok - 10);
  EXPECT_GT(short_lists, 5) << "results of fewer than nine candidates";
}

// The stream's records on the fixed model sets, pinned by their hashes: a
// change of the result that both builds share shows here, where the
// comparison of the two builds cannot see it.  After an intended change of
// the results, the report gives the new values for GoldenHashes().
TEST_F(IdentityTest, StreamMatchesItsGoldenHashes) {
  std::string report;
  EXPECT_TRUE(identity::MatchesGolden(native_, &report)) << report;
}

TEST_F(IdentityTest, NativeMatchesDllUnderWine) {
  std::string win32 = Win32BuildDir();
  std::string producer = win32 + "/identity_producer.exe";
  if (win32.empty() || !std::filesystem::exists(producer) ||
      !std::filesystem::exists(win32 + "/zishi.dll")) {
    GTEST_SKIP() << "no win32 build with identity_producer.exe and zishi.dll in '" << win32
                 << "' (build it first, or set ZISHI_WIN32_BUILD_DIR)";
  }
  std::string out = dir_->File("dll.bin");
  std::string command = "WINEDEBUG=-all wine '" + producer + "' '" + WindowsPath(models_) + "' '" +
                        WindowsPath(out) + "' > '" + dir_->File("wine.log") + "' 2>&1";
  int status = std::system(command.c_str());
  std::vector<uint8_t> log;
  identity::ReadBytes(dir_->File("wine.log"), &log);
  ASSERT_EQ(status, 0) << command << "\n" << std::string(log.begin(), log.end());

  std::vector<uint8_t> dll;
  ASSERT_TRUE(identity::ReadBytes(out, &dll)) << out;
  ASSERT_EQ(dll.size(), native_.size());
  int reported = 0;
  for (size_t i = 0; i < labels_.size() && reported < 10; ++i) {
    const uint8_t* a = &native_[i * identity::kRecordBytes];
    const uint8_t* b = &dll[i * identity::kRecordBytes];
    for (size_t k = 0; k < identity::kRecordBytes; ++k) {
      if (a[k] != b[k]) {
        ADD_FAILURE() << "configuration " << labels_[i].config << ", request "
                      << labels_[i].request << ": " << FieldAt(k) << " differs (byte " << k
                      << ": native " << int(a[k]) << ", dll " << int(b[k]) << ")";
        ++reported;
        break;
      }
    }
  }
  EXPECT_TRUE(native_ == dll);
}

}  // namespace
