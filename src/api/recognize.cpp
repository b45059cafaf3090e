// The recognition sequence: request checks, work bitmap, normalisation,
// features, classification, result assembly and the two merges.
#include "api/recognize.h"

#include <cstdint>
#include <cstring>

#include "api/result.h"
#include "classify/coarse.h"
#include "classify/fine.h"
#include "classify/merge_ext.h"
#include "classify/merge_user.h"
#include "features/features.h"
#include "image/normalise.h"
#include "image/work_bitmap.h"
#include "platform/heap.h"

namespace zishi {
namespace {

bool IsValidKind(int32_t kind) { return kind == 0 || kind == 1 || kind == 5 || kind == 10; }

// Largest extent the 16-bit work bitmap side admits without wrapping.
constexpr int32_t kMaxExtent = 65534;

// Copies the list up to its end marker (at most capacity - 1 entries).
int32_t CopyList(const Candidate* list, Candidate* out, int32_t capacity) {
  int32_t n = 0;
  while (n < capacity - 1 && list[n].id != kEndMarker) {
    out[n] = list[n];
    ++n;
  }
  out[n].id = kEndMarker;
  return n;
}

// max(end - start - 1, 0), computed without overflow and kept in 32 bits.
int32_t InitialBoxEdge(int32_t start, int32_t end) {
  int64_t edge = static_cast<int64_t>(end) - start - 1;
  if (edge < 0) return 0;
  return edge > INT32_MAX ? INT32_MAX : static_cast<int32_t>(edge);
}

}  // namespace

int32_t PrepareRequestGlyph(const RecogRequest* request, int32_t* side_out, uint8_t norm[kNormBytes],
                            uint8_t unpacked[kUnpackedBytes], float features[kFeatureCount],
                            int32_t* aspect) {
  // Request limits: the side must not wrap, and a non-empty box must lie in
  // readable rows and fit the work bitmap.
  int32_t m = request->extent1 > request->extent2 ? request->extent1 : request->extent2;
  if (m < -1 || m > kMaxExtent) return RC_BAD_ARG;
  int32_t side = m + 1 == 0 ? 1 : m + 1;
  bool box_empty = !(request->top < request->bottom && request->left < request->right);
  if (!box_empty) {
    if (request->rows == nullptr || request->top < 0 || request->left < 0) return RC_BAD_ARG;
    // Differences in 64 bits: top and bottom are arbitrary 32-bit values.
    if (static_cast<int64_t>(request->bottom) - request->top > side) return RC_BAD_ARG;
    if (static_cast<int64_t>(request->right) - request->left > side) return RC_BAD_ARG;
  }
  *side_out = side;

  WorkBitmap bitmap;
  bitmap.side = static_cast<uint16_t>(side);
  bitmap.stride = (side + 7) >> 3;
  size_t bytes = static_cast<size_t>(side) * static_cast<size_t>(bitmap.stride);
  bitmap.bits = static_cast<uint8_t*>(HeapAllocate(bytes));
  if (bitmap.bits == nullptr) return RC_NO_MEMORY;
  std::memset(bitmap.bits, 0, bytes);

  if (!box_empty) {
    CopyCharacterBox(request->rows, request->top, request->bottom, request->left, request->right,
                     &bitmap);
  }
  // The initial box covers the copied box; an empty request leaves it one
  // column wide or one row high, and trimming then reports no glyph.
  GlyphBox box;
  box.left = 0;
  box.top = 0;
  box.right = InitialBoxEdge(request->left, request->right);
  box.bottom = InitialBoxEdge(request->top, request->bottom);

  *aspect = NormaliseGlyph(&bitmap, &box, norm);
  HeapRelease(bitmap.bits);

  UnpackGlyph(norm, unpacked);
  ExtractFeatures(unpacked, features);
  return RC_OK;
}

int32_t RecognizeCharacter(const Model* model, RecogWork* work, const RecogRequest* request,
                           RecogResult* result, RecogTrace* trace) {
  if (request == nullptr || result == nullptr) return RC_BAD_ARG;
  if (!IsValidKind(request->kind)) return RC_BAD_ARG;
  if ((request->options & OPTION_RESERVED_MUST_BE_CLEAR) != 0) return RC_BAD_ARG;
  if (model == nullptr || work == nullptr || model->codes == nullptr) return RC_NO_FILE;

  int32_t side = 0;
  int32_t aspect = 0;
  uint8_t norm[kNormBytes];
  float features[kFeatureCount];
  int32_t rc = PrepareRequestGlyph(request, &side, norm, work->unpacked, features, &aspect);
  if (rc == RC_BAD_ARG) return rc;
  work->options = request->options;
  work->side = static_cast<uint16_t>(side);
  if (rc != RC_OK) return rc;

  if (trace == nullptr) {
    ClassifyFeatures(model, work, features);
  } else {
    // The same stages as ClassifyFeatures, with the coarse list noted between.
    trace->aspect = aspect;
    std::memcpy(trace->norm, norm, sizeof norm);
    std::memcpy(trace->features, features, sizeof features);
    ProjectFeatures(model, features, work->reduced);
    CoarseSearch(model, work);
    trace->coarse_count = CopyList(work->candidates, trace->coarse, 32);
    ScoreCandidates(model, work);
    trace->fine_count = CopyList(work->candidates, trace->fine, 11);
  }

  uint16_t top_class = TranslateCandidateCodes(model, work);
  rc = MergeUserCandidates(model, work);
  if (rc != RC_OK) return rc;
  FillRecogResult(model, work, request->kind, top_class, result);
  if (model->extension) {
    ReportedCandidates merged_list;
    bool merged = false;
    rc = MergeExtensionCandidates(model, work, &merged_list, &merged);
    if (rc != RC_OK) return rc;
    if (merged) WriteReportedCandidates(merged_list, result);
  }
  return RC_OK;
}

}  // namespace zishi
