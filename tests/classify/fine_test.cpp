// Fine scoring on hand-built lists: which model scores which class, the
// ranking to ten, the offset, fine method 0, and the exact arithmetic of the
// diagonal and MQDF scores.
#include "classify/fine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "classify/sums.h"
#include "hand_model.h"

namespace {

using classify_test::Bits;
using classify_test::FromBits;
using classify_test::HandModel;
using zishi::Candidate;
using zishi::kEndMarker;

// Puts the entries into the candidate array as the coarse search leaves them.
void SetList(HandModel* h, const std::vector<Candidate>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) h->candidates[i] = entries[i];
  h->candidates[entries.size()].id = kEndMarker;
  h->work.final_count = static_cast<int32_t>(entries.size());
}

// A diagonal model whose classes sit at the glyph (x = mean = 0, divisors 1),
// so that each class scores exactly its constant.
TEST(ScoreCandidates, OffsetLiftsTheBestScoreToFive) {
  struct Case {
    std::vector<float> constants;  // of classes 0, 1, 2, ...
    std::vector<float> ranked;     // the scores after ranking and offset
  };
  const Case cases[] = {
      {{7.0f, 3.0f, 2.5f}, {5.0f, 5.5f, 9.5f}},
      {{6.5f, 6.0f}, {6.0f, 6.5f}},
      {{5.0f, 8.0f}, {5.0f, 8.0f}},
      {{-1.0f, 0.0f}, {5.0f, 6.0f}},
  };
  for (const Case& c : cases) {
    HandModel h(301, 1, 301);
    std::vector<Candidate> entries;
    for (size_t i = 0; i < c.constants.size(); ++i) {
      h.SetDiagonalConstant(static_cast<int32_t>(i), c.constants[i]);
      entries.push_back(Candidate{static_cast<uint16_t>(i), 1000.0f + i, 1000.0f + i});
    }
    SetList(&h, entries);
    zishi::ScoreCandidates(&h.model, &h.work);
    for (size_t i = 0; i < c.ranked.size(); ++i) {
      EXPECT_EQ(h.candidates[i].dist, c.ranked[i]) << i;
      EXPECT_EQ(h.candidates[i].aux, 1000.0f + h.candidates[i].id) << i;  // aux kept
    }
    EXPECT_EQ(h.candidates[c.ranked.size()].id, kEndMarker);
  }
}

// Class D - 1 is diagonal, class D the first of the MQDF group.
TEST(ScoreCandidates, DiagonalAndMqdfGroupsMeetAtD) {
  for (int32_t method : {2, 3, 4}) {
    HandModel h(400, method, 200);
    h.SetDiagonalConstant(199, 1000.0f);
    h.mqdf_weights[zishi::kAxisCount] = 2000.0f;                // group 0
    h.mqdf_weights[2 * (zishi::kAxisCount + 1) - 1] = 3000.0f;  // group 1
    h.model.mqdf_scale = 2.0f;
    SetList(&h, {Candidate{200, 40.0f, 40.0f}, Candidate{199, 40.0f, 40.0f}});
    zishi::ScoreCandidates(&h.model, &h.work);
    EXPECT_EQ(h.work.final_count, 2);
    EXPECT_EQ(h.candidates[0].id, 199) << method;
    EXPECT_EQ(h.candidates[0].dist, 1000.0f) << method;
    EXPECT_EQ(h.candidates[1].id, 200) << method;
    EXPECT_EQ(h.candidates[1].dist, 40.0f / 2.0f + 2000.0f) << method;
  }
}

// Method 1 never reads the MQDF tables and method 5 never the diagonal table:
// the hand model leaves them null.
TEST(ScoreCandidates, EachMethodReadsOnlyItsTables) {
  HandModel diag(301, 1, 301);
  ASSERT_EQ(diag.model.mqdf_axes, nullptr);
  ASSERT_EQ(diag.model.mqdf_weights, nullptr);
  SetList(&diag, {Candidate{300, 1.0f, 1.0f}, Candidate{0, 1.0f, 1.0f}});
  zishi::ScoreCandidates(&diag.model, &diag.work);
  EXPECT_EQ(diag.candidates[0].dist, 5.0f);

  HandModel mqdf(301, 5, 0);
  ASSERT_EQ(mqdf.model.diagonal, nullptr);
  SetList(&mqdf, {Candidate{300, 1.0f, 1.0f}, Candidate{0, 1.0f, 1.0f}});
  zishi::ScoreCandidates(&mqdf.model, &mqdf.work);
  EXPECT_EQ(mqdf.candidates[0].dist, 5.0f);
}

TEST(ScoreCandidates, FineMethodZeroOnlyRescales) {
  HandModel h(400, 0, 0);
  std::vector<Candidate> entries;
  for (int i = 0; i < 30; ++i) {
    const float d = 1e6f * static_cast<float>(30 - i);  // descending: no sort happens
    entries.push_back(Candidate{static_cast<uint16_t>(i), d, d});
  }
  SetList(&h, entries);
  zishi::ScoreCandidates(&h.model, &h.work);
  const float factor = FromBits(0x34DA740Eu);
  EXPECT_EQ(factor, 4.0690105e-7f);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(h.candidates[i].id, i);
    EXPECT_EQ(Bits(h.candidates[i].dist), Bits(entries[i].aux * factor)) << i;
    EXPECT_EQ(h.candidates[i].aux, entries[i].aux);
  }
  EXPECT_EQ(h.candidates[30].id, kEndMarker);
}

