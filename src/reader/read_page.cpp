// The page pipeline.  Every stage below is a function over plain records; the
// lines are read on worker threads, each with its own recognition tables.
#include "reader/read_page.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "binarise/binarise.h"
#include "layout/components.h"
#include "layout/deskew.h"
#include "layout/layout.h"
#include "reader/page_clean.h"
#include "reader/read_line.h"

namespace zishi_read {
namespace {

struct LineJob {
  const LayoutLine* line;
  bool vertical;
  LineReading reading;
};

bool IsAsciiAlnum(const char* text) {
  const unsigned char c = static_cast<unsigned char>(text[0]);
  return text[1] == 0 && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

bool IsAsciiGraphic(const char* text) {
  const unsigned char c = static_cast<unsigned char>(text[0]);
  return text[1] == 0 && c > 0x20 && c < 0x7F;
}

// True for UTF-8 text of one CJK ideograph.
bool IsHanziText(const char* text) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
  if (u[0] < 0xE3 || u[0] > 0xE9) return false;
  const uint32_t code = (u[0] & 0x0F) << 12 | (u[1] & 0x3F) << 6 | (u[2] & 0x3F);
  return (code >= 0x3400 && code <= 0x4DBF) || (code >= 0x4E00 && code <= 0x9FFF);
}

ZishiBox ToBox(const Rect& r) { return ZishiBox{r.left, r.top, r.right, r.bottom}; }

ZishiBox Join(const ZishiBox& a, const ZishiBox& b) {
  return ZishiBox{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                  std::max(a.bottom, b.bottom)};
}

// Appends the words and characters of a read line to the tree.
// True when some character of the line is a hanzi, a letter or a digit: a
// line of dashes and dots alone is the edge of a picture or noise.
bool HoldsText(const std::vector<LineChar>& chars, size_t first, size_t last) {
  for (size_t i = first; i < last; ++i) {
    const LineChar& c = chars[i];
    if (IsHanziText(c.ch.text) || IsAsciiAlnum(c.ch.text)) return true;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(c.ch.text);
    // Full-width digits (U+FF10..U+FF19, EF BC 90..99) and letters
    // (U+FF21..U+FF3A, EF BC A1..BA; U+FF41..U+FF5A, EF BD 81..9A).
    if (u[0] == 0xEF && u[1] == 0xBC && ((u[2] >= 0x90 && u[2] <= 0x99) || (u[2] >= 0xA1 && u[2] <= 0xBA))) {
      return true;
    }
    if (u[0] == 0xEF && u[1] == 0xBD && u[2] >= 0x81 && u[2] <= 0x9A) return true;
  }
  return false;
}

// Leaves out the stretches of a line, apart from the rest by kStretchGap
// pitches, that hold no text (the edge of a picture or of the page beside
// the text).
void DropEmptyStretches(LineReading* reading) {
  std::vector<LineChar>& chars = reading->chars;
  std::vector<LineChar> kept;
  for (size_t i = 0; i < chars.size();) {
    size_t j = i + 1;
    while (j < chars.size() && chars[j].along_start - chars[j - 1].along_end < kStretchGap * reading->pitch) ++j;
    if (HoldsText(chars, i, j)) kept.insert(kept.end(), chars.begin() + i, chars.begin() + j);
    i = j;
  }
  chars.swap(kept);
}

void AddLine(LineJob& job, const Rect& origin, PageTree* out) {
  DropEmptyStretches(&job.reading);
  if (job.reading.chars.empty()) return;
  ZishiLine line;
  line.box = ToBox(job.line->box);
  line.first_word = static_cast<uint32_t>(out->words.size());
  line.word_count = 0;
  const std::vector<LineChar>& chars = job.reading.chars;
  for (size_t i = 0; i < chars.size(); ++i) {
    ZishiChar ch = chars[i].ch;
    ch.box.left += origin.left;
    ch.box.right += origin.left;
    ch.box.top += origin.top;
    ch.box.bottom += origin.top;
    bool space = false;
    bool joins = false;
    if (i > 0) {
      const double gap = chars[i].along_start - chars[i - 1].along_end;
      const char* before = chars[i - 1].ch.text;
      const char* here = chars[i].ch.text;
      // Latin next to Latin is apart by a space at kSpaceGap; next to a hanzi
      // at kMixedSpaceGap (the hanzi's side bearing adds to the gap); never
      // after a full-width mark, whose cell holds its own space.
      const bool latin_before = IsAsciiGraphic(before), latin_here = IsAsciiGraphic(here);
      const bool wide_mark_before = !latin_before && static_cast<unsigned char>(before[0]) >= 0x80 &&
                                    !IsHanziText(before);
      if ((IsAsciiAlnum(before) || IsAsciiAlnum(here)) && !wide_mark_before && !job.vertical) {
        const double need = latin_before && latin_here ? kSpaceGap : kMixedSpaceGap;
        space = gap >= need * job.reading.pitch;
      }
      joins = !space && IsAsciiGraphic(chars[i].ch.text) && IsAsciiGraphic(chars[i - 1].ch.text);
    }
    if (joins && line.word_count > 0) {
      ZishiWord& word = out->words.back();
      word.box = Join(word.box, ch.box);
      ++word.char_count;
      word.confidence = std::min(word.confidence, ch.confidence);
    } else {
      ZishiWord word;
      word.box = ch.box;
      word.first_char = static_cast<uint32_t>(out->chars.size());
      word.char_count = 1;
      word.space_before = space ? 1 : 0;
      word.confidence = ch.confidence;
      out->words.push_back(word);
      ++line.word_count;
    }
    out->chars.push_back(ch);
  }
  if (line.word_count > 0) out->lines.push_back(line);
}

// Sauvola thresholds over a window of the page's scale (2 when enlarged).
void Threshold(const GreyImage& page, int scale, BitImage* bits, ThresholdMargin* margin = nullptr) {
  const float k = DarkestLevel(page) >= kFaintLevel ? kFaintK : kSauvolaK;
  if (margin != nullptr) {
    BinariseSauvola(page, kSauvolaRadius * scale, k, bits, margin);
  } else {
    BinariseSauvola(page, kSauvolaRadius * scale, k, bits);
  }
}

// Doubles the page by bilinear interpolation (pixel centres kept).
void EnlargeGrey(const GreyImage& page, GreyImage* out) {
  const int w = page.width, h = page.height;
  out->width = 2 * w;
  out->height = 2 * h;
  out->level.resize(static_cast<size_t>(out->width) * out->height);
  for (int y = 0; y < out->height; ++y) {
    // Source row of the centre of row y: (y + 0.5) / 2 - 0.5.
    const int y0 = y == 0 ? 0 : (y - 1) / 2;
    const int y1 = std::min(h - 1, y0 + 1);
    const int wy = y == 0 ? 0 : ((y - 1) % 2 == 0 ? 1 : 3);  // weight of y1 in quarters
    uint8_t* row = &out->level[static_cast<size_t>(y) * out->width];
    for (int x = 0; x < out->width; ++x) {
      const int x0 = x == 0 ? 0 : (x - 1) / 2;
      const int x1 = std::min(w - 1, x0 + 1);
      const int wx = x == 0 ? 0 : ((x - 1) % 2 == 0 ? 1 : 3);
      const int top = page.At(x0, y0) * (4 - wx) + page.At(x1, y0) * wx;
      const int bottom = page.At(x0, y1) * (4 - wx) + page.At(x1, y1) * wx;
      row[x] = static_cast<uint8_t>((top * (4 - wy) + bottom * wy + 8) / 16);
    }
  }
}

ZishiBox Shrink(const ZishiBox& b, int scale) {
  return ZishiBox{b.left / scale, b.top / scale, (b.right + scale - 1) / scale, (b.bottom + scale - 1) / scale};
}

// Brings every box of the tree back to the page's own pixels.
void ShrinkBoxes(int scale, PageTree* out) {
  for (ZishiBlock& b : out->blocks) b.box = Shrink(b.box, scale);
  for (ZishiLine& l : out->lines) l.box = Shrink(l.box, scale);
  for (ZishiWord& w : out->words) w.box = Shrink(w.box, scale);
  for (ZishiChar& c : out->chars) c.box = Shrink(c.box, scale);
}

}  // namespace

void PageTree::Link() {
  page.block_count = static_cast<uint32_t>(blocks.size());
  page.line_count = static_cast<uint32_t>(lines.size());
  page.word_count = static_cast<uint32_t>(words.size());
  page.char_count = static_cast<uint32_t>(chars.size());
  page.blocks = blocks.empty() ? nullptr : blocks.data();
  page.lines = lines.empty() ? nullptr : lines.data();
  page.words = words.empty() ? nullptr : words.data();
  page.chars = chars.empty() ? nullptr : chars.data();
}

int32_t ReadGreyPage(const ReadSettings& settings, GreyImage* page, PageTree* out, std::string* error) {
  *out = PageTree();
  std::memset(&out->page, 0, sizeof out->page);
  out->page.width = page->width;
  out->page.height = page->height;

  // Polarity, thresholds, cleaning, skew (measured on the ink, corrected on
  // the grey levels, thresholded again).
  const bool inverted = FindInverted(*page);
  if (inverted) InvertLevels(page);
  out->page.inverted = inverted ? 1 : 0;
  BitImage bits;
  Threshold(*page, 1, &bits);
  const double skew = EstimateSkew(bits);
  if (std::fabs(skew) >= kMinSkewCorrection) {
    GreyImage level;
    RotateGrey(*page, skew, static_cast<uint8_t>(PaperLevel(*page)), &level);
    *page = std::move(level);
    Threshold(*page, 1, &bits);
    out->page.skew_degrees = static_cast<float>(skew);
  }
  Components comps;
  FindComponents(bits, &comps);
  // Small print is read at twice its size: thresholds of the enlarged grey
  // levels keep the shapes that a threshold at the pixels' own size breaks.
  const int size = EstimateCharSize(comps);
  int scale = 1;
  // Small print keeps how far each pixel lay from its threshold, so that a
  // box that reads far from every class can be thresholded again.
  ThresholdMargin margin;
  if (size > 0 && size < kEnlargeBelow &&
      static_cast<long long>(page->width) * page->height * 4 <= kMaxEnlargedPixels) {
    if (EdgeSoftness(*page) > kSoftEdges && !SharpenGrey(page, kSoftSharpenHalfwidth, kSoftSharpenFract)) {
      *error = "cannot allocate the sharpened page";
      return READ_NO_MEMORY;
    }
    GreyImage large;
    EnlargeGrey(*page, &large);
    Threshold(large, 2, &bits, &margin);
    scale = 2;
  }
  const bool cleaned = settings.clean && CleanPage(&bits);
  if (scale != 1 || cleaned) FindComponents(bits, &comps);
  std::vector<LayoutBlock> blocks;
  FindLayout(comps, bits.width, bits.height, settings.direction, scale, &blocks);

  std::vector<LineJob> jobs;
  for (const LayoutBlock& block : blocks) {
    for (const LayoutLine& line : block.lines) jobs.push_back(LineJob{&line, block.vertical, LineReading()});
  }
  int threads = std::max(1, std::min<int>(settings.threads, static_cast<int>(jobs.size())));
  std::vector<zishi::RecogWork> works(threads);
  for (int t = 0; t < threads; ++t) {
    std::memset(&works[t], 0, sizeof works[t]);
    if (!zishi::AllocateRecogWork(settings.model, &works[t])) {
      for (int k = 0; k < t; ++k) zishi::ReleaseRecogWork(&works[k]);
      *error = "cannot allocate the recognition tables";
      return READ_NO_MEMORY;
    }
  }
  const int shift = DistanceShift(settings.model, settings.kind);
  std::atomic<size_t> next(0);
  auto worker = [&](int t) {
    BitImage local;
    for (size_t j = next++; j < jobs.size(); j = next++) {
      DrawComponents(comps, jobs[j].line->comps, jobs[j].line->box, &local);
      const LineGrey grey{&margin, jobs[j].line->box.left, jobs[j].line->box.top};
      ReadLineImage(settings.model, &works[t], settings.kind, shift, local, jobs[j].vertical, &jobs[j].reading,
                    margin.margin.empty() ? nullptr : &grey);
    }
  };
  if (threads == 1) {
    worker(0);
  } else {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker, t);
    for (std::thread& th : pool) th.join();
  }
  for (zishi::RecogWork& w : works) zishi::ReleaseRecogWork(&w);

  size_t j = 0;
  for (const LayoutBlock& block : blocks) {
    ZishiBlock b;
    std::memset(&b, 0, sizeof b);
    b.direction = block.vertical ? READ_DIRECTION_VERTICAL : READ_DIRECTION_HORIZONTAL;
    b.first_line = static_cast<uint32_t>(out->lines.size());
    bool any = false;
    for (size_t l = 0; l < block.lines.size(); ++l, ++j) {
      const size_t before = out->lines.size();
      AddLine(jobs[j], block.lines[l].box, out);
      if (out->lines.size() == before) continue;
      b.box = any ? Join(b.box, out->lines.back().box) : out->lines.back().box;
      any = true;
    }
    b.line_count = static_cast<uint32_t>(out->lines.size()) - b.first_line;
    if (b.line_count > 0) out->blocks.push_back(b);
  }
  if (scale != 1) ShrinkBoxes(scale, out);
  out->Link();
  return READ_OK;
}

}  // namespace zishi_read
