// Cutting a line of printed text into character boxes by projection profiles
// (the reading layer's line parts, src/segment, over the command's bitmaps).
#ifndef ZISHI_TOOLS_ZISHI_SEGMENT_H
#define ZISHI_TOOLS_ZISHI_SEGMENT_H

#include <cstdint>
#include <vector>

#include "image_io.h"
#include "segment/marks.h"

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
// The zones of small marks (src/segment/marks.h).
using zishi_read::MarkZone;
using zishi_read::ChooseMarkCandidate;
using zishi_read::MarkBelongsTo;

// The smallest box holding the ink of the box; false when it has none.
bool InkBounds(const Bitmap& bitmap, const Box& box, Box* ink);

// zishi_read::LineBody, SmallMarkZone and VerticalMarkZone over the
// command's boxes.
void LineBody(const std::vector<Box>& inks, int line_top, int line_bottom, int* body_top,
              int* body_bottom);
MarkZone SmallMarkZone(const Box& ink, int body_top, int body_bottom);
MarkZone VerticalMarkZone(const Box& ink, int line_width);

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_SEGMENT_H
