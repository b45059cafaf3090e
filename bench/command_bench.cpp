// Cost of `zishi recognize` per image, through the command's own functions:
// glyphs rendered at an em of 48 pixels from the simplified evaluation font
// (every n-th ideograph of the trained kind 0 model it draws) are written as
// 8-bit grey PNG (levels 0 and 255; and soft, the edges greyed as a
// renderer's smoothing leaves them) and raw PBM files, and each benchmark
// reads them back.
//
//   BM_CommandStage/...   one stage alone: reading and binarising the file,
//                         cleaning the box, recognising it and making its line
//   BM_CommandImage/...   the whole path of one image on one thread
//   BM_CommandThreads/... every file of a list through the command's ordered
//                         run on 1..N workers over one loaded model, the way
//                         the command runs (model load aside); wall time, and
//                         the CPU time of all its threads per image
//
// items_per_second is images per second.  result_hash hashes the lines
// made (one pass over the glyphs, the temporary folder's name left out):
// every set-up gives the same hash in every run, in every build and at every
// thread count.  The models come from env ZISHI_BENCH_MODELS (sc below it), else
// build/models in the source tree.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/recognize.h"
#include "bench_models.h"
#include "clean/clean.h"
#include "image_io.h"
#include "models.h"
#include "recognizer.h"
#include "render/render.h"

namespace {

constexpr int kGlyphTarget = 300;   // characters rendered
constexpr size_t kRunFiles = 3000;  // files of one threaded run (the glyphs cycled)

uint64_t HashBytes(uint64_t hash, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

// A line's hash without the name of the temporary folder (a new one each
// run) that the file name in it starts with.
uint64_t HashLine(uint64_t hash, const std::string& line, const std::string& dir) {
  const size_t at = dir.empty() ? std::string::npos : line.find(dir);
  if (at == std::string::npos) return HashBytes(hash, line.data(), line.size());
  hash = HashBytes(hash, line.data(), at);
  return HashBytes(hash, line.data() + at + dir.size(), line.size() - at - dir.size());
}

// The glyph files, the model and one worker's tables; made at first use,
// the files removed at exit.
struct CommandSetup {
  bool ready = false;
  std::string error;
  std::string dir;
  std::vector<std::string> png;
  std::vector<std::string> pbm;
  std::vector<std::string> soft;
  zishi_cli::LoadedModel loaded;
  zishi::RecogWork work;

  CommandSetup() { std::memset(&work, 0, sizeof work); }
  ~CommandSetup() {
    if (ready) zishi::ReleaseRecogWork(&work);
    zishi_cli::ReleaseModels(&loaded);
    for (const std::vector<std::string>* files : {&png, &pbm, &soft}) {
      for (const std::string& file : *files) unlink(file.c_str());
    }
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

bool WritePbm(const zishi_tools::Bitmap1& bitmap, const std::string& path) {
  std::vector<uint8_t> bytes;
  const std::string header = "P4\n" + std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
  bytes.assign(header.begin(), header.end());
  const int stride = (bitmap.width + 7) >> 3;
  for (int y = 0; y < bitmap.height; ++y) {
    const uint8_t* row = &bitmap.bits[size_t(y) * bitmap.stride];
    bytes.insert(bytes.end(), row, row + stride);
  }
  std::string error;
  return zishi_cli::WriteFileAtomically(path, bytes, &error);
}

// soft: each level from the ink of the 3 x 3 pixels around it (a pixel with
// all of them ink is black, one with none white), so that the edges are
// grey and the file compresses as smoothed renderings do.
bool WriteGreyPng(const zishi_tools::Bitmap1& bitmap, const std::string& path, bool soft) {
  zishi_cli::GreyImage grey;
  grey.width = bitmap.width;
  grey.height = bitmap.height;
  grey.level.resize(size_t(bitmap.width) * bitmap.height);
  auto ink = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.height) return 0;
    return (bitmap.bits[size_t(y) * bitmap.stride + (x >> 3)] >> (7 - (x & 7))) & 1;
  };
  for (int y = 0; y < bitmap.height; ++y) {
    for (int x = 0; x < bitmap.width; ++x) {
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) n += ink(x + dx, y + dy);
      grey.level[size_t(y) * bitmap.width + x] =
          soft ? static_cast<uint8_t>(255 - (255 * n) / 9) : (ink(x, y) ? 0 : 255);
    }
  }
  std::string error;
  return zishi_cli::WriteGreyPng(path, grey, &error);
}

void Prepare(CommandSetup* s) {
  const std::string models = ModelsRoot() + "/sc";
  if (!zishi_cli::LoadModels(0, models, &s->loaded, &s->error)) return;
  const zishi::Model* model = s->loaded.model();
  if (!zishi::AllocateRecogWork(model, &s->work)) {
    s->error = "work tables could not be allocated";
    return;
  }
  s->ready = true;  // the tables are released from here on
  char dir[] = "/tmp/zishi-command-bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    s->ready = false;
    s->error = "no temporary folder";
    return;
  }
  s->dir = dir;
  const char* font_path = "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf";
  zishi_tools::Font font;
  if (!zishi_tools::LoadFont(font_path, 0, &font)) {
    s->ready = false;
    s->error = std::string("font not found: ") + font_path;
    return;
  }
  int32_t step = model->classes / kGlyphTarget;
  if (step < 1) step = 1;
  zishi_tools::RenderOptions options;
  options.margin = 6;
  for (int32_t c = 0; c < model->classes && static_cast<int>(s->png.size()) < kGlyphTarget; c += step) {
    const uint16_t code = model->codes[c];
    if (code < 0x3400 || !zishi_tools::HasGlyph(font, code)) continue;
    zishi_tools::Bitmap1 bitmap;
    if (!zishi_tools::RenderGlyph(font, code, 48, options, &bitmap)) continue;
    const std::string stem = s->dir + "/" + std::to_string(s->png.size());
    if (!WriteGreyPng(bitmap, stem + ".png", false) || !WritePbm(bitmap, stem + ".pbm") ||
        !WriteGreyPng(bitmap, stem + "-soft.png", true)) {
      s->ready = false;
      s->error = "cannot write the glyph files";
      break;
    }
    s->png.push_back(stem + ".png");
    s->pbm.push_back(stem + ".pbm");
    s->soft.push_back(stem + "-soft.png");
  }
  zishi_tools::ReleaseFont(&font);
  if (s->ready && s->png.empty()) {
    s->ready = false;
    s->error = "no glyph rendered";
  }
}

