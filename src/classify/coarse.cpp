// Projection of the features onto the reduced space, and the coarse search:
// cluster ranking, collection of the nearest clusters' members, distances in
// 20 dimensions, two adaptive prunings and the completion to 96 dimensions.
#include "classify/coarse.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "classify/candidates.h"
#include "classify/fine.h"
#include "classify/sums.h"
#include "platform/heap.h"

namespace zishi {
namespace {

// Keep counts of models without per-class statistics (fine method 0).
constexpr int32_t kPlainFirstFineKeep = 500;
constexpr int32_t kPlainSecondFineKeep = 30;

// Entries after the first pruning whose fine statistics are fetched.
constexpr int32_t kFetchedKept = 8;

// Start value of the best-distance array (bits 0x69045951).
constexpr float kFarDistance = 1e25f;

// The tracking of TrackCoarseBest, one distance at a time.
inline void TrackOne(CoarseBest* t, float d, uint16_t id) {
  float* b = t->b;
  if (!(d < b[5])) return;  // NaN included
  // Position 5 is never a target: B4 <= d < B5 changes nothing.
  if (d < b[0]) {
    b[5] = b[4], b[4] = b[3], b[3] = b[2], b[2] = b[1], b[1] = b[0], b[0] = d;
    t->best = id;
  } else if (b[1] > d) {
    b[5] = b[4], b[4] = b[3], b[3] = b[2], b[2] = b[1], b[1] = d;
  } else if (b[2] > d) {
    b[5] = b[4], b[4] = b[3], b[3] = b[2], b[2] = d;
  } else if (b[3] > d) {
    b[5] = b[4], b[4] = b[3], b[3] = d;
  } else if (b[4] > d) {
    b[5] = b[4], b[4] = d;
  }
}

// The tracking before the first entry, whose class is the best one until
// an entry reaches a smaller distance.
inline void StartTracking(CoarseBest* t, uint16_t first) {
  for (float& v : t->b) v = kFarDistance;
  t->best = first;
}

}  // namespace

void TrackCoarseBest(const Candidate* list, int32_t count, CoarseBest* t) {
  // A local, so that the six values stay in registers across the walk.
  CoarseBest local;
  StartTracking(&local, list[0].id);
  for (int32_t e = 0; e < count; ++e) TrackOne(&local, list[e].dist, list[e].id);
  *t = local;
}

float CoarsePruningLimit(float ratio, const CoarseBest& t) {
  float product = ratio * t.b[0];
  return product > t.b[5] ? product : t.b[5];
}

namespace {

// FilterCandidates on a list of count entries (its end marker at count):
// kept entries are copied one by one, runs of dropped ones skipped by the
// kernels.
int32_t FilterCounted(const SumKernels& sums, Candidate* list, int32_t count, float limit) {
  int32_t kept = 0;
  int32_t e = 0;
  while (e < count) {
    if (list[e].dist < limit) {
      list[kept] = list[e];
      ++kept;
      ++e;
    } else {
      e = sums.first_below(list, e + 1, count, limit);
    }
  }
  list[kept].id = kEndMarker;
  return kept;
}

bool IsLeftOut(const Model* model, uint8_t options, uint16_t cls) {
  // Every left-out code is U+2026 or lies in U+3008..U+301C or U+FE35..U+FF5D;
  // the ideographs between them are decided at once.
  const uint16_t code = model->codes[cls];
  if (code > 0x301C && code < 0xFE35) return false;
  return (options & 1) != 0 ? IsHorizontalBracketClass(model, cls)
                            : IsVerticalBracketClass(model, cls);
}

// Cluster scores in the last 300 slots: id c and the distance of cluster c.
void ScoreClusters(const Model* model, const float* x, Candidate* clusters) {
  for (int32_t c = 0; c < kClusterCount; ++c) clusters[c].id = static_cast<uint16_t>(c);
  if (model->member_block != nullptr) {
    float d[kCentreBlocks * kExtLanes];
    ActiveSumKernels().centre_lane_distances(x, model->centre_lanes, kCentreBlocks, d);
    for (int32_t c = 0; c < kClusterCount; ++c) clusters[c].dist = d[c];
    return;
  }
  ActiveSumKernels().centre_distances(x, model->cluster_rows, clusters, kClusterCount);
}

// Calls take(cls) for the members of cluster c, less the left-out ones, in
// order, while it returns true.
template <typename Take>
void ForEachMember(const Model* model, uint8_t options, uint16_t c, Take take) {
  const int32_t members = model->classes + kClusterCount;
  int32_t pos = model->cluster_offsets[c];
  if (pos < 0) pos = members;
  for (; pos < members; ++pos) {
    const uint16_t cls = model->cluster_members[pos];
    if (cls >= model->classes) {
      if (cls == kEndMarker) break;
      continue;
    }
    if (IsLeftOut(model, options, cls)) continue;
    if (!take(cls)) break;
  }
}

// Appends the members of cluster c, less the left-out ones, at list[*count];
// stops at last_slot.  With the member tables their 20-dimension distances
// come with them.
//
// With the member tables and track given, the new entries are tracked as
// they are copied, as TrackCoarseBest over the whole list would track them.
void TakeCluster(const Model* model, const float* x, uint8_t options, uint16_t c,
                 int32_t last_slot, Candidate* list, int32_t* count, CoarseBest* track) {
  int32_t n = *count;
  if (model->member_block != nullptr) {
    const ClusterMembers& m = model->members[options & 1];
    const int32_t first = m.start[c];
    int32_t taken = m.size[c];
    if (taken > last_slot - n) taken = last_slot - n > 0 ? last_slot - n : 0;
    // A few blocks of lanes at a time.
    constexpr int32_t kBlocksAtOnce = 4;
    float d[kBlocksAtOnce * kExtLanes];
    for (int32_t done = 0; done < taken; done += kBlocksAtOnce * kExtLanes) {
      const int32_t left = taken - done;
      const int32_t lanes = left < kBlocksAtOnce * kExtLanes ? left : kBlocksAtOnce * kExtLanes;
      const int32_t block = (first + done) / kExtLanes;
      ActiveSumKernels().lane_distances(
          x, m.lanes + static_cast<intptr_t>(block) * kCoarseDims * kExtLanes,
          (lanes + kExtLanes - 1) / kExtLanes, d);
      Candidate* out = list + n + done;
      const uint16_t* ids = m.ids + first + done;
      if (track == nullptr) {
        for (int32_t i = 0; i < lanes; ++i) {
          out[i].id = ids[i];
          out[i].dist = d[i];
        }
        continue;
      }
      // A local, so that the six values stay in registers across the stores.
      CoarseBest t = *track;
      if (n + done == 0) StartTracking(&t, ids[0]);
      for (int32_t i = 0; i < lanes; ++i) {
        out[i].id = ids[i];
        out[i].dist = d[i];
        TrackOne(&t, d[i], ids[i]);
      }
      *track = t;
    }
    *count = n + taken;
    return;
  }
  ForEachMember(model, options, c, [&](uint16_t cls) {
    if (n >= last_slot) return false;
    list[n].id = cls;
    ++n;
    return true;
  });
  *count = n;
}

// Calls take->Take(c) for the clusters in the order the collection visits
// them, until it returns false; take->Restart() comes before the walk starts
// again from the nearest cluster.
//
// The clusters are visited in the order of the ranked cluster block up to
// its end marker (the farthest cluster).  While the distances met are
// distinct, that order is simply the nearest remaining cluster each time, and
// the walk takes the clusters so, rarely needing more than a fifth of them.
// At the first distance that occurs twice the walk starts again over the
// block ranked by PartialSortCandidates, whose steps decide the order of
// equal distances.
template <typename Taker>
void VisitClusters(const Model* model, const float* x, Candidate* clusters, Taker* take) {
  const SumKernels& sums = ActiveSumKernels();

  // The distances in blocks of eight, filled up with +inf to eight blocks of
  // blocks.  With the member tables they come straight from the centre
  // lanes, and the cluster block is written only when the walk starts again.
  constexpr int32_t kPadded = (kClusterCount + 63) / 64 * 64;
  static_assert(kPadded >= kCentreBlocks * kExtLanes, "the centre lanes fit the distances");
  static_assert(kClusterCount % 4 == 0, "the sum takes four at a time");
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  float d[kPadded];
  if (model->member_block != nullptr) {
    sums.centre_lane_distances(x, model->centre_lanes, kCentreBlocks, d);
  } else {
    ScoreClusters(model, x, clusters);
    for (int32_t c = 0; c < kClusterCount; ++c) d[c] = clusters[c].dist;
  }
  for (int32_t c = kClusterCount; c < kPadded; ++c) d[c] = kInfinity;
  // The sum of the distances, in four lanes: NaN exactly when one of them is
  // (they are sums of squares, never below zero), and the scale of the bands.
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  for (int32_t c = 0; c < kClusterCount; c += 4) {
    s0 += d[c];
    s1 += d[c + 1];
    s2 += d[c + 2];
    s3 += d[c + 3];
  }
  const float total = (s0 + s1) + (s2 + s3);
  bool distinct = total == total;

  // The nearest clusters band by band: the clusters below a fraction of the
  // mean distance (not yet taken) ranked at once, their order the nearest
  // remaining cluster each time as long as the ranking finds no two of them
  // equal (no cluster outside the band can equal one inside).  Each band
  // taken whole is set to +inf, as the scans below would have left it.
  int32_t taken = 0;
  if (distinct) {
    const float mean = total * (1.0f / kClusterCount);
    // Few bands, as each costs a pass over the 300: the default models have
    // about 16 to 18 clusters below 0.6 of the mean and 30 to 35 more below
    // 0.76, where the collection mostly ends.
    static constexpr float kBands[] = {0.6f, 0.76f, 0.92f, 1.0f};
    constexpr int32_t kBandCount = static_cast<int32_t>(sizeof kBands / sizeof kBands[0]);
    float values[kPadded + kExtLanes];
    int32_t ids[kPadded + kExtLanes];
    uint16_t order[kRankMost + kExtLanes];
    for (int32_t b = 0; distinct && mean < kInfinity && b < kBandCount; ++b) {
      const int32_t m = sums.select_below(d, kPadded, mean * kBands[b], values, ids);
      if (m == 0) continue;
      if (m > kRankMost || taken + m > kClusterCount - 1) break;
      const int32_t q = sums.rank_ascending(values, m, order);
      for (int32_t p = 0; p < m; ++p) {
        if (p == q) {
          distinct = false;
          break;
        }
        if (!take->Take(static_cast<uint16_t>(ids[order[p]]))) return;
      }
      taken += m;
      for (int32_t i = 0; i < m; ++i) d[ids[i]] = kInfinity;
    }
  }

  // The rest one at a time: the minimum of every block of eight, and the
  // smallest value each time.
  if (distinct) {
    float mins[kPadded / 8];
    sums.block_minima(d, kPadded, mins);
    for (; taken < kClusterCount - 1; ++taken) {
      const int32_t c = sums.take_smallest(d, mins, kPadded);
      if (c < 0) {
        distinct = false;
        break;
      }
      if (!take->Take(static_cast<uint16_t>(c))) return;
    }
  }
  if (distinct) return;
  take->Restart();
  ScoreClusters(model, x, clusters);
  PartialSortCandidates(clusters, kClusterCount, kClusterCount - 1);
  for (int32_t s = 0; clusters[s].id != kEndMarker; ++s) {
    if (!take->Take(clusters[s].id)) return;
  }
}

// The collection into list entries (TakeCluster), until the keep.
struct ListTaker {
  const Model* model;
  const float* x;
  uint8_t options;
  int32_t keep;
  int32_t last_slot;
  Candidate* list;
  CoarseBest* track;
  int32_t count;

