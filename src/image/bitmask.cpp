// The process-wide bit-mask tables.
#include "image/bitmask.h"

namespace zishi {

uint8_t BitMask[8];
uint8_t BitClear[8];

void BuildBitMasks() {
  for (int i = 0; i < 8; ++i) {
    BitMask[i] = static_cast<uint8_t>(0x80u >> i);
    BitClear[i] = static_cast<uint8_t>(~BitMask[i]);
  }
}

}  // namespace zishi
