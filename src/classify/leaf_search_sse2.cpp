// SSE2 has no leaf search: with four registers per leaf (and eight registers
// in all on a 32-bit build) the rounds of the search cost more than the full
// search saves, so the extension merge takes the full search at this level.
#include "classify/leaf_search.h"

namespace zishi {
namespace {

const LeafKernels kSse2LeafKernels = {nullptr};

}  // namespace

const LeafKernels* Sse2LeafKernels() { return &kSse2LeafKernels; }

}  // namespace zishi
