// Allocation and release of the model tables, and of the per-recognition tables
// of threads that recognise on their own.
#include <cstddef>
#include <cstdint>

#include "model/model.h"
#include "platform/heap.h"

namespace zishi {
namespace {

// Bytes of the cluster centre block: the row-start table, then the rows.
constexpr size_t kClusterRowStarts = sizeof(int16_t*) * kClusterCount;
// One allocation holds both parts, so a single release frees them. With the pointers first, the
// table sits at the block's own alignment, and the int16_t rows after it need no padding.
constexpr size_t kClusterBlockBytes =
    kClusterRowStarts + sizeof(int16_t) * kClusterCount * kCoarseDims;

// Takes a count of elements, not bytes, and runs no constructors. A null from the heap is passed
// straight on, so every caller has to test the result.
template <typename T>
T* AllocateArray(size_t count) {
  return static_cast<T*>(HeapAllocate(sizeof(T) * count));
}

// Takes the address of the pointer so that it can null it after the release; a second call on the
// same table then does nothing.
template <typename T>
void ReleaseTable(T** table) {
  if (*table == nullptr) return;
  HeapRelease(*table);
  *table = nullptr;
}

}  // namespace

// The caller sets classes, reduced_dim, axis_count, extension and extension_classes beforehand,
// since they size the tables. Each pointer in state must be null or hold a heap block, because
// ReleaseModel runs first. On failure everything is released again and false returned; on success
// the tables not asked for here, such as diagonal and user_templates, are left null.
bool AllocateModel(ModelState* state, int32_t selector) {
  Model* model = &state->model;
  RecogWork* work = &state->work;
  const size_t classes = static_cast<size_t>(model->classes);
  const size_t dim = static_cast<size_t>(model->reduced_dim);

  // Tables still held from an earlier model are returned, never overwritten,
  // so every pointer starts out null.
  ReleaseModel(state);

  // The tables every recognition needs first; all six are asked for, then
  // checked together.
  model->codes = AllocateArray<uint16_t>(classes);
  work->reduced = AllocateArray<float>(dim);
  work->proj_scratch = AllocateArray<float>(static_cast<size_t>(model->axis_count));
  model->class_means = AllocateArray<int16_t>(classes * dim);
  work->candidates = AllocateArray<Candidate>(classes);
  model->projection = AllocateArray<float>(dim * kFeatureCount);
  if (model->codes == nullptr || work->reduced == nullptr || work->proj_scratch == nullptr ||
      model->class_means == nullptr || work->candidates == nullptr ||
      model->projection == nullptr) {
    // Works on a half-filled set: if only projection failed, the other five are released and the
    // null one is skipped.
    ReleaseModel(state);
    return false;
  }

  model->cluster_count = kClusterCount;
  const KeepCounts keeps = KeepCountsForSelector(selector);
  model->coarse_keep = keeps.coarse;
  model->first_fine_keep = keeps.first_fine;
  model->second_fine_keep = keeps.second_fine;

  model->cluster_rows = static_cast<int16_t**>(HeapAllocate(kClusterBlockBytes));
  model->cluster_offsets = AllocateArray<int16_t>(kClusterCount);
  // One entry for each class and one more for each cluster.
  model->cluster_members = AllocateArray<uint16_t>(classes + kClusterCount);
  model->coarse_ratio = AllocateArray<float>(classes);
  model->fine_ratio = AllocateArray<float>(classes);
  if (model->cluster_rows == nullptr || model->cluster_offsets == nullptr ||
      model->cluster_members == nullptr || model->coarse_ratio == nullptr ||
      model->fine_ratio == nullptr) {
    ReleaseModel(state);
    return false;
  }

  // The rows follow the row-start table and one another without gaps.
  int16_t* rows = reinterpret_cast<int16_t*>(
      reinterpret_cast<unsigned char*>(model->cluster_rows) + kClusterRowStarts);
  // Row j starts j * kCoarseDims elements into the rows, so row 2 starts at 2 * kCoarseDims. The
  // row pointers lie inside the block and must never be released singly.
  for (int j = 0; j < kClusterCount; ++j) model->cluster_rows[j] = rows + j * kCoarseDims;

  if (model->extension) {
    const size_t ext = static_cast<size_t>(model->extension_classes);
    model->ext_codes = AllocateArray<uint16_t>(ext);
    model->ext_templates = AllocateArray<int16_t>(ext * dim);
    model->ext_lanes = AllocateArray<float>(ExtensionLaneFloats(model->extension_classes));
    // The size is already in bytes, so this goes to the heap directly and not through
    // AllocateArray.
    work->ext_scratch = HeapAllocate(ExtensionScratchBytes(model->extension_classes));
    if (model->ext_codes == nullptr || model->ext_templates == nullptr ||
        model->ext_lanes == nullptr || work->ext_scratch == nullptr) {
      ReleaseModel(state);
      return false;
    }
  }
  return true;
}

// Releases the tables of both the model and its work, and may be called repeatedly or on a partly
// allocated state. Sizes, keep counts and the extension flag stay as they were, which
// AllocateModel relies on.
void ReleaseModel(ModelState* state) {
  Model* model = &state->model;
  RecogWork* work = &state->work;
  ReleaseTable(&model->codes);
  ReleaseTable(&work->reduced);
  ReleaseTable(&work->proj_scratch);
  ReleaseTable(&model->class_means);
  ReleaseTable(&model->diagonal);
  ReleaseTable(&model->mqdf_weights);
  ReleaseTable(&model->mqdf_axes);
  ReleaseTable(&work->candidates);
  ReleaseTable(&model->projection);
  ReleaseTable(&model->cluster_rows);
  ReleaseTable(&model->cluster_offsets);
  ReleaseTable(&model->cluster_members);
  ReleaseTable(&model->coarse_ratio);
  ReleaseTable(&model->fine_ratio);
  ReleaseTable(&model->dist_ratio);
  ReleaseTable(&model->user_templates);
  // The extension tables go by their pointers, not by the extension flag, so
  // that no profile change between load and release can leak them.
  ReleaseTable(&model->ext_codes);
  ReleaseTable(&model->ext_templates);
  ReleaseTable(&model->ext_lanes);
  ReleaseTable(&work->ext_scratch);
  ReleaseTable(&model->member_block);
  // These pointers are only reset, not released one by one, so that none outlives the tables.
  for (ClusterMembers& m : model->members) m = ClusterMembers{nullptr, nullptr, nullptr, nullptr, 0};
  model->centre_lanes = nullptr;
  model->projection_columns = nullptr;
  model->projection_finite = 0;
}

// Overwrites the pointers in work without reading them, so work may start uninitialised, but one
// that still holds tables must go through ReleaseRecogWork first. The model is only read for its
// sizes.
bool AllocateRecogWork(const Model* model, RecogWork* work) {
  work->reduced = AllocateArray<float>(static_cast<size_t>(model->reduced_dim));
  work->proj_scratch = AllocateArray<float>(static_cast<size_t>(model->axis_count));
  work->candidates = AllocateArray<Candidate>(static_cast<size_t>(model->classes));
  // Set even without an extension, as ReleaseRecogWork tests this pointer.
  work->ext_scratch = nullptr;
  if (model->extension) work->ext_scratch = HeapAllocate(ExtensionScratchBytes(model->extension_classes));
  work->final_count = 0;
  work->options = 0;
  work->side = 0;
  // A null ext_scratch counts as a failure only when the model has an extension.
  if (work->reduced == nullptr || work->proj_scratch == nullptr || work->candidates == nullptr ||
      (model->extension && work->ext_scratch == nullptr)) {
    ReleaseRecogWork(work);
    return false;
  }
  return true;
}

void ReleaseRecogWork(RecogWork* work) {
  ReleaseTable(&work->reduced);
  ReleaseTable(&work->proj_scratch);
  ReleaseTable(&work->candidates);
  ReleaseTable(&work->ext_scratch);
}

}  // namespace zishi
