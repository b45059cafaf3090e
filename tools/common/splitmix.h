// The tools' deterministic generator (splitmix64): the same seed gives the
// same numbers on every machine, independent of the standard library, so
// renderings, degradations and training variants repeat exactly.
#ifndef ZISHI_TOOLS_COMMON_SPLITMIX_H
#define ZISHI_TOOLS_COMMON_SPLITMIX_H

#include <cstdint>

namespace zishi_tools {

struct SplitMix64 {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), from the top 53 bits.
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform in [lo, hi): (hi - lo) times the 53 bits, then the scale, in
  // that order (the trained models depend on the rounding).
  double Uniform(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
  }
};

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_COMMON_SPLITMIX_H