  bool Take(uint16_t c) {
    TakeCluster(model, x, options, c, last_slot, list, &count, track);
    return count < keep && count < last_slot;
  }
  void Restart() { count = 0; }
};

// Writes the members of the nearest clusters, whole clusters at a time, from
// slot 0 and returns their number; the end marker follows them.  With the
// member tables and track given, the list's tracking comes in track.
int32_t CollectMembers(const Model* model, const float* x, uint8_t options, Candidate* clusters,
                       Candidate* list, int32_t coarse_keep, CoarseBest* track) {
  // The collection never reaches the cluster block; a model whose clusters
  // would carry it there is refused at load, and this bound holds anyway.
  const int32_t last_slot = model->classes - kClusterCount - 1;
  ListTaker take{model, x, options, coarse_keep, last_slot, list, track, 0};
  VisitClusters(model, x, clusters, &take);
  list[take.count].id = kEndMarker;
  return take.count;
}

// The entries the search's own collection holds at most: the compact
// distances and classes live on the stack.
constexpr int32_t kCompactRoom = 2048;

// The search's own collection with the member tables: each cluster's
// 20-dimension distances and classes are stored one after another in two
// plain arrays (from the lane distances straight, whole blocks, the next
// cluster writing over the padding lanes); no list entry is written until
// the pruning limit is known.
struct CompactTaker {
  const float* x;
  const ClusterMembers* m;
  int32_t keep;
  int32_t last_slot;
  float* dist;    // kCompactRoom + kExtLanes
  uint16_t* ids;  // kCompactRoom + kExtLanes
  int32_t count;

