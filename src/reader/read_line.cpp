// The cut of a line decided by recognition: every group of parts that may be
// a character is recognised once, and the grouping of least cost is kept.
#include "reader/read_line.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "layout/components.h"
#include "layout/layout.h"
#include "reader/text_choice.h"
#include "segment/marks.h"
#include "segment/segment.h"
#include "text/text.h"

namespace zishi_read {
namespace {

int CandidateCount(const RecogResult& r) {
  int n = 0;
  while (n < 9 && r.codes[n] != zishi::kEndMarker) ++n;
  return n;
}

// The distance a saturated one (the library's 254) stands for once shifted:
// at least as far as any other.
int SaturatedDistance(int shift) { return std::max(254, 254 - shift); }

// Recognises the request into *result and counts its candidates, whose
// distances are moved onto the cut's scale (DistanceShift).
int32_t RecognizeShifted(const zishi::Model* model, zishi::RecogWork* work, const RecogRequest& request, int shift,
                         RecogResult* result, int* count) {
  std::memset(result, 0, sizeof *result);
  const int32_t rc = zishi::RecognizeCharacter(model, work, &request, result, nullptr);
  *count = rc == RC_OK ? CandidateCount(*result) : 0;
  for (int k = 0; k < *count; ++k) {
    const int d = result->distances[k];
    result->distances[k] = static_cast<int16_t>(d >= 254 ? SaturatedDistance(shift) : d - shift);
  }
  return rc;
}

// A shifted distance as the library reported it.
uint8_t LibraryDistance(int d, int shift) {
  if (d >= SaturatedDistance(shift)) return 254;
  return static_cast<uint8_t>(std::min(254, std::max(0, d + shift)));
}

struct Recognition {
  bool done = false;
  int32_t rc = RC_OK;
  int count = 0;
  RecogResult result;
};

bool HasSeparateParts(uint16_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c = static_cast<uint16_t>(c - 0xFF01 + 0x21);
  return c == 'i' || c == 'j' || c == '!' || c == '?' || c == ':' || c == ';' || c == '%' || c == '"' ||
         c == '=' || c == '\'' || c == '(' || c == ')';
}

// Signs drawn like an ASCII sign, which the cut weighs as that sign: the
// box-drawing cross is a plus, its horizontal a dash.
uint16_t Lookalike(uint16_t c) {
  switch (c) {
    case 0x253C: return 0xFF0B;  // ┼ ＋
    case 0x254B: return 0xFF0B;  // ╋ ＋
    case 0x2500: return 0xFF0D;  // ─ －
    default: return c;
  }
}

bool StandsAtNeck(uint16_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c = static_cast<uint16_t>(c - 0xFF01 + 0x21);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' || c == '%';
}

// Letters, digits and signs other than bare strokes.
bool IsDistinctGlyph(uint16_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c = static_cast<uint16_t>(c - 0xFF01 + 0x21);
  if (c == 'I' || c == 'l' || c == '1' || c == 'i' || c == 'j' || c == '|' || c == '!' || c == '\'' ||
      c == '`' || c == '.' || c == ',' || c == ':' || c == ';' || c == '-' || c == '_' || c == '/' ||
      c == '\\' || c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"') {
    return false;
  }
  return c > 0x20 && c < 0x7F;
}

// A narrow candidate within kNarrowReach of the best distance counts as the
// reading of a group.
constexpr int kNarrowReach = 30;

// A part no larger than kSpeck of the body both ways is a speck of dust,
// unless it sits low in a horizontal line (a full stop, a decimal point)
// within kSpeckReach pitches after the part before it (punctuation follows a
// character closely, dust falls anywhere), or, in a vertical line, is a mark
// by its place (IsPieceOfMark, InEmptyCell, or the last of its line, in the
// middle of the line within kPieceAlign of its width, and within
// kLastCellReach pitches after the part before it: a centred full stop).  Parts of at most kMinMark of
// the body both ways are smaller than any mark (a page read enlarged grows a
// speck by its thresholds more than twice).
// True when part i of a vertical line lies in a stretch free of ink of at
// least kEmptyCell pitches between the part before it (ending at last_end)
// and the next one: the cell of a full-width full stop, whose dot sits in a
// corner or the middle of the cell, far from both neighbours.
bool InEmptyCell(const std::vector<LinePart>& parts, size_t i, int last_end, double pitch) {
  return last_end >= 0 && i + 1 < parts.size() && parts[i + 1].start - last_end >= kEmptyCell * pitch;
}

// True when the speck p of a vertical line is a piece of a character or a
// mark: within kPieceGap pitches of a neighbour (before or next) whose middle
// across is within kPieceAlign of the line's width of the speck's: the dot
// of ｉ ｊ ！ ？ ； over or under its stroke, the dots of ：, the top dot of
// 文 or 主 over its body.  Dust falls anywhere across.
bool IsPieceOfMark(const LinePart& p, const LinePart* before, const LinePart* next, double pitch, int line_width) {
  auto beside = [&](const LinePart* q, int gap) {
    if (q == nullptr || gap > kPieceGap * pitch) return false;
    const double mid = (p.cross_start + p.cross_end) / 2.0, other = (q->cross_start + q->cross_end) / 2.0;
    return std::fabs(mid - other) <= kPieceAlign * line_width;
  };
  return beside(before, before != nullptr ? p.start - before->end : 0) || beside(next, next != nullptr ? next->start - p.end : 0);
}

void RemoveSpecks(bool vertical, double body, int body_top, int body_bottom, LineParts* parts,
                  std::vector<LinePart>* dropped) {
  std::vector<LinePart> kept;
  dropped->clear();
  int last_end = -1;
  for (size_t i = 0; i < parts->parts.size(); ++i) {
    const LinePart& p = parts->parts[i];
    const int along = p.end - p.start, across = p.cross_end - p.cross_start;
    if (along <= kMinMark * body && across <= kMinMark * body) {
      dropped->push_back(p);
      continue;
    }
    if (along <= kSpeck * body && across <= kSpeck * body) {
      const double centre = ((p.cross_start + p.cross_end) / 2.0 - body_top) / std::max(1, body_bottom - body_top);
      const bool placed = vertical || centre > kLowZone;
      bool keep = placed && last_end >= 0 && p.start - last_end <= kSpeckReach * parts->pitch;
      if (vertical) {
        // Dust falls anywhere; a mark of a vertical line has a cell of its
        // own or stands by the other piece of its mark.
        const LinePart* before = kept.empty() ? nullptr : &kept.back();
        const LinePart* next = i + 1 < parts->parts.size() ? &parts->parts[i + 1] : nullptr;
        const int line_width = parts->cross_end - parts->cross_start;
        const double middle = (p.cross_start + p.cross_end - parts->cross_start - parts->cross_end) / 2.0;
        const bool last_cell = next == nullptr && last_end >= 0 && p.start - last_end <= kLastCellReach * parts->pitch &&
                               std::fabs(middle) <= kPieceAlign * line_width;
        keep = last_cell || InEmptyCell(parts->parts, i, last_end, parts->pitch) ||
               IsPieceOfMark(p, before, next, parts->pitch, line_width);
      }
      if (!keep) {
        dropped->push_back(p);
        continue;
      }
    }
    kept.push_back(p);
    last_end = p.end;
  }
  if (kept.empty()) {
    kept = parts->parts;  // a line of one mark keeps it
    dropped->clear();
  }
  parts->parts.swap(kept);
}

// Latin letters, ASCII or full-width.
bool IsLetterCode(uint16_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c = static_cast<uint16_t>(c - 0xFF01 + 0x21);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Dashes and the strokes drawn like them (a bar with a hook: ￢).
bool IsDashLike(uint16_t c) {
  return c == 0xFF0D || c == 0x2013 || c == 0x2014 || c == 0x2015 || c == 0x2500 || c == 0x2550 ||
         c == 0x2212 || c == 0x4E00 || c == 0xFFE2 || c == 0x00AC;
}

// True when a dash is among the candidates within kNarrowReach of the best.
bool ReadsAsDash(const RecogResult& r, int count) {
  for (int k = 0; k < count; ++k) {
    if (IsDashLike(r.codes[k]) && r.distances[k] <= r.distances[0] + kNarrowReach) return true;
  }
  return false;
}

// In a vertical line the corner brackets are set turned (﹁ ﹂): a bar across
// the column with a short stroke along it at one end, which recognition takes
// for a dash.  A dash whose ink runs at least kBracketDepth of its width
// along the line (a dash close behind the best candidate; an arrow may come
// first) is the bracket whose bar is at that end: on top ﹁, at the
// bottom ﹂.  0 for any other ink.
constexpr double kBracketDepth = 0.25;

uint16_t TurnedBracket(const BitImage& line, const Rect& ink, int line_width) {
  if (ink.Width() < line_width / 2 || ink.Height() < kBracketDepth * ink.Width()) return 0;
  int bar = ink.top, most = -1;
  for (int y = ink.top; y < ink.bottom; ++y) {
    int count = 0;
    for (int x = ink.left; x < ink.right; ++x) count += line.Ink(x, y) ? 1 : 0;
    if (count > most) {
      most = count;
      bar = y;
    }
  }
  // The bar fills most of the width; the stroke along the line is short.
  if (most * 2 < ink.Width()) return 0;
  const int third = ink.Height() / 3;
  if (bar < ink.top + third) return 0xFE41;
  if (bar >= ink.bottom - third) return 0xFE42;
  return 0;
}

// True when parts first..last-1 of a vertical line have more than kInnerGap
// pitches of white between two of them: the strokes of a character lie
// closer (二 三 ： ！), a mark and the character in the next cell do not
// (，一 is no 二).
bool WideGapWithin(const std::vector<LinePart>& parts, size_t first, size_t last, double pitch) {
  for (size_t i = first + 1; i < last; ++i) {
    if (parts[i].start - parts[i - 1].end > kInnerGap * pitch) return true;
  }
  return false;
}

// Solid round marks: the dots recognition offers for a blob of a few pixels,
// and the quotes it offers when the blob is tall (a vertical line sets its
// quotes as corner brackets).
bool IsSolidDot(uint16_t c) {
  return c == 0x30FB || c == 0x00B7 || c == 0x02D9 || c == 0xFF0E || c == 0x2027 || c == 0x25CF || c == 0x2019 ||
         c == 0xFF07;
}

// Marks that stand anywhere in a cell of a vertical line, as themselves.
bool IsMarkOfItsOwn(uint16_t c) {
  return c == 0xFF1A || c == 0xFF1B || c == 0xFF01 || c == 0xFF1F || c == 0xFE30 || c == 0xFE13 || c == 0xFE14 ||
         c == 0xFE15 || c == 0xFE16;
}

// In a vertical line a small mark that recognition reads as a solid dot but
// whose ink runs at least kCommaAspect times its width along the column and
// at least kCommaLength of the column's width is a comma: a dot is round, and
// the tail of a comma that blur has filled in still makes it tall.  Small
// print blurred by a scan or a photograph loses the comma's shape, never its
// length.
constexpr double kCommaAspect = 1.25;
constexpr double kCommaLength = 0.16;

bool IsBlurredComma(const RecogResult& r, int count, const Rect& ink, int line_width) {
  if (count == 0 || !IsSolidDot(r.codes[0])) return false;
  return ink.Height() >= kCommaAspect * ink.Width() && ink.Height() >= kCommaLength * line_width;
}

// A box read without a speck takes that reading when its distance is at
// least kSpeckGain less; at most kMaxSpecks specks of a box are tried.
constexpr int kSpeckGain = 40;
constexpr size_t kMaxSpecks = 4;

using SpeckPixels = std::vector<std::pair<int, int>>;

// The pixels of the components of at most size pixels both ways within the
// box (8-connected, in the order of their first pixel), when it holds a
// larger one.
void FindSpecks(const BitImage& image, const Rect& box, double size, std::vector<SpeckPixels>* out) {
  const int w = box.Width(), h = box.Height();
  if (w <= 0 || h <= 0) return;
  BitImage crop;
  crop.Reset(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (image.Ink(box.left + x, box.top + y)) crop.Set(x, y);
    }
  }
  Components parts;
  FindComponents(crop, &parts);
  bool large = false;
  for (const Component& c : parts.comps) {
    if (c.box.Width() > size || c.box.Height() > size) {
      large = true;
      continue;
    }
    SpeckPixels pixels;
    for (int k = c.first_run; k < c.first_run + c.run_count; ++k) {
      const InkRun& run = parts.runs[static_cast<size_t>(k)];
      for (int x = run.x0; x < run.x1; ++x) pixels.push_back({box.left + x, box.top + run.y});
    }
    out->push_back(std::move(pixels));
  }
  if (!large) out->clear();
}

// The distance within which a part of the line reads well: at least
// kGlyphPartDistance, and kWellReadMargin above the median best distance of
// the line's parts that recognition reads.
template <typename Single>
int WellReadDistance(size_t n, Single single) {
  std::vector<int> best;
  for (size_t i = 0; i < n; ++i) {
    const Recognition& r = single(i);
    if (r.count > 0) best.push_back(r.result.distances[0]);
  }
  if (best.empty()) return kGlyphPartDistance;
  std::nth_element(best.begin(), best.begin() + best.size() / 2, best.end());
  return std::max(kGlyphPartDistance, best[best.size() / 2] + kWellReadMargin);
}

// The full-width marks of a sentence's end and pauses, which never come
// with a dot of their own beside them.
bool IsPauseMark(uint16_t c) { return c == 0x3002 || c == 0xFF0C || c == 0x3001 || c == 0xFF0E; }

// A speck of dust set next to a full stop or comma of a horizontal line reads
// as a second mark: a box of at most kSpeck of the body both ways within
// kSpeckReach pitches of a pause mark at least kSpeckBesideMark times its
// size both ways is left out (a mark has no dot beside it; the dots of an
// ellipsis or of a colon are of one size).
void DropSpecksBesideMarks(double body, double pitch, std::vector<uint16_t>* chosen, std::vector<LineChar>* chars) {
  const size_t n = chars->size();
  std::vector<char> drop(n, 0);
  auto width = [&](size_t i) { return (*chars)[i].ch.box.right - (*chars)[i].ch.box.left; };
  auto height = [&](size_t i) { return (*chars)[i].ch.box.bottom - (*chars)[i].ch.box.top; };
  for (size_t i = 0; i < n; ++i) {
    if (width(i) > kSpeck * body || height(i) > kSpeck * body) continue;
    for (size_t j : {i - 1, i + 1}) {  // i - 1 wraps past the end at i == 0
      if (j >= n || !IsPauseMark((*chosen)[j])) continue;
      const LineChar& a = (*chars)[std::min(i, j)];
      const LineChar& b = (*chars)[std::max(i, j)];
      if (b.along_start - a.along_end > kSpeckReach * pitch) continue;
      if (width(j) >= kSpeckBesideMark * width(i) && height(j) >= kSpeckBesideMark * height(i)) drop[i] = 1;
    }
  }
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    if (drop[i]) continue;
    (*chars)[k] = (*chars)[i];
    (*chosen)[k] = (*chosen)[i];
    ++k;
  }
  chars->resize(k);
  chosen->resize(k);
}

// The request of the box of a line whose rows are given.
RecogRequest BoxRequest(int32_t kind, bool vertical, const uint8_t* const* rows, const Rect& box) {
  RecogRequest request;
  std::memset(&request, 0, sizeof request);
  request.kind = kind;
  request.options = vertical ? OPTION_VERTICAL_TEXT : 0;
  request.rows = rows;
  request.top = box.top;
  request.bottom = box.bottom;
  request.left = box.left;
  request.right = box.right;
  request.extent1 = box.Height();
  request.extent2 = box.Width();
  return request;
}

// The box thresholded again from the grey levels (see kFarDistance): at
// kRethresholdStep levels darker (ink thins, joined strokes come apart) and
// lighter (ink touching the line's own grows, broken strokes join).  The
// reading kRethresholdGain nearer than r's is kept, with its ink in
// *scratch; otherwise *scratch holds the source's ink of the box again.
void Rethreshold(const zishi::Model* model, zishi::RecogWork* work, const RecogRequest& request, int shift,
                 const LineGrey& grey, const BitImage& source, const Rect& box, BitImage* scratch,
                 Recognition* r) {
  const ThresholdMargin& margin = *grey.margin;
  auto margin_at = [&](int x, int y) {
    const int px = x + grey.left, py = y + grey.top;
    if (px < 0 || py < 0 || px >= margin.width || py >= margin.height) return 127;
    return margin.At(px, py);
  };
  // The box's ink, and the pixels within one of it (8-neighbours).
  const int w = box.Width(), h = box.Height();
  std::vector<uint8_t> ink(static_cast<size_t>(w) * h, 0), near(ink.size(), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!source.Ink(box.left + x, box.top + y)) continue;
      ink[static_cast<size_t>(y) * w + x] = 1;
      for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy) {
        for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) near[static_cast<size_t>(yy) * w + xx] = 1;
      }
    }
  }
  auto draw = [&](int step) {
    for (int y = 0; y < h; ++y) {
      uint8_t* row = &scratch->bits[static_cast<size_t>(box.top + y) * scratch->stride];
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        const int m = step == 0 ? 0 : margin_at(box.left + x, box.top + y);
        const bool on = step < 0 ? ink[i] && m < step : ink[i] || (step > 0 && near[i] && m < step);
        const int px = box.left + x;
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (px & 7));
        row[px >> 3] = on ? static_cast<uint8_t>(row[px >> 3] | bit) : static_cast<uint8_t>(row[px >> 3] & ~bit);
      }
    }
  };
  int best_step = 0;
  RecogResult best;
  int best_count = 0;
  for (int step : {-kRethresholdStep, kRethresholdStep}) {
    draw(step);
    RecogResult trial;
    int count = 0;
    RecognizeShifted(model, work, request, shift, &trial, &count);
    if (count == 0) continue;
    const int limit = best_count > 0 ? best.distances[0]
                      : r->count > 0 ? r->result.distances[0] - kRethresholdGain : SaturatedDistance(shift) + 1;
    if (trial.distances[0] < limit) {
      best = trial;
      best_count = count;
      best_step = step;
    }
  }
  if (best_count > 0) {
    r->rc = RC_OK;
    r->result = best;
    r->count = best_count;
  }
  draw(best_step);
}

}  // namespace

