// Models and per-recognition tables built by hand in memory for the
// classification tests: every table is a vector, and the Model and RecogWork
// point into them.
#ifndef ZISHI_TESTS_CLASSIFY_HAND_MODEL_H
#define ZISHI_TESTS_CLASSIFY_HAND_MODEL_H

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "model/model.h"

namespace classify_test {

using zishi::Candidate;
using zishi::kAxisCount;
using zishi::kClusterCount;
using zishi::kCoarseDims;
using zishi::kDiagonalRecord;
using zishi::kEndMarker;
using zishi::kFeatureCount;
using zishi::kReducedDim;

// One model with its tables.  Fill the vectors, then call Bind() before use
// (and again after resizing any of them).
struct HandModel {
  zishi::Model model;
  zishi::RecogWork work;

  std::vector<uint16_t> codes;
  std::vector<float> projection;
  std::vector<int16_t> means;
  std::vector<int16_t*> cluster_rows;
  std::vector<int16_t> cluster_data;
  std::vector<int16_t> cluster_offsets;
  std::vector<uint16_t> cluster_members;
  std::vector<float> coarse_ratio;
  std::vector<float> fine_ratio;
  std::vector<uint8_t> diagonal;
  std::vector<int8_t> mqdf_axes;
  std::vector<float> mqdf_weights;
  std::vector<float> reduced;
  std::vector<float> scratch;
  std::vector<Candidate> candidates;

  // Zeroed tables for classes classes, the given fine method and diagonal
  // class count; code of class i is 0x4E00 + i; every ratio is 1e30 (nothing
  // pruned while the best distance is above 0); keeps as large as the class
  // count; clusters all empty, cluster c centred at (10 c, 0, ..., 0).
  HandModel(int32_t classes, int32_t fine_method, int32_t diag_classes) {
    std::memset(&model, 0, sizeof model);
    std::memset(&work, 0, sizeof work);
    model.classes = classes;
    model.reduced_dim = kReducedDim;
    model.axis_count = kAxisCount;
    model.cluster_count = kClusterCount;
    model.coarse_keep = classes;
    model.first_fine_keep = classes;
    model.second_fine_keep = classes;
    model.fine_method = fine_method;
    model.diag_classes = diag_classes;
    model.mqdf_classes = fine_method == 0 ? 0 : classes - diag_classes;
    model.mqdf_scale = 1.0f;
    codes.resize(classes);
    for (int32_t i = 0; i < classes; ++i) codes[i] = static_cast<uint16_t>(0x4E00 + i);
    projection.assign(static_cast<size_t>(kReducedDim) * kFeatureCount, 0.0f);
    means.assign(static_cast<size_t>(classes) * kReducedDim, 0);
    cluster_data.assign(static_cast<size_t>(kClusterCount) * kCoarseDims, 0);
    for (int c = 0; c < kClusterCount; ++c) cluster_data[c * kCoarseDims] = static_cast<int16_t>(10 * c);
    SetClusters(std::vector<std::vector<uint16_t>>(kClusterCount));
    coarse_ratio.assign(classes, 1e30f);
    fine_ratio.assign(classes, 1e30f);
    diagonal.assign(static_cast<size_t>(diag_classes) * kDiagonalRecord, 1);
    for (int32_t c = 0; c < diag_classes; ++c) SetDiagonalConstant(c, 0.0f);
    const int32_t q = model.mqdf_classes;
    mqdf_axes.assign(static_cast<size_t>(q) * kAxisCount * kReducedDim, 0);
    mqdf_weights.assign(static_cast<size_t>(q) * (kAxisCount + 1), 0.0f);
    reduced.assign(kReducedDim, 0.0f);
    scratch.assign(kAxisCount, 0.0f);
    candidates.assign(classes, Candidate{0, 0.0f, 0.0f});
    Bind();
  }

  HandModel(const HandModel&) = delete;
  HandModel& operator=(const HandModel&) = delete;

