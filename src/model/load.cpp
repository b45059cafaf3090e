// Model file loading: the seven files of a family, read block by block into the
// allocated tables, with the fine method chosen from the print file's header.
#include <cstddef>
#include <cstdint>

#include "classify/coarse.h"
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

struct FamilyFiles {
  FileName code, tree, print, ratio, dist, ext, user;
};

// Index 0: simplified family (kinds 0, 5); 1: traditional (kinds 1, 10).
constexpr FamilyFiles kFamilies[2] = {
    {MakeFileName("sccode.uni"), MakeFileName("sctree.dat"), MakeFileName("scprint.dat"),
     MakeFileName("scserht.dat"), MakeFileName("scdist.dat"), MakeFileName("scprint2.dat"),
     MakeFileName("scuser.dat")},
    {MakeFileName("tccode.uni"), MakeFileName("tctree.dat"), MakeFileName("tcprint.dat"),
     MakeFileName("tcserht.dat"), MakeFileName("tcdist.dat"), MakeFileName("hkprint2.dat"),
     MakeFileName("tcuser.dat")},
};

// Asks the path service for the file's path and opens it right away: the
// service may reuse its buffer at the next call.  Null when either fails.
ModelFile* OpenNamedFile(PathService paths, const FileName& name) {
  if (paths == nullptr) return nullptr;
  return OpenModelFile(paths(name.text));
}

// True when the block delivered all count elements.
bool ReadBlock(ModelFile* file, void* out, size_t size, size_t count) {
  return ReadModelBlock(file, out, size, count) == count;
}

// The fine method of the print file's header counts, or -1 for a refused pair.
int32_t ChooseFineMethod(int32_t classes, int32_t d, int32_t q) {
  if (d == 0 && q == 0) return 0;
  if (d == classes) return q == 0 ? 1 : -1;
  if (d > 0 && d < classes && static_cast<int64_t>(d) + q == classes) {
    if (q >= 2000) return 2;
    if (q >= 1000) return 4;
    return 3;
  }
  if (d == 0 && q == classes) return 5;
  return -1;
}

