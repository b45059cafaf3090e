// Page layout: which components are text, the text blocks and their lines in
// reading order, horizontal or vertical.
#ifndef ZISHI_LAYOUT_LAYOUT_H
#define ZISHI_LAYOUT_LAYOUT_H

#include <vector>

#include "layout/components.h"
#include "reader/records.h"

namespace zishi_read {

// A line of text: its box and its components (text only).
struct LayoutLine {
  Rect box;
  std::vector<int> comps;
};

struct LayoutBlock {
  Rect box;
  bool vertical = false;
  std::vector<LayoutLine> lines;  // reading order: top to bottom, or right to left
};

// The character size of the page: the 95th percentile of the larger side of
// the components of at least 3 pixels and at most four times their upper
// quartile (pictures and rules left out); 0 when there are none.
int EstimateCharSize(const Components& all);

// Components that are not read: a component both ways larger than
// kPictureSize character sizes (with every component inside its box) is a
// picture; one longer than kRuleLength and thinner than kRuleWidth character
// sizes is a rule; one of at most kSpeckPixels pixels (times scale squared
// for a page read enlarged by scale) is a speck.
constexpr double kPictureSize = 3.0;
constexpr double kRuleLength = 4.0;
constexpr double kRuleWidth = 0.25;
constexpr int kSpeckPixels = 2;
// So is a component longer than kLineLength sizes whose ink is thinner than
// kLineWidth sizes on average (a slanted line), and one that touches the
// page's edge.
constexpr double kLineLength = 1.5;
constexpr double kLineWidth = 0.12;

// True when a set of component boxes reads as vertical text.  Line gaps are
// wider than character gaps: the coverage of the boxes along each axis is cut
// by gaps, and the axis whose median interior gap is wider separates lines.
// A single line has gaps only along itself; with no gap either way the
// ink is vertical only when it is half again as high as wide (one square
// character reads as horizontal).
bool LooksVertical(const std::vector<Rect>& boxes);

// Text blocks by recursive cuts at wide gaps (at least kBlockGap character
// sizes) of the coverage of the text components (a gap along the lines only
// when both sides hold two lines or more), ordered top to bottom and
// across columns left to right (right to left on a vertical page); the lines
// of each block from the coverage across its direction; components too small
// to make lines of their own (under kSmallPart character sizes) join the line
// whose box holds their centre, or are dropped as noise.  direction: 0 finds
// it per block (and the page's for the order of columns), 1 horizontal, 2
// vertical.
// A line less than kThinLineAcross sizes wide or high that is at least
// kThinLineAlong sizes long, the only line of its block or a single part is
// a rule or a piece of the paper's edge, and is not read.
constexpr double kBlockGap = 1.8;
constexpr double kSmallPart = 0.3;
constexpr double kThinLineAcross = 0.25;
constexpr double kThinLineAlong = 1.0;
// In a vertical block a piece wider than kFlatWidth sizes and thinner than
// kThinLineAcross (the paper's edge under the columns) makes no line: it
// would join the columns it lies across.
constexpr double kFlatWidth = 1.2;
void FindLayout(const Components& all, int page_width, int page_height, int direction, int scale,
                std::vector<LayoutBlock>* blocks);

// Dust on a page: a small part (index into all.comps, one of `small`) that
// would join the line but is a solid round blob (at most kDustSide character
// sizes both ways, at most kDustAspect times as long as wide, filling at
// least kDustFill of its box) with no character of the line within
// kDustReach sizes and no other small part within kDustPartner sizes.  The
// dots of i and j, a full stop after a word and the dots of 冫 and 氵 lie
// closer to their letters; the dots of a colon or an ellipsis stand
// together; the ideographic full stop is a ring and the comma has a tail.
// The sizes are the page's character size, so the specks are judged against
// the print they lie in.  In a horizontal line a blob on the foot of the
// print with a part of the line on either side within kPointReach sizes is
// a point (3.5, www.zishi.com), not dust; in a vertical line a blob within
// the column in a stretch free of its ink of at least kEmptyCell sizes
// between two of its parts is the mark of a full-width full stop or dot.
constexpr double kEmptyCell = 0.75;
constexpr double kDustSide = 0.15;
constexpr double kDustAspect = 1.6;
constexpr double kDustFill = 0.5;
constexpr double kDustReach = 0.15;
constexpr double kDustPartner = 0.4;
constexpr double kPointReach = 1.0;
constexpr double kPointFoot = 0.15;
bool IsDust(const Components& all, int part, const LayoutLine& line, const std::vector<int>& small, double size,
            bool vertical);

// Dust beside a column: a small part of a vertical line whose centre lies
// outside the line's box across (the box of its characters), a solid round
// blob of at most kBesideDustSide sizes with no dot of the column's
// characters (a small part at most kDotAspect times as long as wide, within
// the column and kDustReach sizes of one of its parts) within kDustPartner
// sizes, however close to a character.  Every mark of vertical text sits within its cell, and the
// dots of 灬 or 氵 that stand out of the column have their partners.
constexpr double kBesideDustSide = 0.2;
constexpr double kDotAspect = 2.0;
bool IsDustBesideColumn(const Components& all, int part, const LayoutLine& line, const std::vector<int>& small,
                        double size);

// A small part beyond the reach of the line's characters joins the line when
// it follows one of the line's marks within kMarkChain sizes (the closing
// quote after a full stop at a line's end).
constexpr double kMarkChain = 1.0;

}  // namespace zishi_read

#endif  // ZISHI_LAYOUT_LAYOUT_H