CommandSetup& Setup() {
  static CommandSetup setup;
  static bool prepared = false;
  if (!prepared) {
    prepared = true;
    Prepare(&setup);
  }
  return setup;
}

enum class Form { kPng, kPbm, kSoftPng };

const std::vector<std::string>& Files(const CommandSetup& s, Form form) {
  return form == Form::kPng ? s.png : form == Form::kPbm ? s.pbm : s.soft;
}

// What one iteration of CommandStage times.
enum class Step { kRead, kClean, kRecognise, kWhole, kWholeNoClean };

// One step per iteration, cycling over the glyphs: reading and binarising;
// copying the read bitmap and cleaning it; recognising and making the line;
// or the whole path of an image, as the command takes it, with or without
// the cleaning.
void CommandStage(benchmark::State& state, Form form, Step step) {
  CommandSetup& s = Setup();
  if (!s.ready) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const std::vector<std::string>& files = Files(s, form);
  zishi_cli::ImageSettings settings;
  settings.clean = false;
  std::vector<zishi_cli::GlyphImage> read(files.size());
  zishi_cli::ImageScratch scratch;
  for (size_t i = 0; i < files.size(); ++i) zishi_cli::ReadGlyphImage(files[i], settings, &scratch, &read[i]);
  settings.clean = step == Step::kWhole;
  zishi_cli::GlyphImage glyph;
  zishi_cli::CharOutcome outcome;
  zishi_cli::ImageLine line;
  uint64_t hash = 1469598103934665603ull;
  size_t g = 0;
  for (auto _ : state) {
    if (step == Step::kRead) {
      zishi_cli::ReadGlyphImage(files[g], settings, &scratch, &glyph);
      benchmark::DoNotOptimize(glyph.bitmap.bits.data());
    } else if (step == Step::kClean) {
      glyph.bitmap.bits = read[g].bitmap.bits;  // a copy of some 500 bytes
      const zishi_cli::Bitmap& b = read[g].bitmap;
      zishi_clean::InkBitmap view{b.width, b.height, b.stride, glyph.bitmap.bits.data()};
      zishi_clean::CleanGlyphBox(&view, 0, b.height, 0, b.width, zishi_clean::CleanOptions(), nullptr);
      benchmark::ClobberMemory();
    } else {
      if (step != Step::kRecognise) zishi_cli::ReadGlyphImage(files[g], settings, &scratch, &glyph);
      const zishi_cli::GlyphImage& source = step == Step::kRecognise ? read[g] : glyph;
      zishi_cli::RecogniseGlyphImage(s.loaded.model(), &s.work, files[g], settings, source, &outcome, &line);
      benchmark::DoNotOptimize(line.line.data());
    }
    g = g + 1 == files.size() ? 0 : g + 1;
  }
  state.SetItemsProcessed(state.iterations());
  if (step < Step::kRecognise) return;
  // The hash is of one pass over the glyphs, after the timing: the number of
  // iterations differs from run to run.
  for (size_t i = 0; i < files.size(); ++i) {
    const zishi_cli::GlyphImage* source = &read[i];
    if (step != Step::kRecognise) {
      zishi_cli::ReadGlyphImage(files[i], settings, &scratch, &glyph);
      source = &glyph;
    }
    zishi_cli::RecogniseGlyphImage(s.loaded.model(), &s.work, files[i], settings, *source, &outcome, &line);
    hash = HashLine(hash, line.line, s.dir);
  }
  state.counters["result_hash"] = static_cast<double>(hash % 1000000u);
}

