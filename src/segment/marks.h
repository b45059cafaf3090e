// Small punctuation marks told apart by where they sit in the line.
// Recognition sees each glyph trimmed to its ink, so a comma and a closing
// quote, or a full stop and a small circle, look alike to it; their height in
// the line tells them apart.
#ifndef ZISHI_SEGMENT_MARKS_H
#define ZISHI_SEGMENT_MARKS_H

#include <cstdint>
#include <vector>

#include "reader/records.h"

namespace zishi_read {

// kAnywhere: a small mark of a vertical line, where the height gives no cue.
enum class MarkZone { kNone, kHigh, kMiddle, kLow, kAnywhere };

// A mark is small when its ink is at most this fraction of the body height
// both ways.
constexpr double kSmallMark = 0.45;

// The rows [body_top, body_bottom) that the full-size characters of a
// horizontal line cover: the medians of the tops and bottoms of the inks that
// are taller than half the line; the line's rows when there are none.
void LineBody(const std::vector<Rect>& inks, int line_top, int line_bottom, int* body_top,
              int* body_bottom);

// The zone of a mark's ink within the body: kNone unless the ink is small;
// otherwise by the centre of the ink: above kHighZone of the body height from
// its top, below kLowZone, or between.
constexpr double kHighZone = 0.35;
constexpr double kLowZone = 0.6;
MarkZone SmallMarkZone(const Rect& ink, int body_top, int body_bottom);

// A small mark of a vertical line of the given width: kAnywhere when the ink
// is at most kSmallMark of the width both ways, else kNone.
MarkZone VerticalMarkZone(const Rect& ink, int line_width);

// The position of the candidate a small mark takes: the first candidate that
// belongs to its zone; for kAnywhere the first low mark (，。、 are by far the
// commonest), else the first middle mark, else the first high mark; 0 when no
// candidate qualifies or the zone is kNone.
int ChooseMarkCandidate(const uint16_t* codes, int count, MarkZone zone);

// True when the character is a mark that printed text sets in the zone
// (for example ，。、 low, ’” high, ·・ middle).
bool MarkBelongsTo(uint16_t code, MarkZone zone);

}  // namespace zishi_read

#endif  // ZISHI_SEGMENT_MARKS_H
