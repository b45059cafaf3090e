// The whole classification (projection, coarse search, fine scoring) against a
// plain re-implementation written for this test with obvious scalar loops, on
// random models and glyphs: classes, order and scores must agree to the bit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "classify/fine.h"
#include "hand_model.h"

namespace {

using classify_test::Bits;
using classify_test::HandModel;
using zishi::Candidate;
using zishi::kEndMarker;

namespace plain {

// Lane l sums, from 0, the terms at positions l, l + 8, ... of the complete
// blocks; the lanes combine as ((0+4)+(2+6))+((1+5)+(3+7)); the rest follow
// one by one.
float LaneSum(const std::vector<float>& terms) {
  const size_t blocks = terms.size() / 8 * 8;
  float lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < blocks; ++i) lane[i % 8] = lane[i % 8] + terms[i];
  float total = ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7]));
  for (size_t i = blocks; i < terms.size(); ++i) total = total + terms[i];
  return total;
}

void Swap(std::vector<Candidate>& l, int a, int b) {
  Candidate t = l[a];
  l[a] = l[b];
  l[b] = t;
}

void SortRange(std::vector<Candidate>& l, int lo, int hi, int last) {
  while (hi - lo >= 1) {
    int mid = (lo + hi) / 2;
    if (mid != lo) Swap(l, lo, mid);
    float pivot = l[lo].dist;
    int p = lo;
    for (int i = lo + 1; i <= hi; ++i) {
      if (l[i].dist < pivot) {
        p = p + 1;
        if (p != i) Swap(l, p, i);
      }
    }
    if (p != lo) Swap(l, lo, p);
    SortRange(l, lo, p - 1, last);
    if (p >= last) return;
    lo = p + 1;
  }
}

// The list is a vector without end entry; the result keeps min(k, size).
void PartialSort(std::vector<Candidate>& l, int k) {
  int count = static_cast<int>(l.size());
  int n = k <= count ? k : count;
  SortRange(l, 0, count - 1, n - 1);
  l.resize(n);
}

void Filter(std::vector<Candidate>& l, float limit) {
  std::vector<Candidate> kept;
  for (const Candidate& c : l) {
    if (c.dist < limit) kept.push_back(c);
  }
  l = kept;
}

// B0..B5 and the best class; false for an empty list.
bool Track(const std::vector<Candidate>& l, float b[6], uint16_t* best) {
  for (int i = 0; i < 6; ++i) b[i] = 1e25f;
  if (l.empty()) return false;
  *best = l[0].id;
  for (const Candidate& c : l) {
    float d = c.dist;
    if (!(d < b[5])) continue;
    if (d < b[0]) {
      b[5] = b[4];
      b[4] = b[3];
      b[3] = b[2];
      b[2] = b[1];
      b[1] = b[0];
      b[0] = d;
      *best = c.id;
    } else {
      for (int j = 1; j <= 4; ++j) {
        if (b[j] > d) {
          for (int s = 5; s > j; --s) b[s] = b[s - 1];
          b[j] = d;
          break;
        }
      }
    }
  }
  return true;
}

float Limit(float ratio, const float b[6]) { return ratio * b[0] > b[5] ? ratio * b[0] : b[5]; }

bool LeftOut(uint16_t code, bool horizontal) {
  if (code == 0x2026) return true;
  if (horizontal) {
    return (code >= 0x3008 && code <= 0x301C) || code == 0xFF08 || code == 0xFF09 ||
           code == 0xFF1C || code == 0xFF1E || code == 0xFF3B || code == 0xFF3D ||
           code == 0xFF5B || code == 0xFF5D;
  }
  return code >= 0xFE35 && code <= 0xFE44;
}

