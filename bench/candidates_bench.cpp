// The ways to the same partial ranking of a candidate list, on lists shaped
// like those of a recognition: the cluster ranking (300 entries, all but one
// ranked), the coarse prunings (hundreds of entries, a few hundred or a few
// tens kept), the fine ranking (tens, ten kept), the extension and user
// merges (thousands or few, five or six kept), and the prunings' short lists
// ranked whole (about 17 and 11 entries).  Distinct distances, as
// squared distances nearly always are, and lists with ties.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "classify/candidates.h"

namespace {

using zishi::Candidate;
using zishi::SortRoute;

struct Shape {
  int32_t count;
  int32_t k;
};

const Shape kShapes[] = {{300, 299}, {800, 300}, {800, 500}, {300, 20}, {30, 10}, {4172, 6}, {40, 5}, {300, 30}, {600, 20}, {1024, 5}, {2509, 6}, {150, 20}, {100, 10}, {17, 300}, {11, 20}};

void BM_PartialSort(benchmark::State& state) {
  const SortRoute route = static_cast<SortRoute>(state.range(0));
  const Shape shape = kShapes[state.range(1)];
  const bool ties = state.range(2) != 0;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> spread(1e5f, 1e7f);
  std::vector<std::vector<Candidate>> inputs(32);
  for (auto& in : inputs) {
    for (int32_t i = 0; i < shape.count; ++i) {
      const float d = ties ? static_cast<float>(rng() % 64) : spread(rng);
      in.push_back(Candidate{static_cast<uint16_t>(i), d, d});
    }
    in.push_back(Candidate{zishi::kEndMarker, 0.0f, 0.0f});
  }
  std::vector<unsigned char> scratch(40 * static_cast<size_t>(shape.count) + 64);
  std::vector<Candidate> work;
  size_t g = 0;
  for (auto _ : state) {
    work = inputs[g];
    zishi::PartialSortCandidatesBy(route, work.data(), shape.count, shape.k, scratch.data(),
                                   scratch.size());
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
    g = (g + 1) % inputs.size();
  }
  state.SetLabel(std::to_string(shape.count) + "/" + std::to_string(shape.k) +
                 (ties ? " ties" : ""));
}

void Routes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"route", "shape", "ties"});
  for (int64_t shape = 0; shape < static_cast<int64_t>(sizeof kShapes / sizeof kShapes[0]); ++shape) {
    for (int64_t ties : {0, 1}) {
      for (int64_t route = 0; route < 3; ++route) {
        // The short route takes the lists of up to 64 entries.
        if (route != 2 || kShapes[shape].count <= 64) b->Args({route, shape, ties});
      }
    }
  }
}
BENCHMARK(BM_PartialSort)->Apply(Routes);

}  // namespace
