// The score floor of the fine scoring and the ratio tests of the confidence
// flags, in one place for the library and for the trainer that calibrates
// the class constants against them.
#ifndef ZISHI_CLASSIFY_CONFIDENCE_H
#define ZISHI_CLASSIFY_CONFIDENCE_H

namespace zishi {

// The top fine score is lifted to at least this (single precision).
constexpr float kScoreFloor = 5.0f;  // 0x40A00000

// What the fine scoring adds to every ranked score: kScoreFloor - d0 when the
// top score d0 is below the floor, else 0 (NaN included).
inline float ScoreFloorOffset(float d0) { return d0 < kScoreFloor ? kScoreFloor - d0 : 0.0f; }

// Confidence limits (single precision).
constexpr float kDivisorFloor = 1.0f;      // 0x3F800000: replaces a d0 not above 0
constexpr float kRatioLimitSc = 1.4f;      // 0x3FB33333: kinds 0 and 5, no ratio table
constexpr float kRatioLimitTc = 1.7f;      // 0x3FD9999A: kinds 1 and 10
constexpr float kSecondRatioLimit = 1.2f;  // 0x3F99999A: second flag

// The first flag compares the score at this position with the top one: 3 for
// the simplified kinds, 4 for the traditional ones.
constexpr int FirstFlagPosition(bool simplified) { return simplified ? 3 : 4; }
// Its fixed limit (the simplified kinds' ratio table replaces it).
constexpr float FirstFlagLimit(bool simplified) { return simplified ? kRatioLimitSc : kRatioLimitTc; }

// The ratio test of a flag: dk / g above limit, g the top score d0, or
// kDivisorFloor where d0 is not above 0.
inline bool RatioAbove(float d0, float dk, float limit) {
  const float g = d0 > 0.0f ? d0 : kDivisorFloor;
  return dk / g > limit;
}

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_CONFIDENCE_H