int DistanceShift(const zishi::Model* model, int32_t kind) {
  if (model == nullptr || model->classes <= 0 || model->fine_method < 1) return 0;
  double sum = 0.0;
  int32_t counted = 0;
  for (int32_t c = 0; c < model->classes; ++c) {
    float k = 0.0f;
    if (c < model->diag_classes && model->diagonal != nullptr) {
      std::memcpy(&k, model->diagonal + static_cast<size_t>(c) * zishi::kDiagonalRecord + zishi::kReducedDim, sizeof k);
    } else if (c >= model->diag_classes && c - model->diag_classes < model->mqdf_classes &&
               model->mqdf_weights != nullptr) {
      k = model->mqdf_weights[static_cast<size_t>(c - model->diag_classes) * (zishi::kAxisCount + 1) + zishi::kAxisCount];
    } else {
      continue;
    }
    sum += k;
    ++counted;
  }
  if (counted == 0) return 0;
  const double mean = sum / counted;
  const bool traditional = kind == CHARSET_TC || kind == CHARSET_TC_HK;
  const double shift = mean - (traditional ? kScaleConstantTc : kScaleConstantSc);
  // NaN and constants far from the trainer's (a model of another scale)
  // leave the distances as they are.
  if (!(std::fabs(shift) <= kMaxDistanceShift)) return 0;
  return static_cast<int>(std::lround(shift));
}

