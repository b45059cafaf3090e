// Cost of one whole recognition over the trained models (kinds 0 and 1), on
// clean glyph boxes rendered at an em of 48 pixels from fonts the models were
// not trained on: the request check, the glyph path, the classification and
// the result; and the classification alone on the same glyphs' features.
//
// The models are read from the folder in env ZISHI_BENCH_MODELS, else from
// build/models in the source tree (sc and tc below it); the fonts from the
// Debian Arphic packages.  A benchmark whose model or font is missing is
// skipped with the reason.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/recognize.h"
#include "classify/fine.h"
#include "model/model.h"
#include "render/render.h"
#include "zishi/zishi.h"

namespace {

constexpr int kEm = 48;
constexpr int kGlyphTarget = 300;  // characters cycled over per kind

std::string ModelsRoot() {
  if (const char* env = std::getenv("ZISHI_BENCH_MODELS")) {
    if (*env) return env;
  }
#ifdef ZISHI_BENCH_MODELS_DIR
  return ZISHI_BENCH_MODELS_DIR;
#else
  return "build/models";
#endif
}

// The folder the path service resolves bare model file names into; models
// are loaded on the benchmark's one thread.
std::u16string g_dir;
std::u16string g_path;

const ZishiChar16* ResolvePath(const ZishiChar16* name) {
  g_path = g_dir;
  g_path += u'/';
  for (const ZishiChar16* p = name; *p; ++p) g_path += static_cast<char16_t>(*p);
  return reinterpret_cast<const ZishiChar16*>(g_path.c_str());
}

struct Glyph {
  zishi_tools::Bitmap1 bitmap;
  std::vector<const uint8_t*> rows;
  uint16_t code;
  RecogRequest request;
  float features[zishi::kFeatureCount];
};

// A loaded model, its work tables and the rendered glyphs of one kind.
struct KindSetup {
  bool ready = false;
  std::string error;
  zishi::ModelState state;
  zishi::RecogWork work;
  std::vector<Glyph> glyphs;
};

void Prepare(KindSetup* s, int32_t kind, const char* family, const char* font_path) {
  std::memset(&s->state, 0, sizeof(s->state));
  std::memset(&s->work, 0, sizeof(s->work));
  std::string dir = ModelsRoot() + "/" + family;
  g_dir.assign(dir.begin(), dir.end());  // ASCII folder names
  if (zishi::LoadModel(&s->state, kind, &ResolvePath) != RC_OK) {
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
    if (!zishi_tools::RenderGlyph(font, code, kEm, options, &g.bitmap)) {
      s->glyphs.pop_back();
      continue;
    }
    g.code = code;
    g.rows = g.bitmap.Rows();
    std::memset(&g.request, 0, sizeof(g.request));
    g.request.kind = kind;
    g.request.rows = g.rows.data();
    g.request.bottom = g.bitmap.height;
    g.request.right = g.bitmap.width;
    g.request.extent1 = g.bitmap.width;
    g.request.extent2 = g.bitmap.height;
    zishi::RecogTrace trace;
    RecogResult result;
    if (zishi::RecognizeCharacter(model, &s->work, &g.request, &result, &trace) != RC_OK) {
      s->glyphs.pop_back();
      continue;
    }
    std::memcpy(g.features, trace.features, sizeof(g.features));
  }
  zishi_tools::ReleaseFont(&font);
  if (s->glyphs.empty()) {
    s->error = "no glyph rendered";
    return;
  }
  s->ready = true;
}

KindSetup& Simplified() {
  static KindSetup s;
  static bool done = false;
  if (!done) {
    done = true;
    Prepare(&s, 0, "sc", "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf");
  }
  return s;
}

KindSetup& Traditional() {
  static KindSetup s;
  static bool done = false;
  if (!done) {
    done = true;
    Prepare(&s, 1, "tc", "/usr/share/fonts/truetype/arphic-bsmi00lp/bsmi00lp.ttf");
  }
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

void BM_RecognizeKind0(benchmark::State& state) { Recognize(state, Simplified()); }
BENCHMARK(BM_RecognizeKind0);
void BM_RecognizeKind1(benchmark::State& state) { Recognize(state, Traditional()); }
BENCHMARK(BM_RecognizeKind1);
void BM_ClassifyTrainedKind0(benchmark::State& state) { Classify(state, Simplified()); }
BENCHMARK(BM_ClassifyTrainedKind0);
void BM_ClassifyTrainedKind1(benchmark::State& state) { Classify(state, Traditional()); }
BENCHMARK(BM_ClassifyTrainedKind1);

}  // namespace
