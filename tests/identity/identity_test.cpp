// The native library and zishi.dll under Wine must give the same bytes: the
// same model sets, the same request stream, every result code and every
// 242-byte result record (pre-filled, so unwritten positions compare too).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "identity_cases.h"
#include "support/model_writer.h"
#include "support/temp_dir.h"
#include "zishi/zishi.h"

#ifndef ZISHI_IDENTITY_WIN32_DIR
#  define ZISHI_IDENTITY_WIN32_DIR ""
#endif

namespace {

using zishi_test::ModelSpec;

void SetDataDir(const std::string& dir) { zishi_test::SetEnvironment("ZISHI_DATA_DIR", dir); }

// The base model set of one configuration: random tables, class means and
// cluster centres scaled down to the range of the glyphs' reduced vectors, so
// that different glyphs rank different classes, and random thresholds in the
// distance-ratio file.
ModelSpec MakeBaseModel(const identity::ModelConfig& config) {
  ModelSpec spec = zishi_test::MakeRandomModel(config.kind, config.fine_method, config.seed);
  zishi_test::Rng rng(config.seed * 977u + 5u);
  for (auto& v : spec.class_means) v = static_cast<int16_t>(v / 20);
  for (auto& v : spec.cluster_centres) v = static_cast<int16_t>(v / 20);
  if (config.dist_ratio) {
    for (int32_t c = 0; c < spec.classes; ++c) {
      zishi_test::SetDistRatio(&spec, c, rng.Uniform(1.0f, 1.6f));
    }
  }
  return spec;
}

// A template near one of the glyphs: its reported reduced vector moved by up
// to +-spread in each dimension.
std::vector<int16_t> NearGlyph(const std::vector<std::vector<int16_t>>& glyphs, int32_t spread,
                               zishi_test::Rng* rng) {
  std::vector<int16_t> row = glyphs[rng->Below(static_cast<uint32_t>(glyphs.size()))];
  for (auto& v : row) v = static_cast<int16_t>(v + rng->Range(-spread, spread));
  return row;
}

// Moves class means, user templates and extension templates near the glyphs
// of the request stream (known from a first run), at spreads from exact to
// far, so that model, user and extension candidates compete at every
// position.
void AddNearTemplates(const identity::ModelConfig& config,
                      const std::vector<std::vector<int16_t>>& glyphs, ModelSpec* spec) {
  static const int32_t kSpreads[] = {1, 3, 6, 10, 16, 25, 40, 60};
  zishi_test::Rng rng(config.seed * 31u + 7u);
  if (glyphs.empty()) return;
  for (int32_t i = 0; i < spec->classes / 2; ++i) {
    int32_t cls = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(spec->classes)));
    zishi_test::SetClassMean(spec, cls, NearGlyph(glyphs, kSpreads[rng.Below(8)], &rng));
  }
  if (config.users > 0) {
    std::vector<uint16_t> codes;
    std::vector<int16_t> templates;
    for (int32_t i = 0; i < config.users; ++i) {
      codes.push_back(static_cast<uint16_t>(0xE000 + i));
      int32_t spread = rng.Below(4) == 0 ? kSpreads[2 + rng.Below(6)] : 200;
      std::vector<int16_t> row = NearGlyph(glyphs, spread, &rng);
      templates.insert(templates.end(), row.begin(), row.end());
    }
    zishi_test::SetUsers(spec, codes, templates);
  }
  for (int32_t i = 0; i < config.ext_near && i < spec->ext_classes; ++i) {
    int32_t index = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(spec->ext_classes)));
    zishi_test::SetExtTemplate(spec, index, spec->ext_codes[index],
                               NearGlyph(glyphs, kSpreads[2 + rng.Below(6)], &rng));
  }
}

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

// The model sets are written and the native run made once for both tests.
class IdentityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zishi_test::TempDir("zishi-identity");
    models_ = dir_->File("models");
    std::filesystem::create_directory(models_);
    const auto& configs = identity::ModelConfigs();
    identity::Api api = {LoadChineseLibrary, FreeChineseLibrary, RecogChineseChar, SetDataDir};

    // First run on the base models: the glyphs' reduced vectors, which depend
    // on the projection only.
    std::vector<ModelSpec> specs;
    for (size_t c = 0; c < configs.size(); ++c) specs.push_back(MakeBaseModel(configs[c]));
    if (!WriteAll(specs)) return;
    std::vector<identity::RecordLabel> labels;
    std::vector<uint8_t> first = identity::RunAll(api, models_, &labels);
    std::vector<std::vector<std::vector<int16_t>>> glyphs(configs.size());
    for (size_t i = 0; i < labels.size(); ++i) {
      const uint8_t* rec = &first[i * identity::kRecordBytes];
      int32_t rc;
      std::memcpy(&rc, rec, 4);
      if (labels[i].request < 0 || rc != RC_OK) continue;
      RecogResult result;
      std::memcpy(&result, rec + 4, sizeof result);
      glyphs[labels[i].config].emplace_back(result.vector, result.vector + 96);
    }

    for (size_t c = 0; c < configs.size(); ++c) AddNearTemplates(configs[c], glyphs[c], &specs[c]);
    if (!WriteAll(specs)) return;
    written_ = true;
    native_ = identity::RunAll(api, models_, &labels_);
    // ZISHI_IDENTITY_DUMP=FILE keeps the native output for a look at it.
    const char* dump = std::getenv("ZISHI_IDENTITY_DUMP");
    if (dump != nullptr && dump[0] != 0) identity::WriteBytes(dump, native_);
  }

  static bool WriteAll(const std::vector<ModelSpec>& specs) {
    for (size_t c = 0; c < specs.size(); ++c) {
      std::string folder = models_ + "/" + identity::ConfigFolder(c);
      std::filesystem::create_directory(folder);
      if (!zishi_test::WriteModelFiles(specs[c], folder)) return false;
    }
    return true;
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