// The final list of the whole classification.
std::vector<Candidate> Classify(const zishi::Model& m, uint8_t options, const float* features,
                                std::vector<float>* reduced_out) {
  const int dim = zishi::kReducedDim;
  std::vector<float> x(dim);
  for (int i = 0; i < dim; ++i) {
    std::vector<float> t;
    for (int f = 0; f < zishi::kFeatureCount; ++f) {
      t.push_back(m.projection[i * zishi::kFeatureCount + f] * features[f]);
    }
    x[i] = LaneSum(t);
  }
  *reduced_out = x;

  int first_keep = m.fine_method == 0 ? 500 : m.first_fine_keep;
  int second_keep = m.fine_method == 0 ? 30 : m.second_fine_keep;

  std::vector<Candidate> clusters;
  for (int c = 0; c < 300; ++c) {
    std::vector<float> t;
    for (int i = 0; i < 20; ++i) {
      float d = x[i] - static_cast<float>(m.cluster_rows[c][i]);
      t.push_back(d * d);
    }
    clusters.push_back(Candidate{static_cast<uint16_t>(c), 0.0f, LaneSum(t)});
  }
  PartialSort(clusters, 299);

  std::vector<Candidate> list;
  for (const Candidate& cl : clusters) {
    for (int pos = m.cluster_offsets[cl.id]; m.cluster_members[pos] != kEndMarker; ++pos) {
      uint16_t cls = m.cluster_members[pos];
      if (!LeftOut(m.codes[cls], (options & 1) != 0)) list.push_back(Candidate{cls, 0.0f, 0.0f});
    }
    if (static_cast<int>(list.size()) >= m.coarse_keep) break;
  }
  for (Candidate& c : list) {
    const int16_t* mean = m.class_means + c.id * dim;
    float sum = 0.0f;
    for (int i = 0; i < 20; ++i) sum = sum + (x[i] - mean[i]) * (x[i] - mean[i]);
    c.dist = sum;
  }
  float b[6];
  uint16_t best = 0;
  if (!Track(list, b, &best)) return {};
  Filter(list, Limit(m.coarse_ratio[best], b));
  PartialSort(list, first_keep);
  for (Candidate& c : list) {
    const int16_t* mean = m.class_means + c.id * dim;
    std::vector<float> t;
    for (int i = 20; i < dim; ++i) t.push_back((x[i] - mean[i]) * (x[i] - mean[i]));
    c.dist = c.dist + LaneSum(t);
    c.aux = c.dist;
  }
  if (!Track(list, b, &best)) return {};
  Filter(list, Limit(m.fine_ratio[best], b));
  PartialSort(list, second_keep);

  if (m.fine_method == 0) {
    for (Candidate& c : list) c.dist = c.dist * 4.0690105e-7f;
    return list;
  }
  for (Candidate& c : list) {
    const int16_t* mean = m.class_means + c.id * dim;
    if (c.id < m.diag_classes) {
      const uint8_t* rec = m.diagonal + c.id * zishi::kDiagonalRecord;
      std::vector<float> t;
      for (int i = 0; i < dim; ++i) {
        float v = static_cast<float>(rec[i]);
        float r = 1.0f / v;
        float q = (r + r) - ((r * r) * v);
        float d = x[i] - mean[i];
        t.push_back((d * d) * q);
      }
      float k;
      std::memcpy(&k, rec + dim, 4);
      c.dist = static_cast<float>(static_cast<double>(LaneSum(t)) * static_cast<double>(1.5625e-5f) +
                                  static_cast<double>(k));
    } else {
      const int a = c.id - m.diag_classes;
      const int8_t* axes = m.mqdf_axes + a * 20 * dim;
      const float* w = m.mqdf_weights + a * 21;
      std::vector<float> s_terms;
      for (int j = 0; j < 20; ++j) {
        std::vector<float> t;
        for (int i = 0; i < dim; ++i) t.push_back((x[i] - mean[i]) * static_cast<float>(axes[j * dim + i]));
        float y = LaneSum(t);
        s_terms.push_back((y * y) * w[j]);
      }
      float s = LaneSum(s_terms);
      c.dist = ((c.dist - s * 6.103515625e-5f) / m.mqdf_scale) + w[20];
    }
  }
  PartialSort(list, 10);
  if (!list.empty()) {
    float o = list[0].dist < 5.0f ? 5.0f - list[0].dist : 0.0f;
    for (Candidate& c : list) c.dist = c.dist + o;
  }
  return list;
}

}  // namespace plain

