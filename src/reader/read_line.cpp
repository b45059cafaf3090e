// The cut of a line decided by recognition: every group of parts that may be
// a character is recognised once, and the grouping of least cost is kept.
#include "reader/read_line.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "reader/text_choice.h"
#include "segment/marks.h"
#include "segment/segment.h"

namespace zishi_read {
namespace {

struct Recognition {
  bool done = false;
  int32_t rc = RC_OK;
  int count = 0;
  RecogResult result;
};

int CandidateCount(const RecogResult& r) {
  int n = 0;
  while (n < 9 && r.codes[n] != zishi::kEndMarker) ++n;
  return n;
}

}  // namespace

void ReadLineImage(const zishi::Model* model, zishi::RecogWork* work, int32_t kind,
                   const BitImage& line, bool vertical, LineReading* out) {
  out->chars.clear();
  LineParts parts;
  FindLineParts(line, vertical, &parts);
  const size_t n = parts.parts.size();
  out->pitch = parts.pitch;
  if (n == 0) return;
  std::vector<const uint8_t*> rows(line.height);
  for (int y = 0; y < line.height; ++y) rows[y] = line.Row(y);

  // The body of a horizontal line, and which parts are small marks.
  std::vector<Rect> inks(n);
  for (size_t i = 0; i < n; ++i) {
    const LinePart& p = parts.parts[i];
    inks[i] = vertical ? Rect{p.cross_start, p.start, p.cross_end, p.end}
                       : Rect{p.start, p.cross_start, p.end, p.cross_end};
  }
  int body_top = parts.cross_start, body_bottom = parts.cross_end;
  if (!vertical) LineBody(inks, parts.cross_start, parts.cross_end, &body_top, &body_bottom);
  const int line_width = parts.cross_end - parts.cross_start;
  std::vector<char> alone(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (vertical) {
      if (VerticalMarkZone(inks[i], line_width) == MarkZone::kNone) continue;
      const double centre = ((inks[i].left + inks[i].right) / 2.0 - parts.cross_start) / line_width;
      alone[i] = centre < 0.35 || centre > 0.65;
    } else {
      alone[i] = SmallMarkZone(inks[i], body_top, body_bottom) == MarkZone::kLow;
    }
  }

  // Recognitions of the groups, kept by (first, length).
  const size_t span = 8;
  std::vector<Recognition> cache(n * span);
  auto recognise = [&](size_t first, size_t last) -> const Recognition& {
    Recognition& r = cache[first * span + (last - first - 1)];
    if (r.done) return r;
    r.done = true;
    const Rect box = GroupBox(parts, first, last, vertical);
    RecogRequest request;
    std::memset(&request, 0, sizeof request);
    request.kind = kind;
    request.options = vertical ? OPTION_VERTICAL_TEXT : 0;
    request.rows = rows.data();
    request.top = box.top;
    request.bottom = box.bottom;
    request.left = box.left;
    request.right = box.right;
    request.extent1 = box.Height();
    request.extent2 = box.Width();
    std::memset(&r.result, 0, sizeof r.result);
    r.rc = zishi::RecognizeCharacter(model, work, &request, &r.result, nullptr);
    r.count = r.rc == RC_OK ? CandidateCount(r.result) : 0;
    return r;
  };
  const double pitch = parts.pitch;
  auto cost = [&](size_t first, size_t last) -> double {
    if (last - first > span) return std::numeric_limits<double>::infinity();
    if (last - first > 1) {
      for (size_t i = first; i < last; ++i) {
        if (alone[i]) return std::numeric_limits<double>::infinity();
      }
    }
    const Recognition& r = recognise(first, last);
    const double length = (parts.parts[last - 1].end - parts.parts[first].start) / pitch;
    if (r.count == 0) return 2.0 + kGroupCost;
    const uint16_t code = r.result.codes[0];
    double misfit = 0;
    if (IsHanzi(code)) {
      misfit = (length - 1.0) * (length - 1.0);
    } else if (IsNarrowClass(code)) {
      misfit = length > kNarrowLength ? (length - kNarrowLength) * (length - kNarrowLength) : 0.0;
    } else {
      misfit = length > 1.0 ? (length - 1.0) * (length - 1.0) : 0.0;
    }
    return r.result.distances[0] / 255.0 + kShapeWeight * misfit + kGroupCost;
  };
  std::vector<std::pair<size_t, size_t>> groups = GroupParts(parts, cost);

  const bool traditional = kind == CHARSET_TC || kind == CHARSET_TC_HK;
  for (const auto& g : groups) {
    const Recognition& r = recognise(g.first, g.second);
    LineChar lc;
    std::memset(&lc.ch, 0, sizeof lc.ch);
    const Rect box = GroupBox(parts, g.first, g.second, vertical);
    Rect ink = box;
    InkBounds(line, box, &ink);
    lc.ch.box = ZishiBox{ink.left, ink.top, ink.right, ink.bottom};
    lc.along_start = vertical ? ink.top : ink.left;
    lc.along_end = vertical ? ink.bottom : ink.right;
    lc.ch.rc = r.rc;
    lc.ch.count = r.count;
    for (int c = 0; c < r.count; ++c) {
      lc.ch.codes[c] = r.result.codes[c];
      lc.ch.distances[c] = static_cast<uint8_t>(std::min<int>(254, std::max<int>(0, r.result.distances[c])));
    }
    lc.ch.confidence1 = static_cast<uint8_t>(r.result.confidence1 != 0);
    lc.ch.confidence2 = static_cast<uint8_t>(r.result.confidence2 != 0);
    if (r.count == 0) {
      EncodeUtf8(0xFFFD, lc.ch.text);
      out->chars.push_back(lc);
      continue;
    }
    // A small mark takes the first candidate that belongs where it sits.
    MarkZone zone = vertical ? VerticalMarkZone(ink, line_width) : SmallMarkZone(ink, body_top, body_bottom);
    // Traditional fonts set ，and 。 in the middle of the cell, where the
    // height no longer tells them from a middle dot.
    if (zone == MarkZone::kMiddle && traditional) zone = MarkZone::kAnywhere;
    const int pick = ChooseMarkCandidate(r.result.codes, r.count, zone);
    const int along_length = vertical ? ink.Height() : ink.Width();
    const int line_height = static_cast<int>(std::lround(pitch));
    EncodeUtf8(HalfWidthIfNarrow(r.result.codes[pick], vertical ? ink.Width() : along_length, line_height),
               lc.ch.text);
    lc.ch.confidence = ReadingConfidence(r.result, r.count);
    out->chars.push_back(lc);
  }
}

}  // namespace zishi_read
