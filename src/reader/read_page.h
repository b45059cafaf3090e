// Reading a grey page into the page tree: polarity, thresholds, skew,
// layout, lines read on several threads, words and spaces.
#ifndef ZISHI_READER_READ_PAGE_H
#define ZISHI_READER_READ_PAGE_H

#include <string>
#include <vector>

#include "model/model.h"
#include "reader/records.h"
#include "zishi/reader.h"

namespace zishi_read {

// One page of a document: the record the caller sees and the arrays it
// points into.
struct PageTree {
  ZishiPage page;
  std::vector<ZishiBlock> blocks;
  std::vector<ZishiLine> lines;
  std::vector<ZishiWord> words;
  std::vector<ZishiChar> chars;

  // Points the record at the arrays and sets its counts.
  void Link();
};

struct ReadSettings {
  const zishi::Model* model = nullptr;
  int32_t kind = 0;
  int threads = 1;
  int32_t direction = READ_DIRECTION_AUTO;
  bool clean = true;
};

// Print whose characters are smaller than kEnlargeBelow pixels is read at
// twice its size, when the enlarged page stays within kMaxEnlargedPixels.
// Such print with soft edges (EdgeSoftness above kSoftEdges: a blurred
// scan, a photograph) is sharpened before it is enlarged (unsharp masking
// over a square of 2 * kSoftSharpenHalfwidth + 1 pixels by
// kSoftSharpenFract), so that the threshold keeps its thin strokes and the
// gaps between its characters.
constexpr int kEnlargeBelow = 36;
constexpr long long kMaxEnlargedPixels = 64000000;
constexpr double kSoftEdges = 3.0;
constexpr int kSoftSharpenHalfwidth = 2;
constexpr float kSoftSharpenFract = 0.8f;

// Skew below this (degrees) is left alone.
constexpr double kMinSkewCorrection = 0.1;

// A space stands between two characters of a line when one of them is an
// ASCII letter or digit, the first is no full-width mark, and the ink between
// them is at least kSpaceGap pitches long between two ASCII characters,
// kMixedSpaceGap between ASCII and other text; vertical lines have no
// spaces.  A line without a hanzi, letter or digit is not text, nor a
// stretch of a line apart from the rest by kStretchGap pitches.
constexpr double kSpaceGap = 0.3;
constexpr double kMixedSpaceGap = 0.5;
constexpr double kStretchGap = 2.5;

// Reads the page (which it may change: inversion, rotation).  READ_OK or
// READ_NO_MEMORY (the per-thread tables).
int32_t ReadGreyPage(const ReadSettings& settings, GreyImage* page, PageTree* out, std::string* error);

}  // namespace zishi_read

#endif  // ZISHI_READER_READ_PAGE_H
