// The best-six tracking of the extension search: the five smallest distances
// seen so far and the value most recently pushed out of them, updated one
// distance at a time in the order of the templates.
#ifndef ZISHI_CLASSIFY_BEST_SIX_H
#define ZISHI_CLASSIFY_BEST_SIX_H

#include <cstdint>

#include "model/model.h"

namespace zishi {

constexpr int kBestSix = 6;

// The first keep limit of the extension search: this factor times best[5].
constexpr float kExtensionKeepFactor = 2.0f;

// Keeps the five smallest distances seen in best[0..4], and in best[5] the
// value most recently pushed out of best[4].  best[5] never grows, so a
// distance not below it leaves the tracking as it is now and at any later
// step: the SIMD kernels skip whole blocks of such distances.
inline void TrackBestSix(float best[kBestSix], float d) {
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

// The six smallest distances seen so far with their template indices, in
// ascending order (an equal distance after the ones before it); slots not
// yet filled hold +inf.
inline void TrackTopSix(Candidate top[kBestSix], int32_t id, float d) {
  if (!(d < top[5].dist)) return;
  int p = 5;
  while (p > 0 && d < top[p - 1].dist) {
    top[p] = top[p - 1];
    --p;
  }
  top[p].id = static_cast<uint16_t>(id);
  top[p].dist = d;
}

// Both trackings on d[l] (template base + l) for every set bit l of mask,
// lowest first.  The six smallest never pass the value last pushed out of the
// five smallest, so the lanes below best[5] are all either may take.
inline void TrackMasked(float best[kBestSix], Candidate top[kBestSix], const float* d,
                        int32_t base, uint32_t mask) {
  while (mask != 0) {
    const int32_t l = __builtin_ctz(mask);
    TrackBestSix(best, d[l]);
    TrackTopSix(top, base + l, d[l]);
    mask &= mask - 1;
  }
}

// The bits of the lanes 0 .. remaining - 1 of a block of 16.
inline uint32_t LiveLanes(int32_t remaining) {
  return remaining >= 16 ? 0xFFFFu : (1u << remaining) - 1u;
}

// Appends {base + l, d[l]} to out[n], out[n + 1], ... for every set bit l of
// mask, lowest first; returns the new n.
inline int32_t AppendMasked(const float* d, int32_t base, uint32_t mask, Candidate* out,
                            int32_t n) {
  while (mask != 0) {
    const int32_t l = __builtin_ctz(mask);
    out[n].id = static_cast<uint16_t>(base + l);
    out[n].dist = d[l];
    ++n;
    mask &= mask - 1;
  }
  return n;
}

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_BEST_SIX_H
