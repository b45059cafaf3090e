// Cost of one whole recognition over the trained models (kinds 0, 1, 5 and
// 10), on clean glyph boxes rendered at an em of 32, 48 and 64 pixels from
// fonts the models were not trained on: the request check, the glyph path,
// the classification and the result; the classification alone; and the
// stages one by one (BM_Stage*), each on the inputs the stage before gave.
//
// Every set-up reports result_hash, a hash of all its result records: two
// builds that give the same hash for a set-up gave the same bits.
//
// The models are read from the folder in env ZISHI_BENCH_MODELS, else from
// build/models in the source tree (sc and tc below it); the fonts from the
// Debian Arphic packages.  A benchmark whose model or font is missing is
// skipped with the reason.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/recognize.h"
#include "bench_models.h"
#include "api/result.h"
#include "classify/coarse.h"
#include "classify/fine.h"
#include "classify/merge_ext.h"
#include "classify/merge_user.h"
#include "common/request.h"
#include "features/features.h"
#include "image/normalise.h"
#include "image/work_bitmap.h"
#include "model/model.h"
#include "platform/heap.h"
#include "reader/model_load.h"
#include "render/render.h"
#include "zishi/zishi.h"

namespace {

constexpr int kGlyphTarget = 300;  // characters cycled over per set-up

// A rendered glyph, its request, and what each stage made of it.
struct Glyph {
  zishi_tools::Bitmap1 bitmap;
  std::vector<const uint8_t*> rows;
  uint16_t code;
  RecogRequest request;
  uint8_t norm[zishi::kNormBytes];
  uint8_t unpacked[zishi::kUnpackedBytes];
  float features[zishi::kFeatureCount];
  float reduced[zishi::kReducedDim];
  std::vector<zishi::Candidate> coarse;  // the list after the coarse search, end marker included
  int32_t coarse_count;
  std::vector<zishi::Candidate> ranked;  // the list before the extension merge
};

// A loaded model, its work tables and the rendered glyphs of one kind.
struct KindSetup {
  bool ready = false;
  std::string error;
  zishi::ModelState state;
  zishi::RecogWork work;
  std::vector<Glyph> glyphs;
  uint32_t hash = 2166136261u;
};

uint32_t HashBytes(uint32_t h, const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

// Notes the stages' outputs of a glyph whose request the whole recognition
// took (features from its trace).
void NoteStages(const zishi::Model* model, zishi::RecogWork* work, Glyph* g) {
  zishi::WorkBitmap bitmap;
  bitmap.side = static_cast<uint16_t>(work->side);
  bitmap.stride = (bitmap.side + 7) >> 3;
  std::vector<uint8_t> bits(static_cast<size_t>(bitmap.side) * bitmap.stride, 0);
  bitmap.bits = bits.data();
  zishi::CopyCharacterBox(g->request.rows, 0, g->request.bottom, 0, g->request.right, &bitmap);
  zishi::GlyphBox box = {0, 0, g->request.right - 1, g->request.bottom - 1};
  zishi::NormaliseGlyph(&bitmap, &box, g->norm);
  zishi::UnpackGlyph(g->norm, g->unpacked);
  zishi::ProjectFeatures(model, g->features, g->reduced);
  std::memcpy(work->reduced, g->reduced, sizeof g->reduced);
  zishi::CoarseSearch(model, work);
  g->coarse_count = work->final_count;
  g->coarse.assign(work->candidates, work->candidates + work->final_count + 1);
  zishi::ScoreCandidates(model, work);
  zishi::TranslateCandidateCodes(model, work);
  zishi::MergeUserCandidates(model, work);
  int n = 0;
  while (n < 16 && work->candidates[n].id != zishi::kEndMarker) ++n;
  g->ranked.assign(work->candidates, work->candidates + n + 1);
}

void Prepare(KindSetup* s, int32_t kind, int em, const char* family, const char* font_path) {
  std::memset(&s->state, 0, sizeof(s->state));
  std::memset(&s->work, 0, sizeof(s->work));
  std::string dir = ModelsRoot() + "/" + family;
  std::string why;
  if (zishi_read::LoadModelFromFolder(kind, dir, &s->state, &why) != RC_OK) {
    s->error = "no loadable model in " + dir + " (set ZISHI_BENCH_MODELS)";
    return;
  }
  const zishi::Model* model = &s->state.model;
  if (!zishi::AllocateRecogWork(model, &s->work)) {
    s->error = "work tables could not be allocated";
    return;
  }
  zishi_tools::Font font;
  if (!zishi_tools::LoadFont(font_path, 0, &font)) {
    s->error = std::string("font not found: ") + font_path;
    return;
  }
  // Every step-th class the font can draw, in class order: a spread over
  // frequent and rare characters alike.
  int32_t step = model->classes / kGlyphTarget;
  if (step < 1) step = 1;
  s->glyphs.reserve(kGlyphTarget + 1);
  for (int32_t c = 0; c < model->classes && static_cast<int>(s->glyphs.size()) < kGlyphTarget; c += step) {
    uint16_t code = model->codes[c];
    if (code < 0x3400 || !zishi_tools::HasGlyph(font, code)) continue;
    s->glyphs.emplace_back();
    Glyph& g = s->glyphs.back();
    zishi_tools::RenderOptions options;
    if (!zishi_tools::RenderGlyph(font, code, em, options, &g.bitmap)) {
      s->glyphs.pop_back();
      continue;
    }
    g.code = code;
    g.rows = g.bitmap.Rows();
    g.request = zishi_tools::ImageRequest(kind, 0, g.rows.data(), g.bitmap.width, g.bitmap.height);
    zishi::RecogTrace trace;
    RecogResult result;
    std::memset(&result, 0, sizeof result);
    if (zishi::RecognizeCharacter(model, &s->work, &g.request, &result, &trace) != RC_OK) {
      s->glyphs.pop_back();
      continue;
    }
    std::memcpy(g.features, trace.features, sizeof(g.features));
    s->hash = HashBytes(s->hash, &result, sizeof result);
    NoteStages(model, &s->work, &g);
  }
  zishi_tools::ReleaseFont(&font);
  if (s->glyphs.empty()) {
    s->error = "no glyph rendered";
    return;
  }
  s->ready = true;
}

// The set-up of a kind and em, made at its first use.
KindSetup& Setup(int32_t kind, int em) {
  static std::map<std::pair<int32_t, int>, KindSetup> setups;
  auto found = setups.find({kind, em});
  if (found != setups.end()) return found->second;
  KindSetup& s = setups[{kind, em}];
  const bool simplified = kind == 0 || kind == 5;
  Prepare(&s, kind, em, simplified ? "sc" : "tc",
          simplified ? "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf"
                     : "/usr/share/fonts/truetype/arphic-bsmi00lp/bsmi00lp.ttf");
  return s;
}

// One whole recognition per iteration; counters give the share read right
// and the average length of the final coarse list.
void Recognize(benchmark::State& state, KindSetup& s) {
  if (!s.ready) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const zishi::Model* model = &s.state.model;
  size_t g = 0;
  int64_t right = 0, listed = 0, n = 0;
  for (auto _ : state) {
    Glyph& glyph = s.glyphs[g];
    RecogResult result;
    int32_t rc = zishi::RecognizeCharacter(model, &s.work, &glyph.request, &result, nullptr);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
    right += result.codes[0] == glyph.code ? 1 : 0;
    listed += s.work.final_count;
    ++n;
    g = g + 1 == s.glyphs.size() ? 0 : g + 1;
  }
  state.counters["top1"] = n > 0 ? static_cast<double>(right) / static_cast<double>(n) : 0.0;
  state.counters["glyphs"] = static_cast<double>(s.glyphs.size());
  state.counters["final_count"] = n > 0 ? static_cast<double>(listed) / static_cast<double>(n) : 0.0;
  state.counters["result_hash"] = static_cast<double>(s.hash % 1000000u);
}

// The classification alone (projection, coarse search, fine scoring) on the
// features the glyphs gave.
void Classify(benchmark::State& state, KindSetup& s) {
  if (!s.ready) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const zishi::Model* model = &s.state.model;
  size_t g = 0;
  s.work.options = 0;
  for (auto _ : state) {
    zishi::ClassifyFeatures(model, &s.work, s.glyphs[g].features);
    benchmark::ClobberMemory();
    g = g + 1 == s.glyphs.size() ? 0 : g + 1;
  }
}

// One stage per iteration, cycling over the glyphs; the work tables hold the
// glyph's reduced vector.
template <typename Stage>
void RunStage(benchmark::State& state, KindSetup& s, Stage stage) {
  if (!s.ready) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  size_t g = 0;
  for (auto _ : state) {
    std::memcpy(s.work.reduced, s.glyphs[g].reduced, sizeof s.glyphs[g].reduced);
    stage(s.glyphs[g]);
    benchmark::ClobberMemory();
    g = g + 1 == s.glyphs.size() ? 0 : g + 1;
  }
}

// Arguments: kind, em.
void BM_Recognize(benchmark::State& state) {
  Recognize(state, Setup(static_cast<int32_t>(state.range(0)), static_cast<int>(state.range(1))));
}
BENCHMARK(BM_Recognize)->ArgsProduct({{0, 1, 5, 10}, {32, 48, 64}});

void BM_Classify(benchmark::State& state) {
  Classify(state, Setup(static_cast<int32_t>(state.range(0)), 48));
}
BENCHMARK(BM_Classify)->Arg(0)->Arg(1);

// The work bitmap, the copy of the box, trimming, smoothing and
// normalisation.
void BM_StageGlyph(benchmark::State& state) {
  KindSetup& s = Setup(static_cast<int32_t>(state.range(0)), static_cast<int>(state.range(1)));
  RunStage(state, s, [](Glyph& g) {
    const int32_t side = (g.request.right > g.request.bottom ? g.request.right : g.request.bottom) + 1;
    zishi::WorkBitmap bitmap;
    bitmap.side = static_cast<uint16_t>(side);
    bitmap.stride = (side + 7) >> 3;
    const size_t bytes = static_cast<size_t>(side) * bitmap.stride;
    bitmap.bits = static_cast<uint8_t*>(zishi::HeapAllocate(bytes));
    std::memset(bitmap.bits, 0, bytes);
    zishi::CopyCharacterBox(g.request.rows, 0, g.request.bottom, 0, g.request.right, &bitmap);
    zishi::GlyphBox box = {0, 0, g.request.right - 1, g.request.bottom - 1};
    uint8_t norm[zishi::kNormBytes];
    benchmark::DoNotOptimize(zishi::NormaliseGlyph(&bitmap, &box, norm));
    zishi::HeapRelease(bitmap.bits);
  });
}
BENCHMARK(BM_StageGlyph)->ArgsProduct({{0}, {32, 48, 64}});

// Unpacking of the normalised glyph and the 256 contour features.
void BM_StageFeatures(benchmark::State& state) {
  KindSetup& s = Setup(0, static_cast<int>(state.range(0)));
  uint8_t unpacked[zishi::kUnpackedBytes];
  float features[zishi::kFeatureCount];
  RunStage(state, s, [&](Glyph& g) {
    zishi::UnpackGlyph(g.norm, unpacked);
    zishi::ExtractFeatures(unpacked, features);
    benchmark::DoNotOptimize(features);
  });
}
BENCHMARK(BM_StageFeatures)->Arg(48);

void BM_StageProjection(benchmark::State& state) {
  KindSetup& s = Setup(static_cast<int32_t>(state.range(0)), 48);
  float reduced[zishi::kReducedDim];
  RunStage(state, s, [&](Glyph& g) {
    zishi::ProjectFeatures(&s.state.model, g.features, reduced);
    benchmark::DoNotOptimize(reduced);
  });
}
BENCHMARK(BM_StageProjection)->Arg(0)->Arg(1);

void BM_StageCoarse(benchmark::State& state) {
  KindSetup& s = Setup(static_cast<int32_t>(state.range(0)), 48);
  s.work.options = 0;
  RunStage(state, s, [&](Glyph&) { zishi::CoarseSearch(&s.state.model, &s.work); });
}
BENCHMARK(BM_StageCoarse)->Arg(0)->Arg(1);

// The coarse search's stages run one by one as CoarseSearch runs them,
// stopping after the collection (part 0), after the first pruning (part 1)
// or after the second (part 2): the differences give each stage's cost.
// Counters: the average length of the list each stage left.
void BM_StageCoarseParts(benchmark::State& state) {
  KindSetup& s = Setup(static_cast<int32_t>(state.range(0)), 48);
  const int64_t part = state.range(1);
  const zishi::Model* model = &s.state.model;
  const zishi::CoarseKeeps keeps = zishi::CoarseKeepsOf(model);
  int64_t lengths[3] = {0, 0, 0};
  int64_t runs = 0;
  RunStage(state, s, [&](Glyph&) {
    zishi::Candidate* list = s.work.candidates;
    int32_t n = zishi::CollectCoarse(model, s.work.reduced, 0, list);
    lengths[0] += n;
    ++runs;
    if (part == 0 || n == 0) return;
    zishi::CoarseBest best;
    zishi::TrackCoarseBest(list, n, &best);
    n = zishi::PruneCoarse(model, list, n,
                           zishi::CoarsePruningLimit(model->coarse_ratio[best.best], best),
                           keeps.first);
    lengths[1] += n;
    if (part == 1 || n == 0) return;
    zishi::CompleteCoarse(model, s.work.reduced, list, n);
    zishi::TrackCoarseBest(list, n, &best);
    lengths[2] += zishi::PruneCoarse(model, list, n,
                                     zishi::CoarsePruningLimit(model->fine_ratio[best.best], best),
                                     keeps.second);
  });
  const char* names[3] = {"collected", "first_kept", "final"};
  for (int64_t k = 0; k <= part && runs > 0; ++k) {
    state.counters[names[k]] = static_cast<double>(lengths[k]) / static_cast<double>(runs);
  }
}
BENCHMARK(BM_StageCoarseParts)->ArgsProduct({{0, 1}, {0, 1, 2}});

// Fine scoring of the coarse list (copied back each time).
void BM_StageFine(benchmark::State& state) {
  KindSetup& s = Setup(static_cast<int32_t>(state.range(0)), 48);
  RunStage(state, s, [&](Glyph& g) {
    std::memcpy(s.work.candidates, g.coarse.data(), g.coarse.size() * sizeof(zishi::Candidate));
    s.work.final_count = g.coarse_count;
    zishi::ScoreCandidates(&s.state.model, &s.work);
  });
}
BENCHMARK(BM_StageFine)->Arg(0)->Arg(1);

// The extension merge on the ranked list the stages before it gave.
void BM_StageExtensionMerge(benchmark::State& state) {
  KindSetup& s = Setup(static_cast<int32_t>(state.range(0)), 48);
  RunStage(state, s, [&](Glyph& g) {
    std::memcpy(s.work.candidates, g.ranked.data(), g.ranked.size() * sizeof(zishi::Candidate));
    zishi::ReportedCandidates merged;
    bool did_merge = false;
    benchmark::DoNotOptimize(
        zishi::MergeExtensionCandidates(&s.state.model, &s.work, &merged, &did_merge));
    benchmark::DoNotOptimize(merged);
  });
}
BENCHMARK(BM_StageExtensionMerge)->Arg(5)->Arg(10);

// The search of the six nearest extension templates through the leaves alone
// (the first step of the merge).  Counters: read, the share of the lane
// table's lines read per glyph; full, the share of glyphs for which the full
// search decides after it (equal distances among the nearest).
void BM_StageExtensionLeaves(benchmark::State& state) {
  KindSetup& s = Setup(static_cast<int32_t>(state.range(0)), 48);
  const zishi::Model* model = &s.state.model;
  std::vector<float> room_block(static_cast<size_t>(model->extension_classes) +
                                2 * zishi::kExtLanes);
  float* room = zishi::AlignToLine(room_block.data());
  std::vector<uint16_t> list(room_block.size());
  zishi::Candidate top[zishi::kBestSix];
  int32_t lines = 0;
  RunStage(state, s, [&](Glyph&) {
    benchmark::DoNotOptimize(
        zishi::NearestExtensionSix(model, s.work.reduced, room, list.data(), top, &lines));
    benchmark::DoNotOptimize(top);
  });
  if (!s.ready) return;
  double read = 0.0;
  double full = 0.0;
  const double table_lines = static_cast<double>(
      (model->extension_classes + zishi::kExtLanes - 1) / zishi::kExtLanes * zishi::kCoarseDims);
  for (const Glyph& g : s.glyphs) {
    const bool six = zishi::NearestExtensionSix(model, g.reduced, room, list.data(), top, &lines);
    full += six ? 0.0 : 1.0;
    read += lines / table_lines;
  }
  state.counters["read"] = read / static_cast<double>(s.glyphs.size());
  state.counters["full"] = full / static_cast<double>(s.glyphs.size());
}
BENCHMARK(BM_StageExtensionLeaves)->Arg(5)->Arg(10);

// Loading a kind's model from its files.
void BM_ModelLoad(benchmark::State& state) {
  const int32_t kind = static_cast<int32_t>(state.range(0));
  const bool simplified = kind == 0 || kind == 5;
  std::string dir = ModelsRoot() + "/" + (simplified ? "sc" : "tc");
  zishi::ModelState model;
  std::memset(&model, 0, sizeof model);
  std::string why;
  for (auto _ : state) {
    // The reader's path service over the folder, as every tool loads.
    if (zishi_read::LoadModelFromFolder(kind, dir, &model, &why) != RC_OK) {
      state.SkipWithError(("no loadable model in " + dir).c_str());
      break;
    }
  }
  zishi::ReleaseModel(&model);
}
BENCHMARK(BM_ModelLoad)->Arg(0)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