void CommandImage(benchmark::State& state, Form form, bool clean) {
  CommandStage(state, form, clean ? Step::kWhole : Step::kWholeNoClean);
}

// The CPU time of every thread of the process so far, in seconds.
double ProcessCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// kRunFiles files through the command's run on state.range(0) workers; the
// lines are hashed in the order they come.  cpu_us_per_image is the CPU time
// of all the threads (user and system) over the files: it grows with the
// workers where they wait on each other or share cache lines.
void CommandThreads(benchmark::State& state, Form form) {
  CommandSetup& s = Setup();
  if (!s.ready) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const std::vector<std::string>& glyphs = Files(s, form);
  std::vector<std::string> files;
  for (size_t i = 0; i < kRunFiles; ++i) files.push_back(glyphs[i % glyphs.size()]);
  const int threads = static_cast<int>(state.range(0));
  zishi_cli::ImageSettings settings;
  uint64_t hash = 0;
  const double cpu_before = ProcessCpuSeconds();
  for (auto _ : state) {
    hash = 1469598103934665603ull;
    std::string error;
    const bool ok = zishi_cli::RecogniseFiles(
        files, settings, threads, [&] { return s.loaded.model(); },
        [&](const zishi_cli::ImageLine& line) { hash = HashLine(hash, line.line, s.dir); },
        [] {}, &error);
    if (!ok) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  const double images = static_cast<double>(state.iterations()) * static_cast<double>(files.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
  state.counters["cpu_us_per_image"] = (ProcessCpuSeconds() - cpu_before) * 1e6 / images;
  state.counters["result_hash"] = static_cast<double>(hash % 1000000u);
}

void ThreadCounts(benchmark::internal::Benchmark* b) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  for (int n = 1; n <= (cores > 0 ? cores : 1); n *= 2) b->Arg(n);
  if (cores > 1 && (cores & (cores - 1)) != 0) b->Arg(cores);
}

BENCHMARK_CAPTURE(CommandStage, read_png, Form::kPng, Step::kRead);
BENCHMARK_CAPTURE(CommandStage, read_png_soft, Form::kSoftPng, Step::kRead);
BENCHMARK_CAPTURE(CommandStage, read_pbm, Form::kPbm, Step::kRead);
BENCHMARK_CAPTURE(CommandStage, clean, Form::kPng, Step::kClean);
BENCHMARK_CAPTURE(CommandStage, recognise_line, Form::kPng, Step::kRecognise);
BENCHMARK_CAPTURE(CommandImage, png, Form::kPng, true);
BENCHMARK_CAPTURE(CommandImage, png_soft, Form::kSoftPng, true);
BENCHMARK_CAPTURE(CommandImage, pbm, Form::kPbm, true);
BENCHMARK_CAPTURE(CommandImage, png_no_clean, Form::kPng, false);
BENCHMARK_CAPTURE(CommandImage, pbm_no_clean, Form::kPbm, false);
BENCHMARK_CAPTURE(CommandThreads, png, Form::kPng)->Apply(ThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CommandThreads, pbm, Form::kPbm)->Apply(ThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
