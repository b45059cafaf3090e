// Process-attach set-up of the Linux library: the bit-mask tables are built
// when the library is loaded.
#include "image/bitmask.h"

namespace {
__attribute__((constructor)) void AttachLibrary() { zishi::BuildBitMasks(); }
}  // namespace