// Twenty MQDF classes whose constants rank them against their Euclidean
// order: the ten best fine scores come out, ranked, with the offset.
TEST(ScoreCandidates, RanksTwentyToTenByFineScore) {
  HandModel h(400, 5, 0);
  std::vector<Candidate> entries;
  for (int i = 0; i < 20; ++i) {
    h.mqdf_weights[(i + 1) * (zishi::kAxisCount + 1) - 1] = static_cast<float>(100 - 3 * i);
    entries.push_back(Candidate{static_cast<uint16_t>(i), 0.0f, 0.0f});
  }
  SetList(&h, entries);
  zishi::ScoreCandidates(&h.model, &h.work);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(h.candidates[i].id, 19 - i);
    EXPECT_EQ(h.candidates[i].dist, static_cast<float>(100 - 3 * (19 - i)));
  }
  EXPECT_EQ(h.candidates[10].id, kEndMarker);
}

TEST(ScoreCandidates, EmptyListStaysEmpty) {
  for (int32_t method : {0, 1, 5}) {
    HandModel h(301, method, method == 1 ? 301 : 0);
    SetList(&h, {});
    zishi::ScoreCandidates(&h.model, &h.work);
    EXPECT_EQ(h.candidates[0].id, kEndMarker);
    EXPECT_EQ(h.work.final_count, 0);
  }
}

// A zero divisor gives a NaN score: nothing crashes, and a NaN at the top
// makes the offset 0.
TEST(ScoreCandidates, ZeroDivisorGivesNaNScores) {
  HandModel h(301, 1, 301);
  h.diagonal[0] = 0;  // class 0, dimension 0
  h.reduced[0] = 3.0f;
  SetList(&h, {Candidate{0, 1.0f, 1.0f}});
  zishi::ScoreCandidates(&h.model, &h.work);
  EXPECT_TRUE(std::isnan(h.candidates[0].dist));
  EXPECT_EQ(h.candidates[1].id, kEndMarker);
}

// sum x 1.5625e-5 + k formed in double precision and rounded once.
TEST(DiagonalDistance, FormedInDoublePrecision) {
  HandModel h(301, 1, 301);
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> value(-300.0f, 300.0f);
  const float scale = FromBits(0x3783126Fu);
  EXPECT_EQ(scale, 1.5625e-5f);
  int differs_from_single = 0;
  for (int32_t c = 0; c < 301; ++c) {
    for (int i = 0; i < zishi::kReducedDim; ++i) {
      h.reduced[i] = value(rng);
      h.Mean(c)[i] = static_cast<int16_t>(value(rng));
      h.diagonal[c * zishi::kDiagonalRecord + i] = static_cast<uint8_t>(1 + rng() % 255);
    }
    const float k = value(rng) * 0.01f;
    h.SetDiagonalConstant(c, k);
    Candidate entry{static_cast<uint16_t>(c), 0.0f, 0.0f};
    const float sum = zishi::kScalarSumKernels.diagonal_sum(
        h.reduced.data(), h.Mean(c), &h.diagonal[c * zishi::kDiagonalRecord], zishi::kReducedDim);
    const float want = static_cast<float>(static_cast<double>(sum) * scale + k);
    const float got = zishi::DiagonalDistance(&h.model, &h.work, &entry, c);
    ASSERT_EQ(Bits(got), Bits(want)) << c;
    if (Bits(sum * scale + k) != Bits(want)) ++differs_from_single;
  }
  EXPECT_GT(differs_from_single, 0);  // the cases tell the two apart
}

// ((E - S x 2^-14) / s) + u, S over the axis projections left in the scratch.
TEST(MqdfDistance, ArithmeticInOrder) {
  HandModel h(301, 5, 0);
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> value(-300.0f, 300.0f);
  for (int i = 0; i < zishi::kReducedDim; ++i) h.reduced[i] = value(rng);
  for (auto& e : h.mqdf_axes) e = static_cast<int8_t>(static_cast<int>(rng() % 256) - 128);
  for (int32_t a = 0; a < 301; a += 37) {
    for (int i = 0; i < zishi::kReducedDim; ++i) h.Mean(a)[i] = static_cast<int16_t>(value(rng));
    float* w = &h.mqdf_weights[a * (zishi::kAxisCount + 1)];
    for (int j = 0; j <= zishi::kAxisCount; ++j) w[j] = value(rng) * 1e-7f;
    w[zishi::kAxisCount] = value(rng);
    h.model.mqdf_scale = 700.0f + static_cast<float>(a);
    Candidate entry{static_cast<uint16_t>(a), 1.0f, 4e5f + value(rng)};
    const float got = zishi::MqdfDistance(&h.model, &h.work, &entry, a);
    const float* y = h.scratch.data();
    float want_y[zishi::kAxisCount];
    zishi::kScalarSumKernels.axis_projections(h.reduced.data(), h.Mean(a),
                                              &h.mqdf_axes[a * zishi::kAxisCount *
                                                           zishi::kReducedDim],
                                              zishi::kReducedDim, zishi::kAxisCount, want_y);
    for (int j = 0; j < zishi::kAxisCount; ++j) ASSERT_EQ(Bits(y[j]), Bits(want_y[j])) << j;
    float p[8];
    for (int l = 0; l < 8; ++l) {
      p[l] = (0.0f + (y[l] * y[l]) * w[l]) + (y[l + 8] * y[l + 8]) * w[l + 8];
    }
    float s = ((p[0] + p[4]) + (p[2] + p[6])) + ((p[1] + p[5]) + (p[3] + p[7]));
    for (int j = 16; j < 20; ++j) s = s + (y[j] * y[j]) * w[j];
    float want = entry.dist - s * 6.103515625e-5f;
    want = want / h.model.mqdf_scale;
    want = want + w[zishi::kAxisCount];
    ASSERT_EQ(Bits(got), Bits(want)) << a;
  }
}

}  // namespace
