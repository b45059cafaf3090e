// Cutting a line of printed text into character boxes by projection profiles.
#ifndef ZISHI_TOOLS_ZISHI_SEGMENT_H
#define ZISHI_TOOLS_ZISHI_SEGMENT_H

#include <vector>

#include "image_io.h"

namespace zishi_cli {

// Largest width of a merged box, in line heights: a character is about as
// wide as the line is high, and parts are not merged beyond this.
constexpr double kMaxMergedPitch = 1.2;

// A run of ink wider than this many line heights holds touching characters:
// it is cut into as many characters as fill it best (character height and the
// line's typical gap), each cut at the position with the least ink within
// kSplitReach line heights of where the pitch puts it.
constexpr double kSplitPitch = 1.5;
constexpr double kSplitReach = 0.25;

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

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_SEGMENT_H
