// Reading a whole page: an A4 page at 300 dpi (2480 x 3508 grey pixels) of
// about 1000 characters in 25 lines, read on one thread, decoding excluded
// (ReadGrey, with and without the page cleaning) and included (ReadMemory of
// its PNG).  The models are read from
// env ZISHI_BENCH_MODELS (sc below it), else from build/models of the source
// tree.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/utf8.h"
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

// The page's grey levels; empty when the font is missing.
const std::vector<uint8_t>& Page(int* width, int* height) {
  static std::vector<uint8_t> page;
  *width = 2480;
  *height = 3508;
  if (!page.empty()) return page;
  zishi_tools::Font font;
  if (!zishi_tools::LoadFont("/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf", 0, &font)) return page;
  const std::u32string text = zishi_tools::DecodeUtf8Replacing(kText);
  page.assign(static_cast<size_t>(*width) * *height, 255);
  const int px = 44;  // 10.5 pt at 300 dpi
  size_t next = 0;
  for (int line = 0; line < 25; ++line) {
    std::u32string chars;
    for (int k = 0; k < 40; ++k) chars += text[next++ % text.size()];
    zishi_tools::Bitmap1 bitmap;
    zishi_tools::RenderText(font, chars, px, false, &bitmap);
    const int x0 = 200, y0 = 250 + line * 120;
    for (int y = 0; y < bitmap.height && y0 + y < *height; ++y) {
      for (int x = 0; x < bitmap.width && x0 + x < *width; ++x) {
        if (bitmap.Ink(x, y)) page[static_cast<size_t>(y0 + y) * *width + x0 + x] = 30;
      }
    }
  }
  zishi_tools::ReleaseFont(&font);
  return page;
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

// state.range(0): 1 with the page cleaning, 0 without.
void BM_ReadPageGrey(benchmark::State& state) {
  int w, h;
  const std::vector<uint8_t>& page = Page(&w, &h);
  if (page.empty()) {
    state.SkipWithError("the evaluation font is not installed");
    return;
  }
  ZishiReader* reader = OpenReader(state, state.range(0) != 0);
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
BENCHMARK(BM_ReadPageGrey)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
