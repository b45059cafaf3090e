// Cutting a line of printed text into character boxes by projection profiles
// (the reading layer's line parts, src/segment, over the command's bitmaps).
#ifndef ZISHI_TOOLS_ZISHI_SEGMENT_H
#define ZISHI_TOOLS_ZISHI_SEGMENT_H

#include <cstdint>
#include <vector>

#include "image_io.h"

namespace zishi_cli {

// Largest width of a merged box, in line heights: a character is about as
// wide as the line is high, and parts are not merged beyond this.
constexpr double kMaxMergedPitch = 1.2;

// A run of ink wider than zishi_read::kSplitPitch line heights holds touching
// characters: it is cut into as many characters as fill it best (character
// height and the line's typical gap), each cut at the position with the least
// ink near where the pitch puts it.

// Cuts the line into character boxes, in reading order.  Horizontal text: the
// column profile splits the line into runs of ink columns; the pitch H is the
// height of the line's ink (or the lower median run width of a line of
// several runs when that is larger);
// runs of touching characters are cut; then neighbouring runs are merged into
// characters so that each box is as close to square (width H) as possible,
// never wider than kMaxMergedPitch * H unless a single run is.  Vertical text
// swaps rows and columns.  Each box spans the line's ink across the line and
// its runs along it.  A line without ink gives no box.
std::vector<Box> SegmentLine(const Bitmap& bitmap, bool vertical);

// Where a small mark sits in a horizontal line.  Recognition sees each glyph
// trimmed to its ink, so a comma and a closing quote, or a full stop and a
// small circle, look alike to it; their height in the line tells them apart.
// kAnywhere: a small mark of a vertical line, where the height gives no cue.
enum class MarkZone { kNone, kHigh, kMiddle, kLow, kAnywhere };

// A mark is small when its ink is at most zishi_read::kSmallMark of the body
// height both ways.

// The smallest box holding the ink of the box; false when it has none.
bool InkBounds(const Bitmap& bitmap, const Box& box, Box* ink);

// The rows [body_top, body_bottom) that the full-size characters of a
// horizontal line cover: the medians of the tops and bottoms of the inks that
// are taller than half the line; the line's rows when there are none.
void LineBody(const std::vector<Box>& inks, int line_top, int line_bottom, int* body_top,
              int* body_bottom);

// The zone of a mark's ink within the body: kNone unless the ink is small;
// otherwise by the centre of the ink: above zishi_read::kHighZone of the body height from
// its top, below kLowZone, or between (src/segment/marks.h).
MarkZone SmallMarkZone(const Box& ink, int body_top, int body_bottom);

// A small mark of a vertical line of the given width: kAnywhere when the ink
// is at most zishi_read::kSmallMark of the width both ways, else kNone.
MarkZone VerticalMarkZone(const Box& ink, int line_width);

// The position of the candidate a small mark takes: the first candidate that
// belongs to its zone; for kAnywhere the first low mark (，。、 are by far the
// commonest), else the first middle mark, else the first high mark; 0 when no
// candidate qualifies or the zone is kNone.
int ChooseMarkCandidate(const uint16_t* codes, int count, MarkZone zone);

// True when the character is a mark that printed text sets in the zone
// (for example ，。、 low, ’” high, ·・ middle).
bool MarkBelongsTo(uint16_t code, MarkZone zone);

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_SEGMENT_H