struct ModelCase {
  int32_t classes;
  int32_t fine_method;
  int32_t diag_classes;
  int32_t coarse_keep, first_keep, second_keep;
  bool thin_clusters;
  bool wide_ratios;
};

// Pruning ratios as generous as trained models have (8 to 32): the first
// pruning keeps hundreds of entries.
void SetWideRatios(HandModel* h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> ratio(8.0f, 32.0f);
  for (float& r : h->coarse_ratio) r = ratio(rng);
  for (float& r : h->fine_ratio) r = ratio(rng);
}

// Clusters that take the walk far down the ranking: 250 of one or two
// members, and 50 large ones whose centres lie far from every glyph.
void MakeThinClusters(HandModel* h) {
  std::vector<std::vector<uint16_t>> lists(zishi::kClusterCount);
  const int32_t classes = h->model.classes;
  int32_t cls = 0;
  for (int c = 0; c < 250; ++c) {
    lists[c].push_back(static_cast<uint16_t>(cls++));
    if (c % 2 == 1) lists[c].push_back(static_cast<uint16_t>(cls++));
  }
  for (; cls < classes; ++cls) lists[250 + cls % 50].push_back(static_cast<uint16_t>(cls));
  for (int c = 250; c < zishi::kClusterCount; ++c) {
    for (int i = 0; i < zishi::kCoarseDims; ++i) {
      h->cluster_data[c * zishi::kCoarseDims + i] = static_cast<int16_t>(20000 + 10 * c);
    }
  }
  h->SetClusters(lists);
  h->Bind();
}

TEST(ClassifyFeatures, MatchesAPlainReimplementation) {
  const ModelCase cases[] = {
      {800, 5, 0, 300, 120, 20, false, false},    {800, 1, 800, 300, 120, 20, false, false},
      {900, 2, 350, 400, 150, 20, false, false},  {900, 3, 600, 400, 150, 20, false, false},
      {700, 0, 0, 200, 100, 20, false, false},    {4390, 5, 0, 800, 300, 20, false, false},
      {1500, 2, 700, 500, 200, 20, false, false}, {1200, 4, 100, 500, 200, 20, false, false},
      {4390, 5, 0, 800, 300, 20, true, false},    {5549, 2, 2000, 500, 200, 20, true, false},
      {4390, 5, 0, 800, 300, 20, false, true},    {5549, 1, 5549, 500, 200, 20, false, true},
      {1000, 0, 0, 600, 500, 30, false, true},
  };
  uint32_t seed = 1;
  for (const ModelCase& mc : cases) {
    HandModel h(mc.classes, mc.fine_method, mc.diag_classes);
    // Models with generous ratios have no equal means, so that the long
    // lists they keep are ranked the fast way.
    classify_test::FillRandomModel(&h, seed, mc.coarse_keep, mc.first_keep, mc.second_keep,
                                   seed % 2 == 0, !mc.wide_ratios);
    ++seed;
    if (mc.thin_clusters) MakeThinClusters(&h);
    if (mc.wide_ratios) SetWideRatios(&h, seed);
    // A class with each kind of left-out code.
    h.codes[3] = 0x300C;
    h.codes[4] = 0xFE41;
    h.codes[5] = 0x2026;
    std::mt19937 rng(seed * 7);
    int nonempty = 0;
    for (int glyph = 0; glyph < 40; ++glyph) {
      // Features whose projection lands near a class; some glyphs far off.
      const int32_t target = static_cast<int32_t>(rng() % mc.classes);
      classify_test::SetReducedNear(&h, target, glyph % 5 == 0 ? 900.0f : 120.0f, &rng);
      float features[zishi::kFeatureCount];
      std::uniform_real_distribution<float> f(0.0f, 40.0f);
      for (float& v : features) v = f(rng);
      // The projection matrix maps the features onto the target's region:
      // the first row of features is scaled so that dimension i comes out near
      // reduced[i] (the rest of the matrix adds a small random part).
      for (int i = 0; i < zishi::kReducedDim; ++i) {
        h.projection[i * zishi::kFeatureCount + i % 8] = h.reduced[i] / features[i % 8];
      }
      const uint8_t options = static_cast<uint8_t>(glyph & 1);
      h.work.options = options;
      std::vector<float> want_x;
      std::vector<Candidate> want = plain::Classify(h.model, options, features, &want_x);
      zishi::ClassifyFeatures(&h.model, &h.work, features);

      SCOPED_TRACE(testing::Message() << "method " << mc.fine_method << " classes "
                                      << mc.classes << " glyph " << glyph);
      ASSERT_EQ(std::memcmp(want_x.data(), h.reduced.data(), sizeof(float) * want_x.size()), 0);
      int32_t n = 0;
      while (h.candidates[n].id != kEndMarker) ++n;
      ASSERT_EQ(n, static_cast<int32_t>(want.size()));
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(h.candidates[i].id, want[i].id) << i;
        ASSERT_EQ(Bits(h.candidates[i].aux), Bits(want[i].aux)) << i;
        ASSERT_EQ(Bits(h.candidates[i].dist), Bits(want[i].dist)) << i;
      }
      if (n > 0) ++nonempty;
    }
    EXPECT_GT(nonempty, 30);
  }
}

}  // namespace

