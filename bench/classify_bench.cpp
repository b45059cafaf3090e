// Cost of the classification of one glyph on a model of the simplified
// charset's size (4390 classes, every class in the MQDF group): projection,
// coarse search and fine scoring, separately and together.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "classify/candidates.h"
#include "classify/coarse.h"
#include "classify/fine.h"
#include "classify/hand_model.h"

namespace {

using classify_test::HandModel;

constexpr int32_t kClasses = 4390;
constexpr int kGlyphs = 256;

// A random model with the shipped keeps (800, 300, 20) and glyphs whose
// reduced vectors lie near a class mean (spread per dimension), reached
// through the projection: the matrix is the identity on features 0 to 95 plus
// small weights everywhere else.
struct Bench {
  std::unique_ptr<HandModel> h;
  std::vector<std::vector<float>> features;

  Bench(float spread, float ratio_low, float ratio_high) : h(new HandModel(kClasses, 5, 0)) {
    classify_test::FillRandomModel(h.get(), 4390, 800, 300, 20, false, false);
    // The member tables a loaded model has (held for the process).
    zishi::BuildClusterMembers(&h->model);
    if (ratio_low > 0.0f) {
      std::mt19937 r(3);
      std::uniform_real_distribution<float> ratio(ratio_low, ratio_high);
      for (float& v : h->coarse_ratio) v = ratio(r);
      for (float& v : h->fine_ratio) v = ratio(r);
    }
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> small(-0.01f, 0.01f);
    std::uniform_real_distribution<float> ink(0.0f, 40.0f);
    std::vector<float>& p = h->projection;
    for (int i = 0; i < zishi::kReducedDim; ++i) {
      for (int f = 0; f < zishi::kFeatureCount; ++f) {
        p[i * zishi::kFeatureCount + f] = f == i ? 1.0f : small(rng);
      }
    }
    for (int g = 0; g < kGlyphs; ++g) {
      classify_test::SetReducedNear(h.get(), static_cast<int32_t>(rng() % kClasses), spread, &rng);
      std::vector<float> v(zishi::kFeatureCount);
      for (int f = 0; f < zishi::kFeatureCount; ++f) v[f] = f < zishi::kReducedDim ? h->reduced[f] : ink(rng);
      features.push_back(v);
    }
  }
};

// Pruning ratios between 1.05 and 1.8, glyphs near their class.
Bench& Near() {
  static Bench bench(120.0f, 0.0f, 0.0f);
  return bench;
}

// Glyphs far from every class: the prunings keep more, and every stage
// does its largest share of the work.
Bench& Ambiguous() {
  static Bench bench(2000.0f, 0.0f, 0.0f);
  return bench;
}

// Ratios as generous as the trainer gives (8 to 16) and glyphs between
// classes: the first pruning keeps hundreds of entries.
Bench& Generous() {
  static Bench bench(600.0f, 8.0f, 16.0f);
  return bench;
}

void ReportListSizes(benchmark::State& state, int64_t coarse_total) {
  state.counters["final_count"] =
      benchmark::Counter(static_cast<double>(coarse_total), benchmark::Counter::kAvgIterations);
}

void BM_ProjectFeatures(benchmark::State& state) {
  Bench& b = Near();
  int g = 0;
  for (auto _ : state) {
    zishi::ProjectFeatures(&b.h->model, b.features[g].data(), b.h->work.reduced);
    benchmark::ClobberMemory();
    g = (g + 1) % kGlyphs;
  }
}
BENCHMARK(BM_ProjectFeatures);

void CoarseOnly(benchmark::State& state, Bench& b) {
  // Projections computed beforehand: only the coarse search is timed.
  std::vector<std::vector<float>> reduced(kGlyphs, std::vector<float>(zishi::kReducedDim));
  for (int g = 0; g < kGlyphs; ++g) {
    zishi::ProjectFeatures(&b.h->model, b.features[g].data(), reduced[g].data());
  }
  int g = 0;
  int64_t total = 0;
  for (auto _ : state) {
    b.h->work.reduced = reduced[g].data();
    zishi::CoarseSearch(&b.h->model, &b.h->work);
    total += b.h->work.final_count;
    g = (g + 1) % kGlyphs;
  }
  b.h->work.reduced = b.h->reduced.data();
  ReportListSizes(state, total);
}

void BM_CoarseSearchNear(benchmark::State& state) { CoarseOnly(state, Near()); }
BENCHMARK(BM_CoarseSearchNear);
void BM_CoarseSearchAmbiguous(benchmark::State& state) { CoarseOnly(state, Ambiguous()); }
BENCHMARK(BM_CoarseSearchAmbiguous);
void BM_CoarseSearchGenerous(benchmark::State& state) { CoarseOnly(state, Generous()); }
BENCHMARK(BM_CoarseSearchGenerous);

void Classify(benchmark::State& state, Bench& b) {
  int g = 0;
  int64_t total = 0;
  for (auto _ : state) {
    zishi::ClassifyFeatures(&b.h->model, &b.h->work, b.features[g].data());
    total += b.h->work.final_count;
    benchmark::ClobberMemory();
    g = (g + 1) % kGlyphs;
  }
  ReportListSizes(state, total);
}

// The figure that matters: one whole classification per iteration.
void BM_ClassifyFeaturesNear(benchmark::State& state) { Classify(state, Near()); }
BENCHMARK(BM_ClassifyFeaturesNear);
void BM_ClassifyFeaturesAmbiguous(benchmark::State& state) { Classify(state, Ambiguous()); }
BENCHMARK(BM_ClassifyFeaturesAmbiguous);
void BM_ClassifyFeaturesGenerous(benchmark::State& state) { Classify(state, Generous()); }
BENCHMARK(BM_ClassifyFeaturesGenerous);

}  // namespace

namespace {

// The cluster ranking alone: 300 random distances, all but the last sorted.
void BM_RankClusters(benchmark::State& state) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(1e5f, 1e7f);
  std::vector<std::vector<zishi::Candidate>> inputs(64);
  for (auto& in : inputs) {
    for (int c = 0; c < zishi::kClusterCount; ++c) {
      in.push_back(zishi::Candidate{static_cast<uint16_t>(c), 0.0f, d(rng)});
    }
  }
  std::vector<zishi::Candidate> work(zishi::kClusterCount);
  int g = 0;
  for (auto _ : state) {
    work = inputs[g];
    zishi::PartialSortCandidates(work.data(), zishi::kClusterCount, zishi::kClusterCount - 1);
    benchmark::ClobberMemory();
    g = (g + 1) % 64;
  }
}
BENCHMARK(BM_RankClusters);

}  // namespace
