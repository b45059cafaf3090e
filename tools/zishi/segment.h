// Cutting a line of printed text into character boxes by projection profiles.
#ifndef ZISHI_TOOLS_ZISHI_SEGMENT_H
#define ZISHI_TOOLS_ZISHI_SEGMENT_H

#include <vector>

#include "image_io.h"

namespace zishi_cli {

// Largest width of a merged box, in line heights: a character is about as
// wide as the line is high, and parts are not merged beyond this.
constexpr double kMaxMergedPitch = 1.2;

// Cuts the line into character boxes, in reading order.  Horizontal text: the
// ink rows fix the line height H; the column profile splits the line into runs
// of ink columns; neighbouring runs are merged into characters so that each
// box is as close to square (width H) as possible, never wider than
// kMaxMergedPitch * H unless a single run is.  Vertical text swaps rows and
// columns.  Each box spans the line's ink across the line and its merged runs
// along it.  A line without ink gives no box.
std::vector<Box> SegmentLine(const Bitmap& bitmap, bool vertical);

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_SEGMENT_H
