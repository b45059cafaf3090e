// Test model writer: ModelSpec contents, pseudo-random models, and the seven
// files of a family in the byte layout the loader reads.
#include "support/model_writer.h"

#include <cstdio>
#include <cstring>

namespace zishi_test {
namespace {

// Builds a recognition model in memory and turns it into the files on disk. A ModelSpec is filled
// with plain or seeded pseudo-random tables, the setters then adjust single rows, counts or
// optional files, and WriteModelFiles serialises each file through ModelFileBytes. ModelFileBlocks
// walks the same layout and gives offsets instead of bytes, so the two switches must keep the same
// order and conditions. Class counts come from the kind and must be set before the cluster and
// fine tables, which are sized from them. Random contents depend on the seed and on the order of
// the draws.
template <typename T>
void AppendValues(std::vector<uint8_t>* out, const std::vector<T>& values) {
  // Both builds are little-endian, so the in-memory bytes are the file bytes.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values.data());
  out->insert(out->end(), bytes, bytes + values.size() * sizeof(T));
}

template <typename T>
void AppendValue(std::vector<uint8_t>* out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out->insert(out->end(), bytes, bytes + sizeof(T));
}

// The table grows with zeros when the row lies past its end, and never shrinks. Values beyond
// width are ignored, so a long row cannot spill into the next one.
template <typename T>
void SetRow(std::vector<T>* table, size_t row, size_t width, const std::vector<T>& values) {
  if (table->size() < (row + 1) * width) table->resize((row + 1) * width);
  for (size_t i = 0; i < width; ++i) (*table)[row * width + i] = i < values.size() ? values[i] : T(0);
}

// The scale is present only when there are MQDF classes in an accepted pair of counts. Method 1,
// method 0 and a refused pair (-1) leave it out, and the diagonal table then follows the weights
// directly.
bool WritesScale(const ModelSpec& spec) {
  int32_t method = FineMethodForCounts(spec.classes, spec.diag_count, spec.mqdf_count);
  return method >= 2 && method <= 5;
}

void FillRandomFineTables(ModelSpec* spec, Rng* rng) {
  for (auto& v : spec->mqdf_axes) v = static_cast<int8_t>(rng->Range(-127, 127));
  for (size_t j = 0; j < spec->mqdf_weights.size(); ++j) {
    // Each row has kAxisCount weights and then one constant: with 20 axes, entries 20, 41, 62 and
    // so on are constants and may be negative, while the weights stay positive.
    bool constant = j % (kAxisCount + 1) == kAxisCount;
    spec->mqdf_weights[j] = constant ? rng->Uniform(-50.0f, 50.0f) : rng->Uniform(0.05f, 4.0f);
  }
  spec->mqdf_scale = rng->Uniform(1.0f, 64.0f);
  for (size_t r = 0; r * kDiagonalRecord < spec->diagonal.size(); ++r) {
    uint8_t* rec = &spec->diagonal[r * kDiagonalRecord];
    // The divisors start at 1 so that none is zero.
    for (int i = 0; i < kReducedDim; ++i) rec[i] = static_cast<uint8_t>(rng->Range(1, 255));
    float constant = rng->Uniform(-50.0f, 50.0f);
    // The constant sits right after the divisor bytes of its record; memcpy stores it in the byte
    // table without needing a float's alignment.
    std::memcpy(rec + kReducedDim, &constant, 4);
  }
}

}  // namespace

uint64_t Rng::Next() {
  // splitmix64
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A zero bound gives 0 and draws nothing, so the state does not move.
uint32_t Rng::Below(uint32_t bound) { return bound == 0 ? 0 : static_cast<uint32_t>(Next() % bound); }

// Both ends can come up: Range(-300, 300) asks Below(601) for 0 to 600 and shifts it down by 300.
// Needs lo <= hi.
int32_t Rng::Range(int32_t lo, int32_t hi) {
  return lo + static_cast<int32_t>(Below(static_cast<uint32_t>(hi - lo + 1)));
}

float Rng::Uniform(float lo, float hi) {
  // 24 random bits give a float in [0, 1) exactly; one multiply and one add.
  float unit = static_cast<float>(Next() >> 40) * (1.0f / 16777216.0f);
  return lo + (hi - lo) * unit;
}

// Kinds 0 and 5 share one main table size, as do 1 and 10; what sets 5 and 10 apart is their
// extension classes.
int32_t ClassCountForKind(int32_t kind) {
  if (kind == 0 || kind == 5) return 4390;
  if (kind == 1 || kind == 10) return 5549;
  return 0;
}

int32_t ExtClassCountForKind(int32_t kind) {
  if (kind == 5) return 2509;
  if (kind == 10) return 4172;
  return 0;
}

int32_t SelectorForKind(int32_t kind) { return kind == 1 || kind == 10 ? 1 : 0; }

int32_t CoarseKeepForKind(int32_t kind) { return SelectorForKind(kind) == 0 ? 800 : 500; }

std::string ModelFileName(int32_t kind, ModelFileKind file) {
  return zishi::FamilyFileName(SelectorForKind(kind), file);
}

// For 4390 classes, method 2 gives 100 and 4290, and method 4 gives 2890 and 1500. In methods 1 to
// 5 the two counts add up to classes; an unknown method gives 0 and 0.
void FineMethodCounts(int32_t classes, int32_t fine_method, int32_t* d, int32_t* q) {
  switch (fine_method) {
    case 1: *d = classes; *q = 0; break;
    case 2: *d = 100; *q = classes - 100; break;
    case 3: *d = classes - 999; *q = 999; break;
    case 4: *d = classes - 1500; *q = 1500; break;
    case 5: *d = 0; *q = classes; break;
    default: *d = 0; *q = 0; break;
  }
}

void SetFineMethod(ModelSpec* spec, int32_t fine_method, uint32_t seed) {
  int32_t d = 0;
  int32_t q = 0;
  FineMethodCounts(spec->classes, fine_method, &d, &q);
  SetFineCounts(spec, d, q, seed);
}

void SetFineCounts(ModelSpec* spec, int32_t d_count, int32_t q_count, uint32_t seed) {
  spec->diag_count = d_count;
  spec->mqdf_count = q_count;
  // The header counts above are kept as given, but a negative count or one over 100000 gets an
  // empty table, so an absurd header can be written without allocating for it.
  const size_t d = d_count > 0 && d_count <= 100000 ? static_cast<size_t>(d_count) : 0;
  const size_t q = q_count > 0 && q_count <= 100000 ? static_cast<size_t>(q_count) : 0;
  // assign drops the old contents, so rows set earlier do not survive a change of counts.
  spec->mqdf_axes.assign(q * kAxisCount * kReducedDim, 0);
  spec->mqdf_weights.assign(q * (kAxisCount + 1), 0.0f);
  spec->diagonal.assign(d * kDiagonalRecord, 0);
  spec->mqdf_scale = 1.0f;
  if (seed != 0) {
    // The seed is altered so that this stream differs from one that a caller starts from the same
    // seed.
    Rng rng(seed ^ 0xF1E2u);
    FillRandomFineTables(spec, &rng);
  }
}

ModelSpec MakeModelSpec(int32_t kind, int32_t fine_method) {
  ModelSpec spec;
  spec.kind = kind;
  spec.classes = ClassCountForKind(kind);
  spec.ext_classes = ExtClassCountForKind(kind);
  const size_t classes = static_cast<size_t>(spec.classes);
  const size_t ext = static_cast<size_t>(spec.ext_classes);

  spec.codes.resize(classes);
  for (size_t i = 0; i < classes; ++i) spec.codes[i] = static_cast<uint16_t>(0x4E00 + i);
  spec.ext_codes.resize(ext);
  for (size_t i = 0; i < ext; ++i) spec.ext_codes[i] = static_cast<uint16_t>(0x3400 + i);

  spec.cluster_centres.assign(kClusterCount * kCoarseDims, 0);
  std::vector<std::vector<uint16_t>> clusters(kClusterCount);
  // Dealing the classes out in turn keeps the lists even: 4390 classes over 300 clusters put 15 in
  // each of the first 190 and 14 in the others.
  for (size_t i = 0; i < classes; ++i) clusters[i % kClusterCount].push_back(static_cast<uint16_t>(i));
  SetClusters(&spec, clusters);

  spec.projection.assign(kReducedDim * kFeatureCount, 0.0f);
  spec.class_means.assign(classes * kReducedDim, 0);
  SetFineMethod(&spec, fine_method, 0);

  spec.coarse_ratio.assign(classes, 1.5f);
  spec.fine_ratio.assign(classes, 1.5f);

  spec.has_ext = ext > 0;
  spec.ext_templates.assign(ext * kReducedDim, 0);
  // A code table of nothing but 0xFFFF means no users, since the list ends at the first such
  // entry.
  spec.user_codes.assign(kUserCapacity, 0xFFFF);
  return spec;
}

// Starts from the plain model, so the codes stay the same for every seed. The order of the loops
// is part of the result: moving one or adding a draw changes the tables filled after it.
ModelSpec MakeRandomModel(int32_t kind, int32_t fine_method, uint32_t seed) {
  ModelSpec spec = MakeModelSpec(kind, fine_method);
  Rng rng(seed);
  const size_t classes = static_cast<size_t>(spec.classes);

  for (auto& v : spec.cluster_centres) v = static_cast<int16_t>(rng.Range(-300, 300));
  std::vector<std::vector<uint16_t>> clusters(kClusterCount);
  for (size_t i = 0; i < classes; ++i) clusters[rng.Below(kClusterCount)].push_back(static_cast<uint16_t>(i));
  SetClusters(&spec, clusters);

  for (auto& v : spec.projection) v = rng.Uniform(-0.05f, 0.05f);
  for (auto& v : spec.class_means) v = static_cast<int16_t>(rng.Range(-300, 300));
  // Setting the low bit keeps the seed from being 0, which would ask for zero tables. The fine
  // tables use a generator of their own, so the ratios drawn below do not depend on the fine
  // method.
  SetFineMethod(&spec, fine_method, seed | 1u);
  for (auto& v : spec.coarse_ratio) v = rng.Uniform(1.1f, 2.0f);
  for (auto& v : spec.fine_ratio) v = rng.Uniform(1.1f, 2.0f);
  for (auto& v : spec.ext_templates) v = static_cast<int16_t>(rng.Range(-300, 300));
  return spec;
}

// The lists go into local tables first, so a false return leaves the spec unchanged. Lists past
// kClusterCount are ignored, and class numbers are not checked for range or repeats.
bool SetClusters(ModelSpec* spec, const std::vector<std::vector<uint16_t>>& clusters) {
  const size_t members = static_cast<size_t>(spec->classes) + kClusterCount;
  std::vector<uint16_t> table;
  std::vector<int16_t> offsets(kClusterCount, 0);
  for (int c = 0; c < kClusterCount; ++c) {
    offsets[c] = static_cast<int16_t>(table.size());
    if (c < static_cast<int>(clusters.size())) {
      table.insert(table.end(), clusters[c].begin(), clusters[c].end());
    }
    // Even an empty cluster gets its terminator, so its offset points at 0xFFFF and not at the
    // next cluster's list.
    table.push_back(0xFFFF);
  }
  // There is room for each class once plus one terminator per cluster: 4390 classes and 300
  // clusters fill 4690 entries exactly, so listing one class twice without dropping another fails.
  if (table.size() > members) return false;
  table.resize(members, 0xFFFF);
  spec->cluster_members = table;
  spec->cluster_offsets = offsets;
  return true;
}

void SetClassMean(ModelSpec* spec, int32_t cls, const std::vector<int16_t>& row) {
  SetRow(&spec->class_means, static_cast<size_t>(cls), kReducedDim, row);
}

void SetClusterCentre(ModelSpec* spec, int32_t cluster, const std::vector<int16_t>& row) {
  SetRow(&spec->cluster_centres, static_cast<size_t>(cluster), kCoarseDims, row);
}

void SetExtTemplate(ModelSpec* spec, int32_t index, uint16_t code, const std::vector<int16_t>& row) {
  if (spec->ext_codes.size() <= static_cast<size_t>(index)) spec->ext_codes.resize(index + 1, 0);
  spec->ext_codes[index] = code;
  SetRow(&spec->ext_templates, static_cast<size_t>(index), kReducedDim, row);
}

void SetDistRatio(ModelSpec* spec, int32_t cls, float threshold) {
  const size_t bytes = static_cast<size_t>(spec->classes) * kDistRatioRecord;
  if (spec->dist_ratio.size() < bytes) spec->dist_ratio.resize(bytes, 0);
  // With records of 20 bytes, the threshold of class 3 starts at byte 3 * 20 + 12 = 72. The other
  // bytes of a new record stay zero.
  std::memcpy(&spec->dist_ratio[static_cast<size_t>(cls) * kDistRatioRecord + 12], &threshold, 4);
  spec->has_dist = true;
}

// Codes past kUserCapacity are dropped, while the templates are stored as given, so the caller
// keeps the two in step. A 0xFFFF among the codes ends the user list there.
void SetUsers(ModelSpec* spec, const std::vector<uint16_t>& codes,
              const std::vector<int16_t>& templates) {
  spec->user_codes.assign(kUserCapacity, 0xFFFF);
  for (size_t i = 0; i < codes.size() && i < kUserCapacity; ++i) spec->user_codes[i] = codes[i];
  spec->user_templates = templates;
  spec->has_user = true;
}

void SetUserTemplate(ModelSpec* spec, int32_t index, uint16_t code, const std::vector<int16_t>& row) {
  if (spec->user_codes.size() < kUserCapacity) spec->user_codes.resize(kUserCapacity, 0xFFFF);
  spec->user_codes[static_cast<size_t>(index)] = code;
  SetRow(&spec->user_templates, static_cast<size_t>(index), kReducedDim, row);
  spec->has_user = true;
}

void SetRandomUsers(ModelSpec* spec, int32_t count, uint32_t seed) {
  Rng rng(seed ^ 0x05E5u);
  std::vector<uint16_t> codes(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) codes[i] = static_cast<uint16_t>(0xE000 + i);
  std::vector<int16_t> templates(static_cast<size_t>(count) * kReducedDim);
  for (auto& v : templates) v = static_cast<int16_t>(rng.Range(-300, 300));
  SetUsers(spec, codes, templates);
}

// Blocks follow each other with no padding or length fields, so a vector of the wrong size shifts
// everything after it. An unknown file gives no bytes.
std::vector<uint8_t> ModelFileBytes(const ModelSpec& spec, ModelFileKind file) {
  std::vector<uint8_t> out;
  switch (file) {
    case kCodeFile:
      AppendValues(&out, spec.codes);
      AppendValues(&out, spec.ext_codes);
      break;
    case kTreeFile:
      AppendValues(&out, spec.cluster_centres);
      AppendValues(&out, spec.cluster_members);
      AppendValues(&out, spec.cluster_offsets);
      break;
    case kPrintFile:
      // Both counts are int32_t, so the header takes 8 bytes; changing the type of these fields
      // would change the file.
      AppendValue(&out, spec.diag_count);
      AppendValue(&out, spec.mqdf_count);
      AppendValues(&out, spec.projection);
      AppendValues(&out, spec.class_means);
      AppendValues(&out, spec.mqdf_axes);
      AppendValues(&out, spec.mqdf_weights);
      if (WritesScale(spec)) AppendValue(&out, spec.mqdf_scale);
      AppendValues(&out, spec.diagonal);
      break;
    case kRatioFile:
      AppendValues(&out, spec.coarse_ratio);
      AppendValues(&out, spec.fine_ratio);
      break;
    case kDistFile:
      AppendValues(&out, spec.dist_ratio);
      break;
    case kExtFile:
      AppendValues(&out, spec.ext_templates);
      break;
    case kUserFile:
      AppendValues(&out, spec.user_codes);
      AppendValues(&out, spec.user_templates);
      break;
    default:
      break;
  }
  return out;
}

// Offsets are running sums of the sizes before them. In the print file the counts lie at 0 and 4
// and the projection at 8; its 96 * 256 floats take 98304 bytes, so the class means start at
// 98312.
std::vector<FileBlock> ModelFileBlocks(const ModelSpec& spec, ModelFileKind file) {
  std::vector<FileBlock> blocks;
  size_t at = 0;
  auto add = [&](int32_t id, const char* name, size_t size) {
    blocks.push_back(FileBlock{name, at, size, id});
    at += size;
  };
  switch (file) {
    case kCodeFile:
      add(zishi::kCodeMainBlock, "code table", spec.codes.size() * 2);
      if (spec.ext_classes > 0) add(zishi::kCodeExtBlock, "extension code table", spec.ext_codes.size() * 2);
      break;
    case kTreeFile:
      add(zishi::kTreeCentreBlock, "cluster centres", spec.cluster_centres.size() * 2);
      add(zishi::kTreeMemberBlock, "cluster member lists", spec.cluster_members.size() * 2);
      add(zishi::kTreeOffsetBlock, "cluster member offsets", spec.cluster_offsets.size() * 2);
      break;
    case kPrintFile:
      add(zishi::kPrintCountBlock, "diagonal class count", 4);
      add(zishi::kPrintCountBlock, "MQDF class count", 4);
      add(zishi::kPrintProjectionBlock, "projection matrix", spec.projection.size() * 4);
      add(zishi::kPrintMeanBlock, "class means", spec.class_means.size() * 2);
      add(zishi::kPrintAxisBlock, "MQDF axis table", spec.mqdf_axes.size());
      add(zishi::kPrintWeightBlock, "MQDF weight table", spec.mqdf_weights.size() * 4);
      // Must be the same condition as in ModelFileBytes, or the offset of the diagonal table would
      // be 4 bytes off.
      if (WritesScale(spec)) add(zishi::kPrintScaleBlock, "MQDF scale", 4);
      add(zishi::kPrintDiagonalBlock, "diagonal table", spec.diagonal.size());
      break;
    case kRatioFile:
      add(zishi::kRatioCoarseBlock, "coarse ratio table", spec.coarse_ratio.size() * 4);
      add(zishi::kRatioFineBlock, "fine ratio table", spec.fine_ratio.size() * 4);
      break;
    case kDistFile:
      add(zishi::kDistRecordBlock, "distance-ratio table", spec.dist_ratio.size());
      break;
    case kExtFile:
      add(zishi::kExtTemplateBlock, "extension templates", spec.ext_templates.size() * 2);
      break;
    case kUserFile:
      add(zishi::kUserCodeBlock, "user code table", spec.user_codes.size() * 2);
      add(zishi::kUserTemplateBlock, "user templates", spec.user_templates.size() * 2);
      break;
    default:
      break;
  }
  return blocks;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An empty directory leaves the name relative; a separator put in front would point at the root.
  if (dir.empty()) return name;
  char last = dir[dir.size() - 1];
  if (last == '/' || last == '\\') return dir + name;
  return dir + "/" + name;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that it runs even after a short write; it also flushes the buffer, so a
  // full disk may show up only here.
  return std::fclose(f) == 0 && ok;
}

// Stops at the first file that fails and leaves those already written in place. Files that are
// skipped are not deleted, so an older copy in dir stays there.
bool WriteModelFiles(const ModelSpec& spec, const std::string& dir, const WriteOptions& options) {
  for (int i = 0; i < kModelFileCount; ++i) {
    ModelFileKind file = static_cast<ModelFileKind>(i);
    if (options.omit[i]) continue;
    if (file == kDistFile && !spec.has_dist) continue;
    if (file == kExtFile && !spec.has_ext) continue;
    if (file == kUserFile && !spec.has_user) continue;
    std::vector<uint8_t> bytes = ModelFileBytes(spec, file);
    // A negative limit means no cut, 0 gives an empty file, and a limit at or above the size
    // changes nothing; a file is never lengthened.
    if (options.truncate[i] >= 0 && static_cast<size_t>(options.truncate[i]) < bytes.size()) {
      bytes.resize(static_cast<size_t>(options.truncate[i]));
    }
    if (!WriteFileBytes(JoinPath(dir, ModelFileName(spec.kind, file)), bytes)) return false;
  }
  return true;
}

bool RemoveModelFile(const std::string& dir, int32_t kind, ModelFileKind file) {
  return std::remove(JoinPath(dir, ModelFileName(kind, file)).c_str()) == 0;
}

// Reads the part to keep and writes the file anew from it. A file shorter than the limit keeps its
// length, because content is cut to what was read. False when the file cannot be opened or
// written.
bool TruncateModelFile(const std::string& dir, int32_t kind, ModelFileKind file, size_t bytes) {
  std::string path = JoinPath(dir, ModelFileName(kind, file));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<uint8_t> content(bytes);
  size_t got = bytes == 0 ? 0 : std::fread(content.data(), 1, bytes, f);
  // Closed before the rewrite, which opens the same path and empties it.
  std::fclose(f);
  content.resize(got);
  return WriteFileBytes(path, content);
}

}  // namespace zishi_test
