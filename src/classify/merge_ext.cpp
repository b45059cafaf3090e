// Extension charset merge (kinds 5 and 10): the extension templates nearest to
// the glyph, found on 20 dimensions and completed to 96 for the best six, are
// penalised and merged with the main candidates into the list the result
// record reports.
#include "classify/merge_ext.h"

#include "classify/candidates.h"
#include "classify/convert.h"
#include "platform/heap.h"
#include "zishi/zishi.h"

namespace zishi {
namespace {

constexpr float kInitialBest = 1e25f;      // 0x69045951
constexpr float kFirstLimitFactor = 2.0f;  // 0x40000000: limit = 2 x B5
constexpr int32_t kFirstCut = 6;           // entries completed to 96 dimensions
constexpr float kSecondLimitFactor = 1.1f; // 0x3F8CCCCD: limit = 1.1 x aux of entry 4
constexpr int32_t kSecondCut = 5;          // extension candidates merged at most
constexpr float kExtensionFactor = 1.4f;   // 0x3FB33333: penalty on an extension distance
constexpr int kMergedPositions = kReportedCandidates;
constexpr int kBestCount = 6;

// Sum of squared differences over dimensions lo..hi-1, in order.
float PartialDistance(const float* x, const int16_t* t, int lo, int hi) {
  float sum = 0.0f;
  for (int j = lo; j < hi; ++j) {
    float d = x[j] - static_cast<float>(t[j]);
    sum += d * d;
  }
  return sum;
}

// Keeps the five smallest distances seen in best[0..4], and in best[5] the
// value most recently pushed out of best[4].
void TrackBest(float best[kBestCount], float d) {
  if (!(d < best[5])) return;
  int j = 0;
  if (!(d < best[0])) {
    j = 1;
    while (j < 5 && !(best[j] > d)) ++j;
    if (j == 5) return;
  }
  for (int i = 5; i > j; --i) best[i] = best[i - 1];
  best[j] = d;
}

}  // namespace

int32_t MergeExtensionCandidates(const Model* model, const RecogWork* work,
                                 ReportedCandidates* out, bool* merged) {
  *merged = false;
  int32_t count = model->extension_classes;
  if (count < 0) count = 0;
  Candidate* ext =
      static_cast<Candidate*>(HeapAllocate((static_cast<size_t>(count) + 1) * sizeof(Candidate)));
  if (ext == nullptr) return RC_NO_MEMORY;

  const Candidate* list = work->candidates;
  int main_length = 0;
  while (main_length < 5 && list[main_length].id != kEndMarker) ++main_length;
  if (main_length == 0) {
    // The result is already empty and stays so.
    HeapRelease(ext);
    return RC_OK;
  }

  const float* x = work->reduced;
  float best[kBestCount];
  for (float& b : best) b = kInitialBest;
  for (int32_t i = 0; i < count; ++i) {
    ext[i].id = static_cast<uint16_t>(i);
    ext[i].dist = PartialDistance(x, model->ext_templates + static_cast<size_t>(i) * kReducedDim,
                                  0, kCoarseDims);
    TrackBest(best, ext[i].dist);
  }
  ext[count].id = kEndMarker;

  int32_t m1 = FilterCandidates(ext, kFirstLimitFactor * best[5]);
  PartialSortCandidates(ext, m1, kFirstCut);
  for (int k = 0; ext[k].id != kEndMarker; ++k) {
    const int16_t* t = model->ext_templates + static_cast<size_t>(ext[k].id) * kReducedDim;
    ext[k].dist = ext[k].dist + PartialDistance(x, t, kCoarseDims, kReducedDim);
  }

  // The fifth main candidate's distance, or the last one's in a shorter list.
  int32_t m2 = FilterCandidates(ext, kSecondLimitFactor * list[main_length - 1].aux);
  if (m2 == 0) {
    HeapRelease(ext);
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

  HeapRelease(ext);
  return RC_OK;
}

}  // namespace zishi
