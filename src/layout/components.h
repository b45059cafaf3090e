// Connected components of ink (8-connected), found over runs of ink pixels.
#ifndef ZISHI_LAYOUT_COMPONENTS_H
#define ZISHI_LAYOUT_COMPONENTS_H

#include <vector>

#include "reader/records.h"

namespace zishi_read {

// A horizontal run of ink: row y, columns x0..x1-1.
struct InkRun {
  int y, x0, x1;
};

struct Component {
  Rect box;
  int pixels = 0;
  int first_run = 0;  // into Components::runs
  int run_count = 0;
};

// Every component of a page; the runs of component i are
// runs[comps[i].first_run .. + run_count), top row first.  Components come in
// the order of their first pixel (top to bottom, left to right).
struct Components {
  std::vector<InkRun> runs;
  std::vector<Component> comps;
};

void FindComponents(const BitImage& page, Components* out);

// Draws the components' runs, shifted by -origin, into a bitmap of the size
// of the area (its pixels outside are left out).
void DrawComponents(const Components& all, const std::vector<int>& which, const Rect& area,
                    BitImage* out);

}  // namespace zishi_read

#endif  // ZISHI_LAYOUT_COMPONENTS_H
