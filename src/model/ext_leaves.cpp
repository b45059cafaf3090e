// The leaves of the extension templates, built at load.
#include "model/ext_leaves.h"

#include <algorithm>

namespace zishi {
namespace {

constexpr size_t kBlockFloats = static_cast<size_t>(kExtLanes) * kCoarseDims;

// Splits ids[0 .. n - 1] (n > kExtLanes) so that the first part holds whole
// leaves, about half of them, each part nearer to itself along the dimension
// in which the templates spread most; then each part likewise.  rows: the
// templates' first kCoarseDims values, one row of them per template.
void SplitIntoLeaves(const float* rows, uint16_t* ids, int32_t n) {
  if (n <= kExtLanes) return;
  double sum[kCoarseDims] = {};
  double squares[kCoarseDims] = {};
  for (int32_t i = 0; i < n; ++i) {
    const float* row = rows + static_cast<size_t>(ids[i]) * kCoarseDims;
    for (int32_t j = 0; j < kCoarseDims; ++j) {
      sum[j] += row[j];
      squares[j] += static_cast<double>(row[j]) * row[j];
    }
  }
  int32_t widest = 0;
  double widest_spread = -1.0;
  for (int32_t j = 0; j < kCoarseDims; ++j) {
    const double spread = squares[j] - sum[j] * sum[j] / n;
    if (spread > widest_spread) {
      widest_spread = spread;
      widest = j;
    }
  }
  const int32_t leaves = (n + kExtLanes - 1) / kExtLanes;
  const int32_t first = (leaves + 1) / 2 * kExtLanes;
  std::nth_element(ids, ids + first, ids + n, [&](uint16_t a, uint16_t b) {
    const float va = rows[static_cast<size_t>(a) * kCoarseDims + widest];
    const float vb = rows[static_cast<size_t>(b) * kCoarseDims + widest];
    return va < vb || (va == vb && a < b);
  });
  SplitIntoLeaves(rows, ids, first);
  SplitIntoLeaves(rows, ids + first, n - first);
}

}  // namespace

ExtensionLeaves ExtensionLeavesOf(const float* ext_lanes, int32_t count) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  const size_t blocks = (n + kExtLanes - 1) / kExtLanes;
  const size_t centre_blocks = (blocks + kExtLanes - 1) / kExtLanes;
  const float* at = AlignToLine(ext_lanes) + blocks * kBlockFloats;
  ExtensionLeaves leaves;
  leaves.leaves = static_cast<int32_t>(blocks);
  leaves.centre_blocks = static_cast<int32_t>(centre_blocks);
  leaves.lanes = at;
  at += blocks * kBlockFloats;
  leaves.centres = at;
  at += centre_blocks * kBlockFloats;
  leaves.ids = reinterpret_cast<const uint16_t*>(at);
  return leaves;
}

void BuildExtensionLeaves(Model* model) {
  const int32_t count = model->extension_classes > 0 ? model->extension_classes : 0;
  const ExtensionLeaves leaves = ExtensionLeavesOf(model->ext_lanes, count);
  uint16_t* ids = const_cast<uint16_t*>(leaves.ids);
  float* lanes = const_cast<float*>(leaves.lanes);
  float* centres = const_cast<float*>(leaves.centres);
  const int32_t slots = leaves.leaves * kExtLanes;
  for (int32_t i = 0; i < slots; ++i) ids[i] = i < count ? static_cast<uint16_t>(i) : kEndMarker;
  // The templates' rows, in the leaf lanes' room until the leaves are known;
  // the leaf lanes are then filled from the lane table.
  float* rows = lanes;
  const float* table = AlignToLine(model->ext_lanes);
  auto value = [&](uint16_t t, int32_t j) {
    return table[static_cast<size_t>(t / kExtLanes) * kBlockFloats + j * kExtLanes + t % kExtLanes];
  };
  for (int32_t t = 0; t < count; ++t) {
    for (int32_t j = 0; j < kCoarseDims; ++j) {
      rows[static_cast<size_t>(t) * kCoarseDims + j] = value(static_cast<uint16_t>(t), j);
    }
  }
  SplitIntoLeaves(rows, ids, count);

  std::fill(centres, centres + static_cast<size_t>(leaves.centre_blocks) * kBlockFloats, 0.0f);
  for (int32_t k = 0; k < leaves.leaves; ++k) {
    const uint16_t* members = ids + k * kExtLanes;
    float* block = lanes + static_cast<size_t>(k) * kBlockFloats;
    int32_t size = 0;
    while (size < kExtLanes && members[size] != kEndMarker) ++size;
    for (int32_t j = 0; j < kCoarseDims; ++j) {
      double sum = 0.0;
      // Lanes past the last template repeat the first one, so that the
      // leaf's distances stay those of its templates.
      for (int32_t l = 0; l < kExtLanes; ++l) {
        const float v = size > 0 ? value(members[l < size ? l : 0], j) : 0.0f;
        block[j * kExtLanes + l] = v;
        if (l < size) sum += v;
      }
      centres[static_cast<size_t>(k / kExtLanes) * kBlockFloats + j * kExtLanes + k % kExtLanes] =
          static_cast<float>(sum / (size > 0 ? size : 1));
    }
  }
}

}  // namespace zishi
