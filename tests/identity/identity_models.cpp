// The two-pass model sets of the identity check.
#include "identity_models.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "support/model_writer.h"

namespace identity {
namespace {

using zishi_test::ModelSpec;

// The base model set of one configuration: random tables, class means and
// cluster centres scaled down to the range of the glyphs' reduced vectors, so
// that different glyphs rank different classes, and random thresholds in the
// distance-ratio file.
ModelSpec MakeBaseModel(const ModelConfig& config) {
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

// Every class mean around one of the glyphs, at a spread of a quarter to half
// of the given one, and the classes of a glyph in a cluster centred on it:
// the classes that a recognition ranks then lie at distances in ratios of
// about 1 to 2 from one another, on both sides of the confidence limits.
void SpreadAroundGlyphs(int32_t spread, std::vector<std::vector<int16_t>> glyphs,
                        zishi_test::Rng* rng, ModelSpec* spec) {
  // Each glyph once, however often the stream draws it.
  std::sort(glyphs.begin(), glyphs.end());
  glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
  const size_t n = glyphs.size();
  const size_t clusters = zishi_test::kClusterCount;
  for (size_t c = 0; c < clusters; ++c) {
    for (size_t i = 0; i < 20; ++i) spec->cluster_centres[c * 20 + i] = glyphs[c % n][i];
  }
  std::vector<std::vector<uint16_t>> members(clusters);
  for (int32_t cls = 0; cls < spec->classes; ++cls) {
    const size_t g = static_cast<size_t>(cls) % n;
    const int32_t s = spread / 8 + spread * rng->Range(0, 100) / 100;
    std::vector<int16_t> row = glyphs[g];
    for (auto& v : row) v = static_cast<int16_t>(v + rng->Range(-s, s));
    zishi_test::SetClassMean(spec, cls, row);
    members[g % clusters].push_back(static_cast<uint16_t>(cls));
  }
  zishi_test::SetClusters(spec, members);
}

// Moves class means, user templates and extension templates near the glyphs
// of the request stream, at spreads from exact to far.
void AddNearTemplates(const ModelConfig& config, const std::vector<std::vector<int16_t>>& glyphs,
                      ModelSpec* spec) {
  static const int32_t kSpreads[] = {1, 3, 6, 10, 16, 25, 40, 60};
  zishi_test::Rng rng(config.seed * 31u + 7u);
  if (glyphs.empty()) return;
  if (config.far_spread > 0) {
    SpreadAroundGlyphs(config.far_spread, glyphs, &rng, spec);
  } else {
    for (int32_t i = 0; i < spec->classes / 2; ++i) {
      int32_t cls = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(spec->classes)));
      zishi_test::SetClassMean(spec, cls, NearGlyph(glyphs, kSpreads[rng.Below(8)], &rng));
    }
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

bool WriteAll(const std::vector<ModelSpec>& specs, const std::string& models_root) {
  for (size_t c = 0; c < specs.size(); ++c) {
    std::string folder = models_root + "/" + ConfigFolder(c);
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    if (ec || !zishi_test::WriteModelFiles(specs[c], folder)) return false;
  }
  return true;
}

}  // namespace

bool WriteModelSets(const Api& api, const std::string& models_root) {
  const std::vector<ModelConfig>& configs = ModelConfigs();
  std::vector<ModelSpec> specs;
  for (const ModelConfig& config : configs) specs.push_back(MakeBaseModel(config));
  if (!WriteAll(specs, models_root)) return false;

  // The glyphs' reduced vectors, which depend on the projection only.
  std::vector<RecordLabel> labels;
  std::vector<uint8_t> first = RunAll(api, models_root, &labels);
  std::vector<std::vector<std::vector<int16_t>>> glyphs(configs.size());
  for (size_t i = 0; i < labels.size(); ++i) {
    const uint8_t* rec = &first[i * kRecordBytes];
    int32_t rc;
    std::memcpy(&rc, rec, 4);
    if (labels[i].request < 0 || rc != RC_OK) continue;
    RecogResult result;
    std::memcpy(&result, rec + 4, sizeof result);
    glyphs[labels[i].config].emplace_back(result.vector, result.vector + 96);
  }

  for (size_t c = 0; c < configs.size(); ++c) AddNearTemplates(configs[c], glyphs[c], &specs[c]);
  return WriteAll(specs, models_root);
}

}  // namespace identity
