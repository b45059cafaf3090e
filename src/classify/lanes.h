// The eight-lane order of the long single-precision sums.  Every kernel, scalar
// or SIMD, reproduces this order, so that its results are the same to the bit.
#ifndef ZISHI_CLASSIFY_LANES_H
#define ZISHI_CLASSIFY_LANES_H

#include <cstdint>

namespace zishi {

// ((P0 + P4) + (P2 + P6)) + ((P1 + P5) + (P3 + P7)).  A 4-wide SIMD kernel
// keeps lanes 0-3 and 4-7 in two registers, an 8-wide one both halves in one;
// either adds the halves first and then the pairs (0, 2) and (1, 3).
inline float CombineLanes(const float lane[8]) {
  return ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7]));
}

// total + term(from) + ... + term(n - 1), one by one.
template <typename Term>
inline float AddInOrder(float total, int32_t from, int32_t n, Term term) {
  for (int32_t i = from; i < n; ++i) total += term(i);
  return total;
}

// Sums term(0) .. term(n - 1) in eight lanes: lane l adds, from 0 and in
// ascending order, the terms whose position is l modulo 8 within the complete
// blocks of eight; the lanes combine as above; the terms after the last
// complete block are then added one by one.
template <typename Term>
inline float EightLaneSum(int32_t n, Term term) {
  float lane[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  const int32_t blocks = n - n % 8;
  for (int32_t i = 0; i < blocks; i += 8) {
    for (int32_t l = 0; l < 8; ++l) lane[l] += term(i + l);
  }
  return AddInOrder(CombineLanes(lane), blocks, n, term);
}

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_LANES_H