namespace {

// FNV-1a over the bytes of a value.
void Mix(uint64_t* h, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    *h ^= p[i];
    *h *= 1099511628211ull;
  }
}

// The same model and glyphs give the same lists and vectors, to the bit, in
// every build and with every kernel set: one hash over all of them.
TEST(ClassifyFeatures, SameBitsInEveryBuild) {
  uint64_t hash = 1469598103934665603ull;
  const ModelCase cases[] = {
      {4390, 5, 0, 800, 300, 20, false, false},
      {5549, 2, 2500, 500, 200, 20, false, false},
      {1200, 0, 0, 400, 100, 20, false, false},
  };
  uint32_t seed = 100;
  for (const ModelCase& mc : cases) {
    HandModel h(mc.classes, mc.fine_method, mc.diag_classes);
    classify_test::FillRandomModel(&h, seed++, mc.coarse_keep, mc.first_keep, mc.second_keep,
                                   false);
    std::mt19937 rng(seed);
    for (int glyph = 0; glyph < 24; ++glyph) {
      const int32_t target = static_cast<int32_t>(rng() % static_cast<uint32_t>(mc.classes));
      classify_test::SetReducedNear(&h, target, glyph % 3 == 0 ? 700.0f : 150.0f, &rng);
      float features[zishi::kFeatureCount];
      for (int f = 0; f < zishi::kFeatureCount; ++f) {
        features[f] = static_cast<float>(rng() % 4000) * 0.01f;
      }
      for (int i = 0; i < zishi::kReducedDim; ++i) {
        h.projection[i * zishi::kFeatureCount + i % 8] = h.reduced[i] / (features[i % 8] + 1.0f);
      }
      h.work.options = static_cast<uint8_t>(glyph & 1);
      zishi::ClassifyFeatures(&h.model, &h.work, features);
      Mix(&hash, h.reduced.data(), sizeof(float) * zishi::kReducedDim);
      for (int32_t i = 0; h.candidates[i].id != kEndMarker; ++i) {
        const Candidate& c = h.candidates[i];
        Mix(&hash, &c.id, sizeof c.id);
        Mix(&hash, &c.aux, sizeof c.aux);
        Mix(&hash, &c.dist, sizeof c.dist);
      }
    }
  }
  EXPECT_EQ(hash, 0x26ce54e4181d82feull) << std::hex << hash;
}

}  // namespace
