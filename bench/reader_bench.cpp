// Reading a whole page: an A4 page at 300 dpi (2480 x 3508 grey pixels) of
// about 1000 characters in 25 lines, read on one thread, decoding excluded
// (ReadGrey, with and without the page cleaning) and included (ReadMemory of
// its PNG); and the same text scanned at 150 dpi (small blurred print).  The models are read from
// env ZISHI_BENCH_MODELS (sc below it), else from build/models of the source
// tree.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "render/page.h"
#include "render/render.h"
#include "zishi/reader.h"

namespace {

const char kText[] =
    "我们在北京买了三本书，花了四十五元。今天的天气很好，他说明天见，然后走了。"
    "这个版本比那个快很多，大家都觉得中文的字很美。人民生活水平不断提高，经济发展。";

std::string ModelsDir() {
  if (const char* env = std::getenv("ZISHI_BENCH_MODELS")) return std::string(env) + "/sc";
#ifdef ZISHI_BENCH_MODELS_DIR
  return std::string(ZISHI_BENCH_MODELS_DIR) + "/sc";
#else
  return "models/sc";
#endif
}

// A page of 25 lines of 40 characters: width x height grey pixels, print of
// px pixels per em in lines step pixels apart, black on white or (scanned)
// grey ink on grey paper, blurred, with sensor noise.
struct PageSetUp {
  int width, height, px, step;
  bool scanned;
};

// The A4 page at 300 dpi (10.5 pt print), and the same at 150 dpi scanned
// (small print that the reader reads at twice its size, sharpened).
constexpr PageSetUp kA4 = {2480, 3508, 44, 120, false};
constexpr PageSetUp kA4Scan150 = {1240, 1754, 22, 60, true};

// The page's grey levels; empty when the font is missing.
std::vector<uint8_t> RenderPage(const PageSetUp& setup) {
  std::vector<uint8_t> page;
  zishi_tools::Font font;
  if (!zishi_tools::LoadFont("/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf", 0, &font)) return page;
  const std::u32string text = zishi_tools::DecodeUtf8Replacing(kText);
  page.assign(static_cast<size_t>(setup.width) * setup.height, 255);
  size_t next = 0;
  for (int line = 0; line < 25; ++line) {
    std::u32string chars;
    for (int k = 0; k < 40; ++k) chars += text[next++ % text.size()];
    zishi_tools::Bitmap1 bitmap;
    zishi_tools::RenderText(font, chars, setup.px, false, &bitmap);
    const int x0 = setup.width / 12, y0 = setup.height / 14 + line * setup.step;
    for (int y = 0; y < bitmap.height && y0 + y < setup.height; ++y) {
      for (int x = 0; x < bitmap.width && x0 + x < setup.width; ++x) {
        if (bitmap.Ink(x, y)) page[static_cast<size_t>(y0 + y) * setup.width + x0 + x] = 30;
      }
    }
  }
  zishi_tools::ReleaseFont(&font);
  if (setup.scanned) {
    zishi_tools::GreyImage grey;
    grey.width = setup.width;
    grey.height = setup.height;
    grey.level.swap(page);
    for (uint8_t& v : grey.level) v = static_cast<uint8_t>(45 + v * (228 - 45) / 255);
    zishi_tools::BlurGrey(0.9f, &grey);
    zishi_tools::AddGreyNoise(10.0f, 1, &grey);
    page.swap(grey.level);
  }
  return page;
}

const std::vector<uint8_t>& Page(int* width, int* height, const PageSetUp& setup = kA4) {
  static std::vector<uint8_t> a4 = RenderPage(kA4), scan = RenderPage(kA4Scan150);
  *width = setup.width;
  *height = setup.height;
  return setup.scanned ? scan : a4;
}

ZishiReader* OpenReader(benchmark::State& state, bool clean = true) {
  const std::string dir = ModelsDir();
  ZishiReaderOptions options = {};
  options.models_dir = dir.c_str();
  options.threads = 1;
  options.no_clean = clean ? 0 : 1;
  ZishiReader* reader = nullptr;
  char error[512];
  if (ZishiOpenReader(&options, &reader, error, sizeof error) != READ_OK) state.SkipWithError(error);
  return reader;
}

void Count(benchmark::State& state, ZishiDocument* doc) {
  const ZishiPage* page = ZishiGetPage(doc, 0);
  state.counters["chars"] = page == nullptr ? 0 : page->char_count;
  state.counters["lines"] = page == nullptr ? 0 : page->line_count;
}

// Reads the grey levels of a page again and again.
void ReadGrey(benchmark::State& state, const PageSetUp& setup, bool clean) {
  int w, h;
  const std::vector<uint8_t>& page = Page(&w, &h, setup);
  if (page.empty()) {
    state.SkipWithError("the evaluation font is not installed");
    return;
  }
  ZishiReader* reader = OpenReader(state, clean);
  if (reader == nullptr) return;
  for (auto _ : state) {
    ZishiDocument* doc = nullptr;
    ZishiReadGrey(reader, page.data(), w, h, w, &doc, nullptr, 0);
    state.PauseTiming();
    Count(state, doc);
    ZishiFreeDocument(doc);
    state.ResumeTiming();
  }
  ZishiCloseReader(reader);
}

// state.range(0): 1 with the page cleaning, 0 without.
void BM_ReadPageGrey(benchmark::State& state) { ReadGrey(state, kA4, state.range(0) != 0); }
BENCHMARK(BM_ReadPageGrey)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The scanned page of small print, with the page cleaning.
void BM_ReadSmallScanGrey(benchmark::State& state) { ReadGrey(state, kA4Scan150, true); }
BENCHMARK(BM_ReadSmallScanGrey)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadPagePng(benchmark::State& state) {
  int w, h;
  const std::vector<uint8_t>& page = Page(&w, &h);
  if (page.empty()) {
    state.SkipWithError("the evaluation font is not installed");
    return;
  }
  PIX* pix = pixCreate(w, h, 8);
  for (int y = 0; y < h; ++y) {
    l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, page[static_cast<size_t>(y) * w + x]);
  }
  l_uint8* png = nullptr;
  size_t size = 0;
  pixWriteMem(&png, &size, pix, IFF_PNG);
  pixDestroy(&pix);
  ZishiReader* reader = OpenReader(state);
  if (reader != nullptr) {
    for (auto _ : state) {
      ZishiDocument* doc = nullptr;
      ZishiReadMemory(reader, png, size, &doc, nullptr, 0);
      state.PauseTiming();
      Count(state, doc);
      ZishiFreeDocument(doc);
      state.ResumeTiming();
    }
  }
  ZishiCloseReader(reader);
  lept_free(png);
}
BENCHMARK(BM_ReadPagePng)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
