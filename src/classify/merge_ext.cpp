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

float SecondExtensionLimit(const Candidate* list) {
  int32_t n = 0;
  while (n < 5 && list[n].id != kEndMarker) ++n;
  return n == 0 ? std::numeric_limits<float>::quiet_NaN() : kSecondLimitFactor * list[n - 1].aux;
}

int32_t DistinctBelow(const Candidate* nearest, float cap) {
  if (nearest[kBestSix - 1].dist < cap) return -1;
  int32_t n = 0;
  while (n < kBestSix - 1 && nearest[n].dist < cap) ++n;
  for (int32_t k = 1; k < n; ++k) {
    if (!(nearest[k - 1].dist < nearest[k].dist)) return -1;
  }
  return n;
}

int32_t NearestExtensionSix(const Model* model, const float* x, float cap, float* room,
                            uint16_t* list, Candidate top[kBestSix], int32_t* lines) {
  *lines = 0;
  const LeafKernels& kernels = ActiveLeafKernels();
  if (model->extension_classes <= 0 || kernels.nearest_by_leaves == nullptr) return -1;
  const ExtensionLeaves leaves = ExtensionLeavesOf(model->ext_lanes, model->extension_classes);
  // Seeded at cap, the list takes only distances below it, and its sixth,
  // the search's limit, is never above it.
  if (!(cap <= kInitialBest)) cap = std::numeric_limits<float>::infinity();
  Candidate nearest[kNearestKept];
  for (Candidate& t : nearest) t = Candidate{kEndMarker, 0.0f, cap};
  *lines = kernels.nearest_by_leaves(x, leaves, room, list, nearest);
  int32_t n = kBestSix;
  const Candidate& sixth = nearest[kBestSix - 1];
  if (sixth.id == kEndMarker) {
    // Fewer than six below a finite cap: every template below it was read.
    n = cap <= kInitialBest ? DistinctBelow(nearest, cap) : -1;
  } else {
    if (!(sixth.dist < kInitialBest)) return -1;
    for (int k = 1; k < kNearestKept; ++k) {
      if (!(nearest[k - 1].dist < nearest[k].dist)) return -1;
    }
  }
  for (int k = 0; k < n; ++k) top[k] = nearest[k];
  return n;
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
  const float second_limit = SecondExtensionLimit(list);
  if (!(second_limit > 0.0f)) {
    // An empty main list stays empty; and no completed distance (never
    // negative) lies below a limit that is not above zero or is NaN.
    HeapRelease(own);
    return RC_OK;
  }

  // The first cut: the six nearest templates on the first 20 dimensions
  // (those within twice the sixth best of the distances, ranked), completed
  // to 96 dimensions; the second limit then keeps the cut's templates whose
  // completed distance lies strictly below it.  A completed distance is the
  // 20-dimension sum plus a sum of squares, which is not negative (or NaN or
  // +inf), and rounding is monotonic, so it never lies below the
  // 20-dimension sum: a template whose 20-dimension sum is not below the
  // limit never passes it, whatever the rest of the cut.  So the merge
  // depends only on the cut's templates below the limit on 20 dimensions,
  // and on their order in the cut, which the second filter keeps.  When
  // fewer than six templates lie below the limit (at most kInitialBest),
  // they are all in the cut: the full search's best[5] never falls below the
  // limit, so its limit of twice that is above them, and they are smaller
  // than every other template gathered; when their distances are distinct,
  // the ranking puts them first, ascending.  The cut is then replaced by
  // these templates alone, in that order: the second filter leaves exactly
  // the list it left before, and none at all when no template lies below
  // the limit.  Equal distances among them keep the full ranking, which
  // decides their order.
  //
  // The leaf search takes the limit as its cap from the start (a leaf whose
  // templates all lie at or above it is left out at once); where it cannot
  // decide, every template's distance does.  The work list's room holds the
  // leaf list until the cut is written to it.
  const SumKernels& sums = ActiveSumKernels();
  const float* x = work->reduced;
  Candidate top[kBestSix];
  float limit = 0.0f;
  int32_t lines = 0;
  int32_t cut = NearestExtensionSix(model, x, second_limit, d, reinterpret_cast<uint16_t*>(ext),
                                    top, &lines);
  if (cut < 0) {
    float best[kBestSix];
    for (float& b : best) b = kInitialBest;
    for (Candidate& t : top) t = Candidate{kEndMarker, 0.0f, std::numeric_limits<float>::infinity()};
    sums.extension_search(x, AlignToLine(model->ext_lanes), count, d, best, top);
    limit = kFirstLimitFactor * best[5];
    if (second_limit <= kInitialBest) cut = DistinctBelow(top, second_limit);
    if (cut < 0 && IsFirstCutPlain(sums, top, d, count, limit)) cut = kFirstCut;
  }
  if (cut >= 0) {
    for (int k = 0; k < cut; ++k) ext[k] = top[k];
    ext[cut].id = kEndMarker;
  } else {
    int32_t m1 = sums.gather_below(d, count, limit, ext);
    ext[m1].id = kEndMarker;
    PartialSortCandidates(ext, m1, kFirstCut);
  }
  for (int k = 0; ext[k].id != kEndMarker; ++k) {
    const int16_t* t = model->ext_templates + static_cast<size_t>(ext[k].id) * kReducedDim;
    ext[k].dist = ext[k].dist + PartialDistance(x, t, kCoarseDims, kReducedDim);
  }

  int32_t m2 = FilterCandidates(ext, second_limit);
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
