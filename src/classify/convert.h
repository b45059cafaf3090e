// The float-to-integer conversions of result assembly and the two merges.  Each
// is defined for every float, NaN and infinities included: the range is tested
// before any cast, so the native and the 32-bit builds report the same bits.
#ifndef ZISHI_CLASSIFY_CONVERT_H
#define ZISHI_CLASSIFY_CONVERT_H

#include <cstdint>

#include "classify/confidence.h"

namespace zishi {

// Reported candidate distances saturate here.
constexpr float kDistanceCap = 254.0f;  // 0x437E0000

// The signed 32-bit range as floats: -2^31 is exact, 2^31 is the first float
// above the range.
constexpr float kInt32Low = -2147483648.0f;
constexpr float kInt32End = 2147483648.0f;

inline bool FitsInt32(float v) { return v >= kInt32Low && v < kInt32End; }

// The low 16 bits of v, as the signed 16-bit fields of the result record hold
// them (two's complement wrap).
inline int16_t LowBits16(int32_t v) {
  uint16_t bits = static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
  return bits < 0x8000u ? static_cast<int16_t>(bits)
                        : static_cast<int16_t>(static_cast<int32_t>(bits) - 0x10000);
}

// v truncated toward zero; NaN and values outside the signed 32-bit range give 0.
inline int32_t TruncateOrZero(float v) { return FitsInt32(v) ? static_cast<int32_t>(v) : 0; }

// A candidate's score as reported: NaN and anything above 254 give 254, values
// below the signed 32-bit range give 0, others are truncated toward zero and
// kept in their low 16 bits.
inline int16_t ReportedDistance(float d) {
  if (!(d <= kDistanceCap)) return 254;  // above the cap, or NaN
  return LowBits16(TruncateOrZero(d));
}

// An extension candidate's converted distance before the mean rule: NaN and
// anything above 254 give 254, values below the signed 32-bit range give 0,
// others are truncated toward zero.
inline int32_t ExtensionDistance(float d) {
  if (!(d <= kDistanceCap)) return 254;
  return TruncateOrZero(d);
}

// A ReducedVector value as reported: truncated toward zero and kept in its low
// 16 bits; NaN and values outside the signed 32-bit range give 0.
inline int16_t ReportedVectorValue(float v) { return LowBits16(TruncateOrZero(v)); }

// The whole number that the user merge adds to every main score when the top
// score d0 is below 5: 5 - d0 truncated toward zero, kept within 0..5.  A d0
// of 5 or more, or NaN, gives 0.
inline int16_t ScoreAdjustment(float d0) {
  if (!(d0 < kScoreFloor)) return 0;
  float gap = kScoreFloor - d0;  // above 0; +inf for d0 = -inf
  if (gap >= 5.0f) return 5;
  return static_cast<int16_t>(static_cast<int32_t>(gap));
}

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_CONVERT_H