  bool Take(uint16_t c) {
    const int32_t first = m->start[c];
    int32_t taken = m->size[c];
    if (taken > last_slot - count) taken = last_slot - count > 0 ? last_slot - count : 0;
    if (taken > 0) {
      const int32_t blocks = (taken + kExtLanes - 1) / kExtLanes;
      ActiveSumKernels().lane_distances(
          x, m->lanes + static_cast<intptr_t>(first / kExtLanes) * kCoarseDims * kExtLanes, blocks,
          dist + count);
      uint16_t* out = ids + count;
      for (int32_t b = 0; b < blocks; ++b) {
        std::memcpy(out + b * kExtLanes, m->ids + first + b * kExtLanes,
                    sizeof(uint16_t) * kExtLanes);
      }
      count += taken;
    }
    return count < keep && count < last_slot;
  }
  void Restart() { count = 0; }
};

// TrackCoarseBest over the compact collection: only the distances below
// the value last pushed out of the five best can change the tracking, and
// that value never grows, so each run of entries is looked at only where it
// lies below the value the runs before left.
void TrackCompact(const float* dist, const uint16_t* ids, int32_t count, CoarseBest* track) {
  const SumKernels& sums = ActiveSumKernels();
  CoarseBest t;
  StartTracking(&t, ids[0]);
  constexpr int32_t kRun = 4 * kExtLanes;
  Candidate below[kRun];
  for (int32_t done = 0; done < count; done += kRun) {
    const int32_t lanes = count - done < kRun ? count - done : kRun;
    const int32_t n = sums.gather_below(dist + done, lanes, t.b[5], below);
    for (int32_t k = 0; k < n; ++k) TrackOne(&t, below[k].dist, ids[done + below[k].id]);
  }
  *track = t;
}

// True when the search's own collection holds whatever the walk collects:
// it stops within the cluster that reaches the keep.
bool CompactCollectionFits(const Model* model, uint8_t options) {
  if (model->member_block == nullptr) return false;
  const int64_t most = static_cast<int64_t>(model->coarse_keep > 0 ? model->coarse_keep - 1 : 0) +
                       model->members[options & 1].largest;
  return most <= kCompactRoom;
}

// The collection and the first pruning of CoarseSearch with the compact
// collection: the same list as CollectAndTrack then PruneCoarse with the
// limit of the tracking.  The entries below the limit are gathered from the
// compact distances in order, so the pruning's filter keeps them all.
int32_t CollectAndPruneCompact(const Model* model, const float* x, uint8_t options,
                               Candidate* list, int32_t first_keep) {
  list[0].id = kEndMarker;
  alignas(64) float dist[kCompactRoom + kExtLanes];
  alignas(64) uint16_t ids[kCompactRoom + kExtLanes];
  CompactTaker take{x, &model->members[options & 1], model->coarse_keep,
                    model->classes - kClusterCount - 1, dist, ids, 0};
  VisitClusters(model, x, list + (model->classes - kClusterCount), &take);
  if (take.count == 0) return 0;
  CoarseBest best;
  TrackCompact(dist, ids, take.count, &best);
  const float limit = CoarsePruningLimit(model->coarse_ratio[best.best], best);
  const int32_t kept = ActiveSumKernels().gather_below(dist, take.count, limit, list);
  for (int32_t e = 0; e < kept; ++e) list[e].id = ids[list[e].id];
  list[kept].id = kEndMarker;
  return PruneCoarse(model, list, kept, limit, first_keep);
}

// CollectCoarse; with track given, also the list's TrackCoarseBest.
int32_t CollectAndTrack(const Model* model, const float* x, uint8_t options, Candidate* list,
                        CoarseBest* track) {
  if (model->classes <= 0) return 0;
  list[0].id = kEndMarker;
  if (model->classes <= kClusterCount) return 0;
  const bool tables = model->member_block != nullptr;
  // Cluster scores in the last 300 slots, ranked; the farthest cluster takes
  // the end marker and is never visited.
  Candidate* clusters = list + (model->classes - kClusterCount);
  const int32_t collected = CollectMembers(model, x, options, clusters, list, model->coarse_keep,
                                           tables ? track : nullptr);
  if (collected == 0 || tables) return collected;
  // Without the member tables the distances come now.
  ActiveSumKernels().coarse_distances(x, model->class_means, kReducedDim, list, collected);
  if (track != nullptr) TrackCoarseBest(list, collected, track);
  return collected;
}

}  // namespace

void ProjectFeatures(const Model* model, const float features[kFeatureCount],
                     float out[kReducedDim]) {
  // By columns, the columns of the features that are 0 (about a sixth of a
  // glyph's) not read where leaving them out changes no bit.
  if (model->member_block != nullptr && model->projection_columns != nullptr) {
    ActiveSumKernels().project_columns(model->projection_columns, features,
                                       model->projection_finite, out);
    return;
  }
  ActiveSumKernels().dot_rows(model->projection, features, kReducedDim, kFeatureCount, out);
}

bool IsHorizontalBracketCode(uint16_t code) {
  if (code >= 0x3008 && code <= 0x301C) return true;
  switch (code) {
    case 0xFF08:  // fullwidth parentheses
    case 0xFF09:
    case 0xFF1C:  // fullwidth less-than and greater-than signs
    case 0xFF1E:
    case 0xFF3B:  // fullwidth square brackets
    case 0xFF3D:
    case 0xFF5B:  // fullwidth curly brackets
    case 0xFF5D:
    case 0x2026:  // horizontal ellipsis
      return true;
    default:
      return false;
  }
}

bool IsVerticalBracketCode(uint16_t code) {
  // The vertical presentation forms of the brackets, and the ellipsis.
  return IsVerticalPresentationForm(code) || code == 0x2026;
}

bool IsVerticalPresentationForm(uint16_t code) { return code >= 0xFE35 && code <= 0xFE44; }

bool IsHorizontalBracketClass(const Model* model, uint16_t cls) {
  return IsHorizontalBracketCode(model->codes[cls]);
}

bool IsVerticalBracketClass(const Model* model, uint16_t cls) {
  return IsVerticalBracketCode(model->codes[cls]);
}

bool BuildClusterMembers(Model* model) {
  HeapRelease(model->member_block);
  model->member_block = nullptr;
  for (ClusterMembers& m : model->members) m = ClusterMembers{nullptr, nullptr, nullptr, nullptr, 0};
  model->centre_lanes = nullptr;
  model->projection_columns = nullptr;
  model->projection_finite = 0;
  if (model->classes <= kClusterCount) return true;

  // The lists of a well-formed tree hold every class about once.
  const int64_t longest = 2 * (static_cast<int64_t>(model->classes) + kClusterCount);
  int64_t totals[2] = {0, 0};
  for (uint8_t s = 0; s < 2; ++s) {
    for (int c = 0; c < kClusterCount; ++c) {
      ForEachMember(model, s, static_cast<uint16_t>(c), [&](uint16_t) {
        ++totals[s];
        return totals[s] <= longest;
      });
    }
    if (totals[s] > longest) return true;
  }

  // Per setting: the starts, the sizes, the ids, then the lanes from a line
  // boundary.  Each cluster is padded to whole blocks.
  size_t bytes = 0;
  size_t starts_at[2], ids_at[2], lanes_at[2];
  for (int s = 0; s < 2; ++s) {
    const size_t lanes = static_cast<size_t>(totals[s]) + static_cast<size_t>(kExtLanes) * kClusterCount;
    starts_at[s] = bytes;
    bytes += 2 * sizeof(int32_t) * kClusterCount;
    ids_at[s] = bytes;
    bytes += (sizeof(uint16_t) * lanes + kLineBytes - 1) / kLineBytes * kLineBytes;
    bytes = (bytes + kLineBytes - 1) / kLineBytes * kLineBytes;
    lanes_at[s] = bytes;
    bytes += sizeof(float) * kCoarseDims * lanes;
  }
  // Then the cluster centres, from a line boundary.
  bytes = (bytes + kLineBytes - 1) / kLineBytes * kLineBytes;
  const size_t centres_at = bytes;
  bytes += sizeof(float) * kCentreBlocks * kCoarseDims * kExtLanes;
  // Then the projection by columns, from a line boundary.
  bytes = (bytes + kLineBytes - 1) / kLineBytes * kLineBytes;
  const size_t columns_at = bytes;
  bytes += sizeof(float) * kFeatureCount * kReducedDim;
  unsigned char* block = static_cast<unsigned char*>(HeapAllocate(bytes + kLineBytes));
  if (block == nullptr) return false;
  model->member_block = block;
  unsigned char* base = AlignToLine(block);
  float* centres = reinterpret_cast<float*>(base + centres_at);
  for (int32_t c = 0; c < kCentreBlocks * kExtLanes; ++c) {
    float* line = centres + static_cast<intptr_t>(c / kExtLanes) * kCoarseDims * kExtLanes + c % kExtLanes;
    for (int i = 0; i < kCoarseDims; ++i) {
      line[i * kExtLanes] = c < kClusterCount ? static_cast<float>(model->cluster_rows[c][i]) : 0.0f;
    }
  }
  model->centre_lanes = centres;
  if (model->projection != nullptr) {
    float* columns = reinterpret_cast<float*>(base + columns_at);
    bool finite = true;
    for (int32_t r = 0; r < kReducedDim; ++r) {
      for (int32_t i = 0; i < kFeatureCount; ++i) {
        const float w = model->projection[static_cast<intptr_t>(r) * kFeatureCount + i];
        columns[static_cast<intptr_t>(ProjectionColumnSlot(i)) * kReducedDim + r] = w;
        finite = finite && std::isfinite(w);
      }
    }
    model->projection_columns = columns;
    model->projection_finite = finite ? 1 : 0;
  }
  for (uint8_t s = 0; s < 2; ++s) {
    int32_t* start = reinterpret_cast<int32_t*>(base + starts_at[s]);
    int32_t* size = start + kClusterCount;
    uint16_t* ids = reinterpret_cast<uint16_t*>(base + ids_at[s]);
    float* lanes = reinterpret_cast<float*>(base + lanes_at[s]);
    int32_t lane = 0;
    int32_t largest = 0;
    for (int c = 0; c < kClusterCount; ++c) {
      start[c] = lane;
      int32_t n = 0;
      ForEachMember(model, s, static_cast<uint16_t>(c), [&](uint16_t cls) {
        ids[lane + n] = cls;
        ++n;
        return true;
      });
      size[c] = n;
      largest = n > largest ? n : largest;
      const int32_t padded = (n + kExtLanes - 1) / kExtLanes * kExtLanes;
      for (int32_t l = 0; l < padded; ++l) {
        const int32_t at = lane + l;
        float* line = lanes + static_cast<intptr_t>(at / kExtLanes) * kCoarseDims * kExtLanes +
                      at % kExtLanes;
        if (l >= n) {
          ids[at] = 0;
          for (int i = 0; i < kCoarseDims; ++i) line[i * kExtLanes] = 0.0f;
          continue;
        }
        const int16_t* mean = model->class_means + static_cast<intptr_t>(ids[at]) * kReducedDim;
        for (int i = 0; i < kCoarseDims; ++i) line[i * kExtLanes] = static_cast<float>(mean[i]);
      }
      lane += padded;
    }
    model->members[s] = ClusterMembers{start, size, ids, lanes, largest};
  }
  return true;
}

CoarseKeeps CoarseKeepsOf(const Model* model) {
  if (model->fine_method == 0) {
    return CoarseKeeps{model->coarse_keep, kPlainFirstFineKeep, kPlainSecondFineKeep};
  }
  return CoarseKeeps{model->coarse_keep, model->first_fine_keep, model->second_fine_keep};
}

int32_t CollectCoarse(const Model* model, const float x[kReducedDim], uint8_t options,
                      Candidate* list) {
  return CollectAndTrack(model, x, options, list, nullptr);
}

int32_t PruneCoarse(const Model* model, Candidate* list, int32_t count, float limit, int32_t keep) {
  const int32_t kept = FilterCounted(ActiveSumKernels(), list, count, limit);
  // The slots after the list, the cluster block included, are free now.
  PartialSortCandidatesWithScratch(
      list, kept, keep, list + kept + 1,
      sizeof(Candidate) * static_cast<size_t>(model->classes - kept - 1));
  return kept < keep ? kept : keep;
}

void CompleteCoarse(const Model* model, const float x[kReducedDim], Candidate* list, int32_t n) {
  const SumKernels& sums = ActiveSumKernels();
  // The mean rows, read in no useful order, are asked for a few entries
  // ahead.
  constexpr int32_t kRowsAhead = 8;
  for (int32_t e = 0; e < n && e < kRowsAhead; ++e) {
    sums.prefetch(model->class_means + static_cast<intptr_t>(list[e].id) * kReducedDim,
                  kReducedDim * static_cast<int32_t>(sizeof(int16_t)));
  }
  for (int32_t e = 0; e < n; ++e) {
    if (e + kRowsAhead < n) {
      sums.prefetch(model->class_means + static_cast<intptr_t>(list[e + kRowsAhead].id) * kReducedDim,
                    kReducedDim * static_cast<int32_t>(sizeof(int16_t)));
    }
    const int16_t* mean = model->class_means + static_cast<intptr_t>(list[e].id) * kReducedDim;
    float rest = sums.squared_distance(x + kCoarseDims, mean + kCoarseDims,
                                       kReducedDim - kCoarseDims);
    list[e].dist = list[e].dist + rest;
    list[e].aux = list[e].dist;
  }
}

void CoarseSearch(const Model* model, RecogWork* work) {
  Candidate* list = work->candidates;
  const float* x = work->reduced;
  work->final_count = 0;
  const CoarseKeeps keeps = CoarseKeepsOf(model);
  CoarseBest best;
  int32_t n = 0;
  if (CompactCollectionFits(model, work->options)) {
    n = CollectAndPruneCompact(model, x, work->options, list, keeps.first);
  } else {
    n = CollectAndTrack(model, x, work->options, list, &best);
    if (n == 0) return;
    n = PruneCoarse(model, list, n, CoarsePruningLimit(model->coarse_ratio[best.best], best),
                    keeps.first);
  }
  if (n == 0) return;
  // The fine scoring's statistics of the nearest entries, the ones the
  // final list most likely keeps, are on their way during the completion.
  FetchFineStatistics(model, list, n < kFetchedKept ? n : kFetchedKept);
  CompleteCoarse(model, x, list, n);
  TrackCoarseBest(list, n, &best);
  work->final_count = PruneCoarse(
      model, list, n, CoarsePruningLimit(model->fine_ratio[best.best], best), keeps.second);
}

}  // namespace zishi
