// The extension templates grouped into leaves of kExtLanes templates near one
// another, each with a centre, so that the extension search can start from
// the leaf nearest to the glyph and then leave out, after a few dimensions,
// the leaves whose templates all lie farther than the nearest found.
#ifndef ZISHI_MODEL_EXT_LEAVES_H
#define ZISHI_MODEL_EXT_LEAVES_H

#include <cstddef>
#include <cstdint>

#include "model/model.h"

namespace zishi {

// The leaf tables, following the lane table of ext_lanes in the same block
// (all from line boundaries):
//   lanes   leaves blocks in the lane layout of the lane table, leaf k
//           holding templates ids[16k] .. ids[16k + 15] (the lanes past
//           the last template repeat the leaf's first)
//   centres the leaves' centres (the mean of their templates' first
//           kCoarseDims values) in the lane layout, one centre per lane
//   ids     for each lane of lanes, its template, or kEndMarker past the last
struct ExtensionLeaves {
  int32_t leaves;        // blocks of the lane table (count rounded up to 16)
  int32_t centre_blocks; // blocks of centres
  const float* lanes;
  const float* centres;
  const uint16_t* ids;   // leaves * kExtLanes entries
};

// The leaf tables of the ext_lanes block of a model with count templates.
ExtensionLeaves ExtensionLeavesOf(const float* ext_lanes, int32_t count);

// Groups the templates into leaves (halving every group of more than one
// leaf across its widest dimension, at a whole leaf near its middle) and
// fills the leaf tables behind the lane table.
void BuildExtensionLeaves(Model* model);

}  // namespace zishi

#endif  // ZISHI_MODEL_EXT_LEAVES_H
