// Extension charset merge (kinds 5 and 10): the extension templates nearest to
// the glyph, found on 20 dimensions and completed to 96 for the best six, are
// penalised and merged with the main candidates into the list the result
// record reports.
#include "classify/merge_ext.h"

#include <limits>

#include "classify/best_six.h"
#include "classify/candidates.h"
#include "classify/convert.h"
#include "classify/leaf_search.h"
#include "classify/sums.h"
#include "model/ext_leaves.h"
#include "platform/heap.h"
#include "zishi/zishi.h"

namespace zishi {
namespace {

constexpr float kInitialBest = 1e25f;      // 0x69045951
constexpr float kFirstLimitFactor = kExtensionKeepFactor;  // 0x40000000: limit = 2 x B5
constexpr int32_t kFirstCut = 6;           // entries completed to 96 dimensions
constexpr float kSecondLimitFactor = 1.1f; // 0x3F8CCCCD: limit = 1.1 x aux of entry 4
constexpr int32_t kSecondCut = 5;          // extension candidates merged at most
constexpr float kExtensionFactor = 1.4f;   // 0x3FB33333: penalty on an extension distance
constexpr int kMergedPositions = kReportedCandidates;
static_assert(kFirstCut == kBestSix, "the first cut takes the six smallest");

// Sum of squared differences over dimensions lo..hi-1, in order.
float PartialDistance(const float* x, const int16_t* t, int lo, int hi) {
  float sum = 0.0f;
  for (int j = lo; j < hi; ++j) {
    float d = x[j] - static_cast<float>(t[j]);
    sum += d * d;
  }
  return sum;
}

}  // namespace

bool NearestExtensionSix(const Model* model, const float* x, float* room, uint16_t* list,
                         Candidate top[kBestSix], int32_t* lines) {
  *lines = 0;
  const LeafKernels& kernels = ActiveLeafKernels();
  if (model->extension_classes <= 0 || kernels.nearest_by_leaves == nullptr) return false;
  const ExtensionLeaves leaves = ExtensionLeavesOf(model->ext_lanes, model->extension_classes);
  Candidate nearest[kNearestKept];
  for (Candidate& t : nearest) {
    t = Candidate{kEndMarker, 0.0f, std::numeric_limits<float>::infinity()};
  }
  *lines = kernels.nearest_by_leaves(x, leaves, room, list, nearest);
  const Candidate& sixth = nearest[kBestSix - 1];
  if (sixth.id == kEndMarker || !(sixth.dist < kInitialBest)) return false;
  for (int k = 1; k < kNearestKept; ++k) {
    if (!(nearest[k - 1].dist < nearest[k].dist)) return false;
  }
  for (int k = 0; k < kBestSix; ++k) top[k] = nearest[k];
  return true;
}

bool IsFirstCutPlain(const SumKernels& sums, const Candidate top[kBestSix], const float* d,
                    int32_t count, float limit) {
  if (top[kBestSix - 1].id == kEndMarker || !(top[kBestSix - 1].dist < limit)) return false;
  for (int k = 1; k < kBestSix; ++k) {
    if (!(top[k - 1].dist < top[k].dist)) return false;
  }
  return sums.count_at_most(d, count, top[kBestSix - 1].dist) == kBestSix;
}

int32_t MergeExtensionCandidates(const Model* model, const RecogWork* work,
                                 ReportedCandidates* out, bool* merged) {
  *merged = false;
  int32_t count = model->extension_classes;
  if (count < 0) count = 0;
  // The work list, then the distances of whole lane blocks from a line
  // boundary: in the work tables' room, or in a block of their own.
  void* block = work->ext_scratch;
  void* own = nullptr;
  if (block == nullptr) {
    own = HeapAllocate(ExtensionScratchBytes(count));
    if (own == nullptr) return RC_NO_MEMORY;
    block = own;
  }
  const size_t list_bytes = (static_cast<size_t>(count) + 1) * sizeof(Candidate);
  Candidate* ext = static_cast<Candidate*>(block);
  float* d = AlignToLine(reinterpret_cast<float*>(static_cast<unsigned char*>(block) + list_bytes));

  const Candidate* list = work->candidates;
  int main_length = 0;
  while (main_length < 5 && list[main_length].id != kEndMarker) ++main_length;
  if (main_length == 0) {
    // The result is already empty and stays so.
    HeapRelease(own);
    return RC_OK;
  }

  // Distances on the first 20 dimensions; the templates within twice the
  // sixth best of them, ranked for the first cut.  The six nearest found
  // through the leaves are that cut whenever they are plain; otherwise every
  // template's distance decides.  The work list's room holds the leaf list
  // until the cut is written to it.
  const SumKernels& sums = ActiveSumKernels();
  const float* x = work->reduced;
  Candidate top[kBestSix];
  float limit = 0.0f;
  int32_t lines = 0;
  bool plain = NearestExtensionSix(model, x, d, reinterpret_cast<uint16_t*>(ext), top, &lines);
  if (!plain) {
    float best[kBestSix];
    for (float& b : best) b = kInitialBest;
    for (Candidate& t : top) t = Candidate{kEndMarker, 0.0f, std::numeric_limits<float>::infinity()};
    sums.extension_search(x, AlignToLine(model->ext_lanes), count, d, best, top);
    limit = kFirstLimitFactor * best[5];
    plain = IsFirstCutPlain(sums, top, d, count, limit);
  }
  if (plain) {
    for (int k = 0; k < kFirstCut; ++k) ext[k] = top[k];
    ext[kFirstCut].id = kEndMarker;
  } else {
    int32_t m1 = sums.gather_below(d, count, limit, ext);
    ext[m1].id = kEndMarker;
    PartialSortCandidates(ext, m1, kFirstCut);
  }
  for (int k = 0; ext[k].id != kEndMarker; ++k) {
    const int16_t* t = model->ext_templates + static_cast<size_t>(ext[k].id) * kReducedDim;
    ext[k].dist = ext[k].dist + PartialDistance(x, t, kCoarseDims, kReducedDim);
  }

  // The fifth main candidate's distance, or the last one's in a shorter list.
  int32_t m2 = FilterCandidates(ext, kSecondLimitFactor * list[main_length - 1].aux);
  if (m2 == 0) {
    HeapRelease(own);
    return RC_OK;
  }
  PartialSortCandidates(ext, m2, kSecondCut);
  for (int k = 0; ext[k].id != kEndMarker; ++k) {
    ext[k].id = model->ext_codes[ext[k].id];
    ext[k].aux = ext[k].dist;
    ext[k].dist = ext[k].dist * kExtensionFactor;
  }

  float r = list[0].aux / list[0].dist;
  int h = 0;
  int g = 0;
  int k = 0;
  for (; k < kMergedPositions; ++k) {
    const Candidate& main = list[h];
    const Candidate& extra = ext[g];
    if (main.id == kEndMarker || extra.id == kEndMarker) break;
    if (!(extra.dist >= main.aux)) {
      // The extension candidate comes first; its score never exceeds that of
      // the main candidate that follows it by more than the mean allows.
      int32_t t = ExtensionDistance(extra.dist / r);
      if (static_cast<float>(t) > main.dist) {
        int32_t p = k == 0 ? 0 : out->distances[k - 1];
        t = TruncateOrZero(static_cast<float>(p) + main.dist) / 2;
      }
      out->codes[k] = extra.id;
      out->distances[k] = LowBits16(t);
      ++g;
    } else {
      out->codes[k] = main.id;
      out->distances[k] = ReportedDistance(main.dist);
      ++h;
    }
  }
  out->count = k;
  *merged = true;

  HeapRelease(own);
  return RC_OK;
}

}  // namespace zishi
