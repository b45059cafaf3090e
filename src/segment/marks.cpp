// Small marks placed by the zone of the line their ink sits in.
#include "segment/marks.h"

#include <algorithm>
#include <iterator>

namespace zishi_read {

// Finds where small ink lies within a line and picks the candidate mark that suits the place.
// LineBody gives the body that SmallMarkZone measures against, while VerticalMarkZone needs only
// the line's width. The resulting zone steers ChooseMarkCandidate, which tests codes with
// MarkBelongsTo.
void LineBody(const std::vector<Rect>& inks, int line_top, int line_bottom, int* body_top,
              int* body_bottom) {
  std::vector<int> tops;
  std::vector<int> bottoms;
  for (const Rect& ink : inks) {
    // Only ink taller than half the line shapes the body: in a line of 40 rows, 20 is left out and
    // 21 counts.
    if (2 * (ink.bottom - ink.top) <= line_bottom - line_top) continue;
    tops.push_back(ink.top);
    bottoms.push_back(ink.bottom);
  }
  if (tops.empty()) {
    *body_top = line_top;
    *body_bottom = line_bottom;
    return;
  }
  // Medians keep a single odd box from moving the body. For an even count they lean outwards: of
  // four, the second top and the third bottom.
  std::sort(tops.begin(), tops.end());
  std::sort(bottoms.begin(), bottoms.end());
  *body_top = tops[(tops.size() - 1) / 2];
  *body_bottom = bottoms[bottoms.size() / 2];
}

MarkZone SmallMarkZone(const Rect& ink, int body_top, int body_bottom) {
  const double h = body_bottom - body_top;
  if (h <= 0) return MarkZone::kNone;
  if (ink.bottom - ink.top > kSmallMark * h || ink.right - ink.left > kSmallMark * h) {
    return MarkZone::kNone;
  }
  // 0 is the top of the body and 1 its bottom; ink outside it falls beyond that range. Ink at 40
  // to 48 in a body of 10 to 50 gives 0.85.
  double centre = ((ink.top + ink.bottom) / 2.0 - body_top) / h;
  if (centre < kHighZone) return MarkZone::kHigh;
  if (centre > kLowZone) return MarkZone::kLow;
  return MarkZone::kMiddle;
}

bool MarkBelongsTo(uint16_t code, MarkZone zone) {
  static const uint16_t kLow[] = {0xFF0C, 0x3002, 0x3001, 0xFF0E, 0x002C, 0x002E, 0xFF61, 0xFF64};
  static const uint16_t kHigh[] = {0x2018, 0x2019, 0x201C, 0x201D, 0xFF07, 0xFF02, 0x00B0,
                                   0x2032, 0x2033, 0xFF40, 0xFF3E, 0x0027, 0x0022, 0x0060};
  static const uint16_t kMiddle[] = {0x00B7, 0x30FB, 0xFF0D, 0x2014, 0x2015, 0x2500, 0xFF5E,
                                     0x30FC, 0x2022, 0x2219, 0x22C5, 0x002D, 0xFF65};
  const uint16_t* begin = nullptr;
  const uint16_t* end = nullptr;
  switch (zone) {
    case MarkZone::kLow: begin = std::begin(kLow); end = std::end(kLow); break;
    case MarkZone::kHigh: begin = std::begin(kHigh); end = std::end(kHigh); break;
    case MarkZone::kMiddle: begin = std::begin(kMiddle); end = std::end(kMiddle); break;
    case MarkZone::kNone:
    case MarkZone::kAnywhere: return false;
  }
  return std::find(begin, end, code) != end;
}

// The line's width stands in for the body height, and small ink gets no particular zone.
MarkZone VerticalMarkZone(const Rect& ink, int line_width) {
  if (line_width <= 0) return MarkZone::kNone;
  if (ink.bottom - ink.top > kSmallMark * line_width || ink.right - ink.left > kSmallMark * line_width) {
    return MarkZone::kNone;
  }
  return MarkZone::kAnywhere;
}

// Returns an index; 0, the first candidate, is also the answer when nothing fits or count is 0.
int ChooseMarkCandidate(const uint16_t* codes, int count, MarkZone zone) {
  if (zone == MarkZone::kNone) return 0;
  const MarkZone order[3] = {MarkZone::kLow, MarkZone::kMiddle, MarkZone::kHigh};
  const MarkZone* first = zone == MarkZone::kAnywhere ? order : &zone;
  const int tries = zone == MarkZone::kAnywhere ? 3 : 1;
  // Under kAnywhere the zone order outranks the candidate order: for 0x002D, 0x3002 the low mark
  // wins and 1 is returned.
  for (int t = 0; t < tries; ++t) {
    for (int p = 0; p < count; ++p) {
      if (MarkBelongsTo(codes[p], first[t])) return p;
    }
  }
  return 0;
}

}  // namespace zishi_read
