// Model file loading: the seven files of a family, read block by block into the
// allocated tables, with the fine method chosen from the print file's header.
#include <cstddef>
#include <cstdint>

#include "classify/coarse.h"
#include "model/files.h"
#include "model/model.h"
#include "platform/file.h"
#include "platform/heap.h"
#include "zishi/zishi.h"

namespace zishi {
namespace {

// A bare model file name as the path service takes it.
struct FileName {
  ZishiChar16 text[16];
};

constexpr FileName MakeFileName(const char* ascii) {
  FileName name{};
  for (int i = 0; i < 15 && ascii[i] != 0; ++i) name.text[i] = static_cast<ZishiChar16>(ascii[i]);
  return name;
}

// The family's file names as the path service takes them, [family][file].
struct FamilyFiles {
  FileName names[kModelFileCount];
};

constexpr FamilyFiles MakeFamilyFiles(int32_t family) {
  FamilyFiles files{};
  for (int32_t f = 0; f < kModelFileCount; ++f) {
    files.names[f] = MakeFileName(FamilyFileName(family, static_cast<ModelFileId>(f)));
  }
  return files;
}

constexpr FamilyFiles kFamilies[2] = {MakeFamilyFiles(0), MakeFamilyFiles(1)};

// Asks the path service for the file's path and opens it right away: the
// service may reuse its buffer at the next call.  Null when either fails.
ModelFile* OpenNamedFile(PathService paths, const FileName& name) {
  if (paths == nullptr) return nullptr;
  return OpenModelFile(paths(name.text));
}

// An open model file read block by block; each block read is noted in the
// load's report first, so a failure leaves there the block it failed on.
struct BlockReader {
  ModelFile* file;
  LoadReport* report;
  void At(int32_t block) { report->block = block; }
  // True when the block delivered all count elements.
  bool Read(int32_t block, void* out, size_t size, size_t count) {
    At(block);
    return ReadModelBlock(file, out, size, count) == count;
  }
};

int32_t ReadCodeFile(Model* model, BlockReader* file) {
  if (!file->Read(kCodeMainBlock, model->codes, 2, static_cast<size_t>(model->classes))) return RC_BAD_FILE;
  if (model->extension &&
      !file->Read(kCodeExtBlock, model->ext_codes, 2, static_cast<size_t>(model->extension_classes))) {
    return RC_BAD_FILE;
  }
  return RC_OK;
}

// The coarse search walks the cluster lists without bounds of its own, so the
// tree is checked here: every offset starts a list inside the member table
// that ends with 0xFFFF there, every member reached is a class index, and the
// longest list cannot carry the collection past the cluster block at the end
// of the candidate array (coarse keep - 1 entries before the last cluster
// taken, then the whole cluster, then the end marker).
bool IsValidClusterIndex(const Model* model) {
  const int32_t members = model->classes + kClusterCount;
  const int32_t block_start = model->classes - kClusterCount;
  int32_t largest = 0;
  for (int c = 0; c < kClusterCount; ++c) {
    int32_t start = model->cluster_offsets[c];
    if (start < 0 || start >= members) return false;
    int32_t pos = start;
    while (pos < members && model->cluster_members[pos] != kEndMarker) {
      if (model->cluster_members[pos] >= model->classes) return false;
      ++pos;
    }
    if (pos == members) return false;
    if (pos - start > largest) largest = pos - start;
  }
  return static_cast<int64_t>(model->coarse_keep) + largest - 1 < block_start;
}

int32_t ReadTreeFile(Model* model, BlockReader* file) {
  const size_t members = static_cast<size_t>(model->classes) + kClusterCount;
  if (!file->Read(kTreeCentreBlock, model->cluster_rows[0], 2 * kCoarseDims, kClusterCount)) return RC_BAD_FILE;
  if (!file->Read(kTreeMemberBlock, model->cluster_members, 2, members)) return RC_BAD_FILE;
  if (!file->Read(kTreeOffsetBlock, model->cluster_offsets, 2, kClusterCount)) return RC_BAD_FILE;
  file->At(kTreeIndexCheck);
  if (!IsValidClusterIndex(model)) return RC_BAD_FILE;
  return RC_OK;
}

// Allocates the per-class statistics the fine method needs.
bool AllocateFineTables(Model* model) {
  const size_t d = static_cast<size_t>(model->diag_classes);
  const size_t q = static_cast<size_t>(model->mqdf_classes);
  const size_t k = static_cast<size_t>(model->axis_count);
  const size_t n = static_cast<size_t>(model->reduced_dim);
  const int32_t method = model->fine_method;
  if (method >= 1 && method <= 4) {
    model->diagonal = static_cast<uint8_t*>(HeapAllocate(d * (n + 4)));
    if (model->diagonal == nullptr) return false;
  }
  if (method >= 2 && method <= 5) {
    model->mqdf_weights = static_cast<float*>(HeapAllocate(q * (k + 1) * 4));
    if (model->mqdf_weights == nullptr) return false;
    model->mqdf_axes = static_cast<int8_t*>(HeapAllocate(q * k * n));
    if (model->mqdf_axes == nullptr) return false;
  }
  return true;
}

int32_t ReadPrintFile(Model* model, BlockReader* file) {
  int32_t d = 0;
  int32_t q = 0;
  if (!file->Read(kPrintCountBlock, &d, 4, 1)) return RC_BAD_FILE;
  if (!file->Read(kPrintCountBlock, &q, 4, 1)) return RC_BAD_FILE;
  const int32_t method = ChooseFineMethod(model->classes, d, q);
  if (method < 0) return RC_BAD_FILE;
  model->diag_classes = d;
  model->mqdf_classes = q;
  model->fine_method = method;
  if (!AllocateFineTables(model)) return RC_NO_MEMORY;

  const size_t n = static_cast<size_t>(model->reduced_dim);
  const size_t k = static_cast<size_t>(model->axis_count);
  const size_t classes = static_cast<size_t>(model->classes);
  if (!file->Read(kPrintProjectionBlock, model->projection, 4, n * kFeatureCount)) return RC_BAD_FILE;
  if (!file->Read(kPrintMeanBlock, model->class_means, 2, classes * n)) return RC_BAD_FILE;
  if (!file->Read(kPrintAxisBlock, model->mqdf_axes, 1, static_cast<size_t>(q) * k * n)) return RC_BAD_FILE;
  if (!file->Read(kPrintWeightBlock, model->mqdf_weights, 4, static_cast<size_t>(q) * (k + 1))) {
    return RC_BAD_FILE;
  }
  if (method >= 2 && !file->Read(kPrintScaleBlock, &model->mqdf_scale, 4, 1)) return RC_BAD_FILE;
  if (!file->Read(kPrintDiagonalBlock, model->diagonal, 1, static_cast<size_t>(d) * (n + 4))) return RC_BAD_FILE;
  return RC_OK;
}

int32_t ReadRatioFile(Model* model, BlockReader* file) {
  const size_t classes = static_cast<size_t>(model->classes);
  if (!file->Read(kRatioCoarseBlock, model->coarse_ratio, 4, classes)) return RC_BAD_FILE;
  if (!file->Read(kRatioFineBlock, model->fine_ratio, 4, classes)) return RC_BAD_FILE;
  return RC_OK;
}

int32_t ReadDistRatioFile(Model* model, BlockReader* file) {
  const size_t classes = static_cast<size_t>(model->classes);
  file->At(kDistRecordBlock);
  model->dist_ratio = static_cast<uint8_t*>(HeapAllocate(classes * kDistRatioRecord));
  if (model->dist_ratio == nullptr) return RC_NO_MEMORY;
  if (!file->Read(kDistRecordBlock, model->dist_ratio, kDistRatioRecord, classes)) return RC_BAD_FILE;
  return RC_OK;
}

int32_t ReadExtensionFile(Model* model, BlockReader* file) {
  const size_t count =
      static_cast<size_t>(model->extension_classes) * static_cast<size_t>(model->reduced_dim);
  if (!file->Read(kExtTemplateBlock, model->ext_templates, 2, count)) return RC_BAD_FILE;
  FillExtensionLanes(model);
  return RC_OK;
}

int32_t ReadUserFile(Model* model, BlockReader* file) {
  if (!file->Read(kUserCodeBlock, model->user_codes, 2, kUserCapacity)) return RC_BAD_FILE;
  int32_t count = 0;
  while (count < kUserCapacity && model->user_codes[count] != kEndMarker) ++count;
  model->user_count = count;
  if (count == 0) return RC_OK;
  const size_t values = static_cast<size_t>(count) * static_cast<size_t>(model->reduced_dim);
  file->At(kUserTemplateBlock);
  model->user_templates = static_cast<int16_t*>(HeapAllocate(values * 2));
  if (model->user_templates == nullptr) return RC_NO_MEMORY;
  if (!file->Read(kUserTemplateBlock, model->user_templates, 2, values)) return RC_BAD_FILE;
  return RC_OK;
}

// Opens a file and reads it with read, then closes it; the report names the
// file from the start.  RC_NO_FILE when it cannot be opened.
int32_t LoadFile(Model* model, PathService paths, const FamilyFiles& files, ModelFileId id,
                 int32_t (*read)(Model*, BlockReader*), LoadReport* report) {
  report->file = id;
  report->block = kNoBlock;
  ModelFile* file = OpenNamedFile(paths, files.names[id]);
  if (file == nullptr) return RC_NO_FILE;
  BlockReader reader{file, report};
  int32_t rc = read(model, &reader);
  CloseModelFile(file);
  return rc;
}

int32_t LoadFamilyFiles(ModelState* state, int32_t selector, PathService paths, LoadReport* report) {
  Model* model = &state->model;
  const FamilyFiles& files = kFamilies[selector == 0 ? 0 : 1];

  int32_t rc = LoadFile(model, paths, files, kCodeFile, ReadCodeFile, report);
  if (rc != RC_OK) return rc;
  rc = LoadFile(model, paths, files, kTreeFile, ReadTreeFile, report);
  if (rc != RC_OK) return rc;
  rc = LoadFile(model, paths, files, kPrintFile, ReadPrintFile, report);
  if (rc != RC_OK) return rc;
  if (!BuildClusterMembers(model)) return RC_NO_MEMORY;
  rc = LoadFile(model, paths, files, kRatioFile, ReadRatioFile, report);
  if (rc != RC_OK) return rc;

  // The distance-ratio file is optional: without it the confidence flags use
  // fixed ratios.
  rc = LoadFile(model, paths, files, kDistFile, ReadDistRatioFile, report);
  model->dist_ratio_present = rc != RC_NO_FILE;
  if (rc != RC_OK && rc != RC_NO_FILE) return rc;

  if (model->extension) {
    rc = LoadFile(model, paths, files, kExtFile, ReadExtensionFile, report);
    if (rc != RC_OK) return rc;
  }

  // The user file is optional too: without it there are no user characters.
  model->user_count = 0;
  rc = LoadFile(model, paths, files, kUserFile, ReadUserFile, report);
  if (rc == RC_NO_FILE) rc = RC_OK;
  if (rc == RC_OK) {
    report->file = kModelFileCount;
    report->block = kNoBlock;
  }
  return rc;
}

}  // namespace

int32_t LoadModelFiles(ModelState* state, int32_t selector, PathService paths) {
  LoadReport report;
  return LoadFamilyFiles(state, selector, paths, &report);
}

int32_t LoadModelReporting(ModelState* state, int32_t kind, PathService paths, LoadReport* report) {
  report->file = kModelFileCount;
  report->block = kNoBlock;
  CharsetProfile profile;
  if (!CharsetProfileForKind(kind, &profile)) return RC_BAD_ARG;
  ReleaseModel(state);

  Model* model = &state->model;
  model->classes = profile.classes;
  model->reduced_dim = kReducedDim;
  model->axis_count = kAxisCount;
  model->extension = profile.extension;
  if (profile.extension) model->extension_classes = profile.extension_classes;

  if (!AllocateModel(state, profile.selector)) return RC_NO_MEMORY;
  int32_t rc = LoadFamilyFiles(state, profile.selector, paths, report);
  if (rc != RC_OK) ReleaseModel(state);
  return rc;
}

int32_t LoadModel(ModelState* state, int32_t kind, PathService paths) {
  LoadReport report;
  return LoadModelReporting(state, kind, paths, &report);
}

}  // namespace zishi