  // The member lists of the 300 clusters, one after another, each ended by
  // 0xFFFF; the table is padded with 0xFFFF to classes + 300 entries.
  void SetClusters(const std::vector<std::vector<uint16_t>>& lists) {
    cluster_members.clear();
    cluster_offsets.assign(kClusterCount, 0);
    for (int c = 0; c < kClusterCount; ++c) {
      cluster_offsets[c] = static_cast<int16_t>(cluster_members.size());
      if (c < static_cast<int>(lists.size())) {
        cluster_members.insert(cluster_members.end(), lists[c].begin(), lists[c].end());
      }
      cluster_members.push_back(kEndMarker);
    }
    cluster_members.resize(static_cast<size_t>(model.classes) + kClusterCount, kEndMarker);
  }

  int16_t* Mean(int32_t c) { return &means[static_cast<size_t>(c) * kReducedDim]; }

  void SetDiagonalConstant(int32_t c, float k) {
    std::memcpy(&diagonal[static_cast<size_t>(c) * kDiagonalRecord + kReducedDim], &k, sizeof k);
  }

  void Bind() {
    model.codes = codes.data();
    model.projection = projection.data();
    model.class_means = means.data();
    cluster_rows.resize(kClusterCount);
    for (int c = 0; c < kClusterCount; ++c) cluster_rows[c] = &cluster_data[c * kCoarseDims];
    model.cluster_rows = cluster_rows.data();
    model.cluster_offsets = cluster_offsets.data();
    model.cluster_members = cluster_members.data();
    model.coarse_ratio = coarse_ratio.data();
    model.fine_ratio = fine_ratio.data();
    model.diagonal = diagonal.empty() ? nullptr : diagonal.data();
    model.mqdf_axes = mqdf_axes.empty() ? nullptr : mqdf_axes.data();
    model.mqdf_weights = mqdf_weights.empty() ? nullptr : mqdf_weights.data();
    work.reduced = reduced.data();
    work.proj_scratch = scratch.data();
    work.candidates = candidates.data();
  }
};

// The bits of a float, for exact comparisons.
inline uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline float FromBits(uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// A random model of a realistic shape: means spread over [-1200, 1200], each
// class a member of the cluster whose centre (a class mean's first 20
// dimensions) is nearest; ratios around those of shipped models; per-class
// statistics of the fine method.  Keeps are coarse keep, first and second
// fine keep.  With equal_means, some means are quantised coarsely and some
// copied, so that equal distances occur.
inline void FillRandomModel(HandModel* h, uint32_t seed, int32_t coarse_keep,
                            int32_t first_keep, int32_t second_keep, bool repeated_centres,
                            bool equal_means = true) {
  std::mt19937 rng(seed);
  const int32_t classes = h->model.classes;
  std::uniform_int_distribution<int> mean_value(-1200, 1200);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (auto& w : h->projection) w = unit(rng) * 0.05f;
  for (int32_t c = 0; c < classes; ++c) {
    int16_t* m = h->Mean(c);
    const bool coarse = equal_means && c % 7 == 0;
    for (int i = 0; i < kReducedDim; ++i) {
      int v = mean_value(rng);
      if (coarse) v = v / 400 * 400;
      m[i] = static_cast<int16_t>(v);
    }
  }
  // Equal distances: some classes share the first 20 dimensions of their
  // mean with the class before, some the whole mean with the class two before.
  for (int32_t c = 2; c < classes && equal_means; ++c) {
    const int dims = c % 11 == 2 ? kReducedDim : c % 5 == 1 ? kCoarseDims : 0;
    for (int i = 0; i < dims; ++i) h->Mean(c)[i] = h->Mean(c - (dims == kReducedDim ? 2 : 1))[i];
  }
  // Centres from the first 20 dimensions of classes drawn with repeats
  // (equal cluster distances occur) or of distinct classes that copy no
  // other (all centres differ, as in a trained tree).
  std::vector<int32_t> sources;
  for (int32_t c = 0; c < classes; ++c) {
    if (c % 5 != 1 && c % 11 != 2) sources.push_back(c);
  }
  std::shuffle(sources.begin(), sources.end(), rng);
  for (int c = 0; c < kClusterCount; ++c) {
    const int32_t source = repeated_centres ? static_cast<int32_t>(rng() % classes)
                                            : sources[c % sources.size()];
    const int16_t* m = h->Mean(source);
    for (int i = 0; i < kCoarseDims; ++i) h->cluster_data[c * kCoarseDims + i] = m[i];
  }
  std::vector<std::vector<uint16_t>> lists(kClusterCount);
  for (int32_t cls = 0; cls < classes; ++cls) {
    const int16_t* m = h->Mean(cls);
    int best = 0;
    double best_d = 0;
    for (int c = 0; c < kClusterCount; ++c) {
      double d = 0;
      for (int i = 0; i < kCoarseDims; ++i) {
        double t = static_cast<double>(m[i]) - h->cluster_data[c * kCoarseDims + i];
        d += t * t;
      }
      if (c == 0 || d < best_d) {
        best = c;
        best_d = d;
      }
    }
    lists[best].push_back(static_cast<uint16_t>(cls));
  }
  h->SetClusters(lists);
  std::uniform_real_distribution<float> ratio(1.05f, 1.8f);
  for (auto& r : h->coarse_ratio) r = ratio(rng);
  for (auto& r : h->fine_ratio) r = ratio(rng);
  for (size_t i = 0; i < h->diagonal.size(); ++i) {
    h->diagonal[i] = static_cast<uint8_t>(1 + rng() % 255);
  }
  std::uniform_real_distribution<float> constant(-40.0f, 40.0f);
  for (int32_t c = 0; c < h->model.diag_classes; ++c) h->SetDiagonalConstant(c, constant(rng));
  for (auto& e : h->mqdf_axes) e = static_cast<int8_t>(static_cast<int>(rng() % 256) - 128);
  std::uniform_real_distribution<float> weight(0.0f, 1e-6f);
  for (size_t i = 0; i < h->mqdf_weights.size(); ++i) {
    h->mqdf_weights[i] = i % (kAxisCount + 1) == kAxisCount ? constant(rng) : weight(rng);
  }
  // Some whole copies carry the statistics of their original too, so that
  // equal fine scores occur.
  for (int32_t c = 2; c < classes && equal_means; ++c) {
    if (c % 22 != 2) continue;
    const int32_t d = h->model.diag_classes;
    if (c < d) {
      std::memcpy(&h->diagonal[static_cast<size_t>(c) * kDiagonalRecord],
                  &h->diagonal[static_cast<size_t>(c - 2) * kDiagonalRecord], kDiagonalRecord);
    } else if (c - 2 >= d && !h->mqdf_axes.empty()) {
      const size_t block = static_cast<size_t>(kAxisCount) * kReducedDim;
      std::memcpy(&h->mqdf_axes[(c - d) * block], &h->mqdf_axes[(c - 2 - d) * block], block);
      std::memcpy(&h->mqdf_weights[(c - d) * (kAxisCount + 1)],
                  &h->mqdf_weights[(c - 2 - d) * (kAxisCount + 1)],
                  sizeof(float) * (kAxisCount + 1));
    }
  }
  h->model.mqdf_scale = 512.0f + static_cast<float>(rng() % 4096);
  h->model.coarse_keep = coarse_keep;
  h->model.first_fine_keep = first_keep;
  h->model.second_fine_keep = second_keep;
  h->Bind();
}

// A reduced vector near class cls: its mean plus noise of up to +-spread.
inline void SetReducedNear(HandModel* h, int32_t cls, float spread, std::mt19937* rng) {
  std::uniform_real_distribution<float> noise(-spread, spread);
  const int16_t* m = h->Mean(cls);
  for (int i = 0; i < kReducedDim; ++i) h->reduced[i] = static_cast<float>(m[i]) + noise(*rng);
}

}  // namespace classify_test

#endif  // ZISHI_TESTS_CLASSIFY_HAND_MODEL_H
