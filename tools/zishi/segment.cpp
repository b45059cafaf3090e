// Cutting a line of printed text into character boxes: the reading layer's
// line parts and least-cost grouping under the square shape prior, and its
// small-mark zones, over the command's bitmaps.
#include "segment.h"

#include "segment/marks.h"
#include "segment/segment.h"

namespace zishi_cli {
namespace {

// Adapts the command's Bitmap and Box types to the reading layer, which does the measuring and
// cutting, and turns its rectangles back into boxes. The functions share no state: each builds the
// reading layer's view of its arguments, makes its calls there and hands the result back through a
// return value or pointer. Cutting a line runs from parts through grouping to one box per group.
zishi_read::Rect ToRect(const Box& b) { return zishi_read::Rect{b.left, b.top, b.right, b.bottom}; }

zishi_read::BitImage ToBitImage(const Bitmap& bitmap) {
  zishi_read::BitImage image;
  image.width = bitmap.width;
  image.height = bitmap.height;
  image.stride = bitmap.stride;
  image.bits = bitmap.bits;
  return image;
}

}  // namespace

std::vector<Box> SegmentLine(const Bitmap& bitmap, bool vertical) {
  const zishi_read::BitImage line = ToBitImage(bitmap);
  zishi_read::LineParts parts;
  zishi_read::FindLineParts(line, vertical, false, &parts);
  std::vector<Box> boxes;
  // A line without parts leaves here with no box, before any grouping is tried.
  if (parts.parts.empty()) return boxes;
  auto cost = [&](size_t first, size_t last) { return zishi_read::SquareCost(parts, first, last); };
  // The cost rates a candidate run of parts by its squareness, and kMaxMergedPitch bounds merging:
  // at a pitch of 40 pixels, 1.2 allows a merged box up to 48 wide.
  for (const auto& g : zishi_read::GroupParts(parts, cost, kMaxMergedPitch)) {
    const zishi_read::Rect r = zishi_read::GroupBox(parts, g.first, g.second, vertical);
    Box box;
    box.top = r.top;
    box.bottom = r.bottom;
    box.left = r.left;
    box.right = r.right;
    boxes.push_back(box);
  }
  return boxes;
}

bool InkBounds(const Bitmap& bitmap, const Box& box, Box* ink) {
  const zishi_read::BitImage image = ToBitImage(bitmap);
  zishi_read::Rect r;
  // On false, ink keeps whatever the caller had in it.
  if (!zishi_read::InkBounds(image, ToRect(box), &r)) return false;
  ink->top = r.top;
  ink->bottom = r.bottom;
  ink->left = r.left;
  ink->right = r.right;
  return true;
}

void LineBody(const std::vector<Box>& inks, int line_top, int line_bottom, int* body_top,
              int* body_bottom) {
  std::vector<zishi_read::Rect> rects;
  for (const Box& b : inks) rects.push_back(ToRect(b));
  zishi_read::LineBody(rects, line_top, line_bottom, body_top, body_bottom);
}

MarkZone SmallMarkZone(const Box& ink, int body_top, int body_bottom) {
  return zishi_read::SmallMarkZone(ToRect(ink), body_top, body_bottom);
}

MarkZone VerticalMarkZone(const Box& ink, int line_width) {
  return zishi_read::VerticalMarkZone(ToRect(ink), line_width);
}

}  // namespace zishi_cli
