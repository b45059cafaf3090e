// The two bit-mask tables through which every packed-pixel test, set and clear
// goes: BitMask[i] = 0x80 >> i, BitClear[i] its 8-bit complement.
#ifndef ZISHI_IMAGE_BITMASK_H
#define ZISHI_IMAGE_BITMASK_H

#include <cstdint>

namespace zishi {

extern uint8_t BitMask[8];
extern uint8_t BitClear[8];

// Fills both tables; run when the library is attached to a process.
void BuildBitMasks();

}  // namespace zishi

#endif  // ZISHI_IMAGE_BITMASK_H