int32_t ReadCodeFile(Model* model, ModelFile* file) {
  if (!ReadBlock(file, model->codes, 2, static_cast<size_t>(model->classes))) return RC_BAD_FILE;
  if (model->extension &&
      !ReadBlock(file, model->ext_codes, 2, static_cast<size_t>(model->extension_classes))) {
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

int32_t ReadTreeFile(Model* model, ModelFile* file) {
  const size_t members = static_cast<size_t>(model->classes) + kClusterCount;
  if (!ReadBlock(file, model->cluster_rows[0], 2 * kCoarseDims, kClusterCount)) return RC_BAD_FILE;
  if (!ReadBlock(file, model->cluster_members, 2, members)) return RC_BAD_FILE;
  if (!ReadBlock(file, model->cluster_offsets, 2, kClusterCount)) return RC_BAD_FILE;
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

int32_t ReadPrintFile(Model* model, ModelFile* file) {
  int32_t d = 0;
  int32_t q = 0;
  if (!ReadBlock(file, &d, 4, 1)) return RC_BAD_FILE;
  if (!ReadBlock(file, &q, 4, 1)) return RC_BAD_FILE;
  const int32_t method = ChooseFineMethod(model->classes, d, q);
  if (method < 0) return RC_BAD_FILE;
  model->diag_classes = d;
  model->mqdf_classes = q;
  model->fine_method = method;
  if (!AllocateFineTables(model)) return RC_NO_MEMORY;

  const size_t n = static_cast<size_t>(model->reduced_dim);
  const size_t k = static_cast<size_t>(model->axis_count);
  const size_t classes = static_cast<size_t>(model->classes);
  if (!ReadBlock(file, model->projection, 4, n * kFeatureCount)) return RC_BAD_FILE;
  if (!ReadBlock(file, model->class_means, 2, classes * n)) return RC_BAD_FILE;
  if (!ReadBlock(file, model->mqdf_axes, 1, static_cast<size_t>(q) * k * n)) return RC_BAD_FILE;
  if (!ReadBlock(file, model->mqdf_weights, 4, static_cast<size_t>(q) * (k + 1))) return RC_BAD_FILE;
  if (method >= 2 && !ReadBlock(file, &model->mqdf_scale, 4, 1)) return RC_BAD_FILE;
  if (!ReadBlock(file, model->diagonal, 1, static_cast<size_t>(d) * (n + 4))) return RC_BAD_FILE;
  return RC_OK;
}

int32_t ReadRatioFile(Model* model, ModelFile* file) {
  const size_t classes = static_cast<size_t>(model->classes);
  if (!ReadBlock(file, model->coarse_ratio, 4, classes)) return RC_BAD_FILE;
  if (!ReadBlock(file, model->fine_ratio, 4, classes)) return RC_BAD_FILE;
  return RC_OK;
}

int32_t ReadDistRatioFile(Model* model, ModelFile* file) {
  const size_t classes = static_cast<size_t>(model->classes);
  model->dist_ratio = static_cast<uint8_t*>(HeapAllocate(classes * kDistRatioRecord));
  if (model->dist_ratio == nullptr) return RC_NO_MEMORY;
  if (!ReadBlock(file, model->dist_ratio, kDistRatioRecord, classes)) return RC_BAD_FILE;
  return RC_OK;
}

int32_t ReadExtensionFile(Model* model, ModelFile* file) {
  const size_t count =
      static_cast<size_t>(model->extension_classes) * static_cast<size_t>(model->reduced_dim);
  if (!ReadBlock(file, model->ext_templates, 2, count)) return RC_BAD_FILE;
  FillExtensionLanes(model);
  return RC_OK;
}

int32_t ReadUserFile(Model* model, ModelFile* file) {
  if (!ReadBlock(file, model->user_codes, 2, kUserCapacity)) return RC_BAD_FILE;
  int32_t count = 0;
  while (count < kUserCapacity && model->user_codes[count] != kEndMarker) ++count;
  model->user_count = count;
  if (count == 0) return RC_OK;
  const size_t values = static_cast<size_t>(count) * static_cast<size_t>(model->reduced_dim);
  model->user_templates = static_cast<int16_t*>(HeapAllocate(values * 2));
  if (model->user_templates == nullptr) return RC_NO_MEMORY;
  if (!ReadBlock(file, model->user_templates, 2, values)) return RC_BAD_FILE;
  return RC_OK;
}

// Opens a required file, reads it and closes it.
int32_t LoadRequiredFile(Model* model, PathService paths, const FileName& name,
                         int32_t (*read)(Model*, ModelFile*)) {
  ModelFile* file = OpenNamedFile(paths, name);
  if (file == nullptr) return RC_NO_FILE;
  int32_t rc = read(model, file);
  CloseModelFile(file);
  return rc;
}

}  // namespace

int32_t LoadModelFiles(ModelState* state, int32_t selector, PathService paths) {
  Model* model = &state->model;
  const FamilyFiles& files = kFamilies[selector == 0 ? 0 : 1];

  int32_t rc = LoadRequiredFile(model, paths, files.code, ReadCodeFile);
  if (rc != RC_OK) return rc;
  rc = LoadRequiredFile(model, paths, files.tree, ReadTreeFile);
  if (rc != RC_OK) return rc;
  rc = LoadRequiredFile(model, paths, files.print, ReadPrintFile);
  if (rc != RC_OK) return rc;
  if (!BuildClusterMembers(model)) return RC_NO_MEMORY;
  rc = LoadRequiredFile(model, paths, files.ratio, ReadRatioFile);
  if (rc != RC_OK) return rc;

  // The distance-ratio file is optional: without it the confidence flags use
  // fixed ratios.
  ModelFile* file = OpenNamedFile(paths, files.dist);
  model->dist_ratio_present = file != nullptr;
  if (file != nullptr) {
    rc = ReadDistRatioFile(model, file);
    CloseModelFile(file);
    if (rc != RC_OK) return rc;
  }

  if (model->extension) {
    rc = LoadRequiredFile(model, paths, files.ext, ReadExtensionFile);
    if (rc != RC_OK) return rc;
  }

  // The user file is optional too: without it there are no user characters.
  model->user_count = 0;
  file = OpenNamedFile(paths, files.user);
  if (file == nullptr) return RC_OK;
  rc = ReadUserFile(model, file);
  CloseModelFile(file);
  return rc;
}

int32_t LoadModel(ModelState* state, int32_t kind, PathService paths) {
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
  int32_t rc = LoadModelFiles(state, profile.selector, paths);
  if (rc != RC_OK) ReleaseModel(state);
  return rc;
}

}  // namespace zishi