void ReadLineImage(const zishi::Model* model, zishi::RecogWork* work, int32_t kind, int shift,
                   const BitImage& line, bool vertical, LineReading* out, const LineGrey* grey) {
  out->chars.clear();
  LineParts parts;
  FindLineParts(line, vertical, true, &parts);
  out->pitch = parts.pitch;
  if (parts.parts.empty()) return;
  // Each group is recognised from a copy of the line, from which a speck of
  // dust set close to a character (it joins that character's part) may be
  // left out.
  BitImage scratch = line;
  std::vector<const uint8_t*> rows(line.height);
  for (int y = 0; y < line.height; ++y) rows[y] = scratch.Row(y);
  auto part_ink = [&](const LinePart& p) {
    return vertical ? Rect{p.cross_start, p.start, p.cross_end, p.end} : Rect{p.start, p.cross_start, p.end, p.cross_end};
  };

  // The body of a horizontal line; then specks are left out.
  std::vector<Rect> inks;
  for (const LinePart& p : parts.parts) inks.push_back(part_ink(p));
  int body_top = parts.cross_start, body_bottom = parts.cross_end;
  if (!vertical) LineBody(inks, parts.cross_start, parts.cross_end, &body_top, &body_bottom);
  const int line_width = parts.cross_end - parts.cross_start;
  const double body = vertical ? line_width : body_bottom - body_top;
  std::vector<LinePart> dropped;
  RemoveSpecks(vertical, body, body_top, body_bottom, &parts, &dropped);
  const size_t n = parts.parts.size();
  if (n == 0) return;
  // The specks left out are no ink of the characters either: each is a run
  // of its own along the line, cleared from the line that the boxes are
  // recognised from (a speck between the strokes of 二 would make it two).
  BitImage cleared;
  const BitImage* source = &line;
  if (!dropped.empty()) {
    cleared = line;
    for (const LinePart& p : dropped) {
      const Rect r = part_ink(p);
      for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
          cleared.bits[static_cast<size_t>(y) * cleared.stride + (x >> 3)] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
        }
      }
    }
    scratch = cleared;
    source = &cleared;
  }
  inks.clear();
  for (const LinePart& p : parts.parts) inks.push_back(part_ink(p));
  auto SmallInk = [&](const Rect& r) {
    return r.Width() <= kSmallMark * body && r.Height() <= kSmallMark * body;
  };
  const double pitch = parts.pitch;
  std::vector<char> alone(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (vertical) {
      // Half-width glyphs set upright in a vertical line are narrow too:
      // only a mark of at most kVerticalMark of the width off the middle
      // stands alone.
      const Rect& r = inks[i];
      if (r.Width() > kVerticalMark * line_width || r.Height() > kVerticalMark * line_width) continue;
      const double centre = ((r.left + r.right) / 2.0 - parts.cross_start) / line_width;
      alone[i] = centre < 0.35 || centre > 0.65;
      // The dot of ？ ！ ； set off the middle lies close under the rest of
      // its mark, which is narrower than a hanzi (two dots of ： are pieces
      // of one mark, below).
      if (alone[i] && i > 0 && !alone[i - 1]) {
        const Rect& above = inks[i - 1];
        const double mid = (r.left + r.right) / 2.0;
        const bool under = mid >= above.left && mid <= above.right && above.Width() <= kMarkAbove * line_width;
        if (under && parts.parts[i].start - parts.parts[i - 1].end <= kDotGap * pitch) alone[i] = 0;
      }
    } else {
      // A low mark keeps the rest of its cell empty behind it; a low dot
      // close before the next part is a stroke of its character (the first
      // dot of 灬 in 点).
      const bool open_after = i + 1 == n || parts.parts[i + 1].start - parts.parts[i].end >= kMarkGap * pitch;
      alone[i] = open_after && SmallMarkZone(inks[i], body_top, body_bottom) == MarkZone::kLow;
    }
    // A half of a run cut at a neck is no mark of its own.
    if (parts.parts[i].neck_before || (i + 1 < n && parts.parts[i + 1].neck_before)) alone[i] = 0;
  }

  std::vector<SpeckPixels> specks;
  // Recognitions of the groups, kept by (first, length).
  const size_t span = 8;
  std::vector<Recognition> cache(n * span);
  auto recognise = [&](size_t first, size_t last) -> const Recognition& {
    Recognition& r = cache[first * span + (last - first - 1)];
    if (r.done) return r;
    r.done = true;
    const Rect box = GroupBox(parts, first, last, vertical);
    const size_t byte_start = static_cast<size_t>(box.left >> 3);
    const size_t byte_end = static_cast<size_t>((box.right + 7) >> 3);
    // The line's own bits for the box, as the last trial may have left it.
    for (int y = box.top; y < box.bottom; ++y) {
      const size_t at = static_cast<size_t>(y) * line.stride;
      std::copy(source->bits.begin() + at + byte_start, source->bits.begin() + at + byte_end,
                scratch.bits.begin() + at + byte_start);
    }
    const RecogRequest request = BoxRequest(kind, vertical, rows.data(), box);
    r.rc = RecognizeShifted(model, work, request, shift, &r.result, &r.count);
    // A speck of dust in the box of one part (a component of at most kSpeck
    // of the body both ways, not the only ink) is left out when the box
    // reads much better without it.  A group of several parts keeps its
    // ink: the dot of an i is no speck of the "in" it would make an m.
    if (r.count == 0 || last - first > 1) return r;
    specks.clear();
    FindSpecks(scratch, box, kSpeck * body, &specks);
    for (size_t s = 0; s < specks.size() && s < kMaxSpecks; ++s) {
      const SpeckPixels& sp = specks[s];
      for (const auto& xy : sp) {
        scratch.bits[static_cast<size_t>(xy.second) * scratch.stride + (xy.first >> 3)] &=
            static_cast<uint8_t>(~(0x80 >> (xy.first & 7)));
      }
      RecogResult without;
      int count = 0;
      RecognizeShifted(model, work, request, shift, &without, &count);
      if (count > 0 && without.distances[0] + kSpeckGain <= r.result.distances[0]) {
        r.result = without;
        r.count = count;
      } else {
        for (const auto& xy : sp) scratch.Set(xy.first, xy.second);
      }
    }
    return r;
  };
  // What reads well in this line: within kGlyphPartDistance, or, in print
  // that every character reads farther from (a blurred scan, a photograph),
  // within kWellReadMargin of the line's median part.
  const int well_read = WellReadDistance(n, [&](size_t i) -> const Recognition& { return recognise(i, i + 1); });
  auto cost = [&](size_t first, size_t last) -> double {
    if (last - first > span) return std::numeric_limits<double>::infinity();
    if (vertical && WideGapWithin(parts.parts, first, last, pitch)) return std::numeric_limits<double>::infinity();
    if (last - first > 1) {
      // Small marks stand alone, except the pieces of one mark (a thin ring
      // may come apart into two arcs).
      size_t marks = 0;
      Rect ink;
      for (size_t i = first; i < last; ++i) {
        marks += alone[i] ? 1 : 0;
        ink = Union(ink, inks[i]);
      }
      if (marks > 0 && (marks < last - first || !SmallInk(ink))) {
        // A stroke broken by its thresholds (the foot of an L) reads, with
        // the low piece after it, as one letter.
        const bool broken_letter = last - first == 2 && alone[first + 1] && !alone[first] &&
                                   parts.parts[first + 1].start - parts.parts[first].end <= kMarkGap * pitch;
        if (!broken_letter) return std::numeric_limits<double>::infinity();
        const Recognition& r = recognise(first, last);
        const bool letter = r.count > 0 && r.result.distances[0] <= well_read &&
                            IsLetterCode(r.result.codes[0]);
        if (!letter) return std::numeric_limits<double>::infinity();
      }
    }
    const Recognition& r = recognise(first, last);
    const double length = (parts.parts[last - 1].end - parts.parts[first].start) / pitch;
    // A mark-sized part that recognition finds nothing like (a mark with a
    // speck on it) costs no more than kPoorMarkCost, rather than being merged
    // into the character before it.
    if (last - first == 1 && SmallInk(inks[first]) && (r.count == 0 || r.result.distances[0] >= kPoorDistance)) {
      return kPoorMarkCost;
    }
    if (r.count == 0) return 2.0 + kGroupCost;
    // A narrow candidate close behind the best one counts as the reading.
    int pick = 0;
    for (int k = 0; k < r.count; ++k) {
      if (zishi::text::IsNarrowClass(Lookalike(r.result.codes[k])) && r.result.distances[k] <= r.result.distances[0] + kNarrowReach) {
        pick = k;
        break;
      }
    }
    const uint16_t code = Lookalike(r.result.codes[pick]);
    // Halves of a run cut at a neck stand only as letters, digits and signs
    // that touch in print (a hanzi has thin necks too: 人 上).
    const bool at_neck = parts.parts[first].neck_before || (last < n && parts.parts[last].neck_before);
    if (at_neck && !StandsAtNeck(code)) return 4.0;
    // How many of the parts read well alone as a letter or digit of a distinct
    // shape (not a bare stroke like l or 1, which hanzi are made of).
    auto distinct_parts = [&]() {
      int glyphs = 0;
      for (size_t k = first; k < last; ++k) {
        const Recognition& part = recognise(k, k + 1);
        if (part.count > 0 && part.result.distances[0] <= well_read &&
            IsDistinctGlyph(Lookalike(part.result.codes[0]))) {
          ++glyphs;
        }
      }
      return glyphs;
    };
    Rect ink;
    for (size_t i = first; i < last; ++i) ink = Union(ink, inks[i]);
    const double cross = (vertical ? ink.Width() : ink.Height()) / body;
    double misfit = 0;
    if (zishi::text::IsNarrowClass(code)) {
      misfit = length > kNarrowLength ? (length - kNarrowLength) * (length - kNarrowLength) : 0.0;
      // A Latin letter or digit is one stroke across: parts apart by a white
      // gap make one only in the few with separate marks (i j ! ? : ; % ").
      if (last - first > 1 && !HasSeparateParts(code)) misfit += kApartCost;
    } else if (IsHanzi(code)) {
      misfit = (length - 1.0) * (length - 1.0) + kLowHanziWeight * std::max(0.0, kHanziCross - cross);
      // Parts that each read well as a letter or digit of a distinct shape
      // are those glyphs set close, not the pieces of a hanzi: 0% 45 ds.
      if (last - first > 1 && distinct_parts() >= 2) misfit += kGlyphPartsCost;
    } else {
      misfit = length > 1.0 ? (length - 1.0) * (length - 1.0) : 0.0;
      if (!zishi::text::IsCommonMark(code)) misfit += kRareCost;
      // A unit square is as wide as a hanzi, and letters set close with one
      // of a distinct shape among them are no square (in of Linux is no ㏑).
      if (code >= 0x3300 && code <= 0x33FF) {
        misfit = (length - 1.0) * (length - 1.0) + kRareCost;
        if (last - first > 1 && distinct_parts() >= 1) misfit += kGlyphPartsCost;
      }
    }
    // A vertical line sets its dashes along the column: a flat stroke read
    // as a dash is more likely a stroke of 二 or 三 than a mark of its own.
    if (vertical && last - first == 1 && code != 0x4E00 && IsDashLike(code)) misfit += kFlatDashCost;
    // Recognition finds nothing like a merge of parts that are no character.
    if (last - first > 1 && r.result.distances[pick] >= kPoorDistance) {
      misfit += kPoorMergeCost;
      // Nor does it swallow a part that reads well alone as a letter or
      // digit (12% read as 1 and a hanzi of 2 and %, or a digit and a speck).
      // Nor does it join parts that each read, alone, as a narrow glyph
      // (15 of a blurred scan, read as ”).
      bool swallows = false, all_narrow = true;
      for (size_t k = first; k < last; ++k) {
        const Recognition& part = recognise(k, k + 1);
        const bool narrow = part.count > 0 && zishi::text::IsNarrowClass(part.result.codes[0]);
        if (narrow && part.result.distances[0] <= well_read && IsDistinctGlyph(part.result.codes[0])) swallows = true;
        if (!narrow || part.result.distances[0] >= kPoorDistance) all_narrow = false;
      }
      if (swallows || all_narrow) misfit += kSwallowCost;
    }
    return kDistanceWeight * r.result.distances[pick] / 255.0 + kShapeWeight * misfit + kGroupCost;
  };
  std::vector<std::pair<size_t, size_t>> groups = GroupParts(parts, cost);

  const bool traditional = kind == CHARSET_TC || kind == CHARSET_TC_HK;
  std::vector<uint16_t> chosen;
  for (const auto& g : groups) {
    const Rect box = GroupBox(parts, g.first, g.second, vertical);
    // The cut stands as recognition of the line's bits chose it; a character
    // that reads far from every class is thresholded again from the grey.
    Recognition r = recognise(g.first, g.second);
    if (grey != nullptr && (r.count == 0 || r.result.distances[0] >= kFarDistance)) {
      Rethreshold(model, work, BoxRequest(kind, vertical, rows.data(), box), shift, *grey, *source, box, &scratch, &r);
    }
    LineChar lc;
    std::memset(&lc.ch, 0, sizeof lc.ch);
    Rect ink = box;
    InkBounds(*source, box, &ink);
    lc.ch.box = ZishiBox{ink.left, ink.top, ink.right, ink.bottom};
    lc.along_start = vertical ? ink.top : ink.left;
    lc.along_end = vertical ? ink.bottom : ink.right;
    lc.ch.rc = r.rc;
    lc.ch.count = r.count;
    for (int c = 0; c < r.count; ++c) {
      lc.ch.codes[c] = r.result.codes[c];
      lc.ch.distances[c] = LibraryDistance(r.result.distances[c], shift);
    }
    lc.ch.confidence1 = static_cast<uint8_t>(r.result.confidence1 != 0);
    lc.ch.confidence2 = static_cast<uint8_t>(r.result.confidence2 != 0);
    lc.ch.confidence = ReadingConfidence(r.result, r.count);
    uint16_t code = 0xFFFD;
    if (r.count > 0) {
      // A small mark takes the first candidate that belongs where it sits.
      MarkZone zone = vertical ? VerticalMarkZone(ink, line_width) : SmallMarkZone(ink, body_top, body_bottom);
      // Traditional fonts set ，and 。 in the middle of the cell, where the
      // height no longer tells them from a middle dot.
      if (zone == MarkZone::kMiddle && traditional) zone = MarkZone::kAnywhere;
      // A colon, semicolon, exclamation or question mark read as such
      // stays itself: the marks of a zone are the small ones alike.
      if (vertical && IsMarkOfItsOwn(r.result.codes[0])) zone = MarkZone::kNone;
      code = r.result.codes[ChooseMarkCandidate(r.result.codes, r.count, zone)];
      if (vertical && zone == MarkZone::kAnywhere && IsBlurredComma(r.result, r.count, ink, line_width)) {
        code = 0xFF0C;
      }
      if (vertical && ReadsAsDash(r.result, r.count)) {
        if (const uint16_t bracket = TurnedBracket(*source, ink, line_width)) code = bracket;
      }
    }
    chosen.push_back(code);
    out->chars.push_back(lc);
  }
  if (!vertical) DropSpecksBesideMarks(body, pitch, &chosen, &out->chars);
  // The text of the line: the text stage decides each character from its
  // candidates (the choice above first), its box and its neighbours.
  std::vector<zishi::text::Box> boxes(out->chars.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    const ZishiChar& ch = out->chars[i].ch;
    zishi::text::Box& b = boxes[i];
    b.left = ch.box.left;
    b.top = ch.box.top;
    b.right = ch.box.right;
    b.bottom = ch.box.bottom;
    b.count = ch.rc == RC_OK ? ch.count : 0;
    std::copy(ch.codes, ch.codes + 9, b.codes);
    std::copy(ch.distances, ch.distances + 9, b.distances);
    zishi::text::PutFirst(chosen[i], &b);
  }
  const std::vector<zishi::text::Char> read = zishi::text::ReadLine(boxes, vertical);
  for (size_t i = 0; i < read.size(); ++i) EncodeUtf8(read[i].code, out->chars[i].ch.text);
}

}  // namespace zishi_read
