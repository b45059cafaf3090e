// Cutting a line of text into character boxes: the runs of ink along the
// line, touching characters split at their pitch, and a least-cost grouping
// of the parts into characters under a cost the caller gives (a shape prior,
// or recognition).
#ifndef ZISHI_SEGMENT_SEGMENT_H
#define ZISHI_SEGMENT_SEGMENT_H

#include <functional>
#include <vector>

#include "reader/records.h"

namespace zishi_read {

// A part of a line: positions start..end-1 along the reading direction, and
// the extent of its ink across the line.
struct LinePart {
  int start = 0, end = 0;
  int cross_start = 0, cross_end = 0;
  bool neck_before = false;  // cut from the part before it at a thin neck
};

// The parts of a line and its measures.  pitch: the character size, the
// line's ink extent across (or the lower median run length when several runs
// are longer); gap: the lower median gap between runs.
struct LineParts {
  std::vector<LinePart> parts;
  int cross_start = 0, cross_end = 0;  // the line's ink across
  double pitch = 0;
  double gap = 0;
};

// A run of ink longer than kSplitPitch pitches holds touching characters: it
// is cut into as many characters as fill it best, each cut where the profile
// has the least ink within kSplitReach pitches of where the pitch puts it.
constexpr double kSplitPitch = 1.5;
constexpr double kSplitReach = 0.25;

// With cut_necks, a run of kNeckPitch to kSplitPitch pitches whose ink
// covers at most kNeckCross of the pitch across (lower than a hanzi) is cut
// in two at the thinnest place of its middle 40 % when the ink there is at
// most kNeckDepth of its thickest (two narrow glyphs touching); the grouping
// may join the halves, and a group that ends at such a cut must read as
// narrow glyphs.
constexpr double kNeckPitch = 0.8;
constexpr double kNeckDepth = 0.25;
constexpr double kNeckCross = 0.8;
// A longer such run of a horizontal line is cut at its necks in up to
// kMaxNeckCuts rounds while its pieces are longer than kSplitPitch pitches.
constexpr int kMaxNeckCuts = 4;

// Runs of the profile along the line (vertical: rows), wide runs split.  A
// line without ink gives no part.
void FindLineParts(const BitImage& line, bool vertical, bool cut_necks, LineParts* out);

// Parts are grouped into characters no longer than kMaxGroupPitch pitches
// (a single part, or the halves of a run cut at a neck, may be longer).
constexpr double kMaxGroupPitch = 1.3;

// The cost of parts first..last-1 as one character; infinity forbids it.
using GroupCost = std::function<double(size_t first, size_t last)>;

// The grouping of the parts with the least total cost, as (first, last)
// ranges in reading order; groups of several parts are at most max_pitch
// pitches long.
std::vector<std::pair<size_t, size_t>> GroupParts(const LineParts& parts, const GroupCost& cost,
                                                  double max_pitch = kMaxGroupPitch);

// The shape prior of a group: (length / pitch - 1)^2, so that characters come
// out square.
double SquareCost(const LineParts& parts, size_t first, size_t last);

// The box of parts first..last-1 in the line's coordinates: along the line
// their extent, across it the line's ink.
Rect GroupBox(const LineParts& parts, size_t first, size_t last, bool vertical);

// The smallest rectangle holding the ink of the box; false when it has none.
bool InkBounds(const BitImage& image, const Rect& box, Rect* ink);

}  // namespace zishi_read

#endif  // ZISHI_SEGMENT_SEGMENT_H
