// Byte and word helpers for the row-wise bit operations of the image and
// feature stages: the single-pixel masks, per-byte counts and bit positions,
// and the index of the lowest set bit of a 64-bit word.  All tables are built
// at compile time: nothing is set up when the library is loaded, and no
// program has a step to remember before its first recognition.
#ifndef ZISHI_IMAGE_BIT_TABLES_H
#define ZISHI_IMAGE_BIT_TABLES_H

#include <cstdint>

namespace zishi {

// The masks through which every single-pixel test, set and clear of a packed
// row goes: BitMask[i] selects pixel i of a byte (bit 7 - i), BitClear[i] is
// its 8-bit complement.
struct PixelMasks {
  uint8_t mask[8];
  uint8_t clear[8];
};

constexpr PixelMasks MakePixelMasks() {
  PixelMasks t{};
  for (int i = 0; i < 8; ++i) {
    t.mask[i] = static_cast<uint8_t>(0x80u >> i);
    t.clear[i] = static_cast<uint8_t>(~(0x80u >> i) & 0xFFu);
  }
  return t;
}

inline constexpr PixelMasks kPixelMasks = MakePixelMasks();
inline constexpr const uint8_t (&BitMask)[8] = kPixelMasks.mask;
inline constexpr const uint8_t (&BitClear)[8] = kPixelMasks.clear;

static_assert(BitMask[0] == 0x80 && BitMask[7] == 0x01, "pixel 0 is the byte's top bit");
static_assert(BitClear[0] == 0x7F && BitClear[7] == 0xFE, "the complement within 8 bits");

// Facts about one packed byte, whose bit 7 is the leftmost pixel (offset 0)
// and bit 0 the rightmost (offset 7).
struct ByteFacts {
  uint8_t count[256];    // ink pixels in the byte
  uint8_t offsets[256];  // sum of the offsets (0..7) of its ink pixels
  int8_t first[256];     // offset of the leftmost ink pixel, -1 for none
  int8_t last[256];      // offset of the rightmost ink pixel, -1 for none
};

constexpr ByteFacts MakeByteFacts() {
  ByteFacts t{};
  for (int v = 0; v < 256; ++v) {
    int count = 0;
    int offsets = 0;
    int first = -1;
    int last = -1;
    for (int k = 0; k < 8; ++k) {
      if ((v & (0x80 >> k)) == 0) continue;
      ++count;
      offsets += k;
      if (first < 0) first = k;
      last = k;
    }
    t.count[v] = static_cast<uint8_t>(count);
    t.offsets[v] = static_cast<uint8_t>(offsets);
    t.first[v] = static_cast<int8_t>(first);
    t.last[v] = static_cast<int8_t>(last);
  }
  return t;
}

inline constexpr ByteFacts kByteFacts = MakeByteFacts();

// Leftmost-pixel mask of a byte from offset k on (k = 0..7), and the mask of
// offsets 0..k.
constexpr uint8_t ByteFromOffset(int k) { return static_cast<uint8_t>(0xFFu >> k); }
constexpr uint8_t ByteThroughOffset(int k) { return static_cast<uint8_t>(0xFF00u >> (k + 1)); }

// Index of the lowest set bit of a nonzero word, by a de Bruijn sequence: the
// isolated bit times the sequence leaves a distinct 6-bit pattern on top.
constexpr uint64_t kDeBruijn64 = 0x03F79D71B4CB0A89ull;

struct DeBruijnIndex {
  uint8_t index[64];
};

constexpr DeBruijnIndex MakeDeBruijnIndex() {
  DeBruijnIndex t{};
  for (int i = 0; i < 64; ++i) t.index[(kDeBruijn64 << i) >> 58] = static_cast<uint8_t>(i);
  return t;
}

inline constexpr DeBruijnIndex kDeBruijnIndex = MakeDeBruijnIndex();

inline int LowestBit(uint64_t m) { return kDeBruijnIndex.index[((m & (~m + 1)) * kDeBruijn64) >> 58]; }

// Index of the highest set bit of a nonzero word: the bits below it are all
// set, which leaves the highest one alone.
inline int HighestBit(uint64_t m) {
  m |= m >> 1;
  m |= m >> 2;
  m |= m >> 4;
  m |= m >> 8;
  m |= m >> 16;
  m |= m >> 32;
  return kDeBruijnIndex.index[((m ^ (m >> 1)) * kDeBruijn64) >> 58];
}

// The word the row-wise bit operations work on: the width of the machine's
// general registers, so that a 32-bit build never splits a word in two.
#if defined(__i386__) || defined(_M_IX86)
using MachineWord = uint32_t;
#else
using MachineWord = uint64_t;
#endif

// Index of the lowest and of the highest set bit of a nonzero word: the
// processor's own instructions where the compiler offers them, else the
// tables above.
#if defined(__GNUC__) || defined(__clang__)
inline int CountTrailingZeros(uint32_t m) { return __builtin_ctz(m); }
inline int CountTrailingZeros(uint64_t m) { return __builtin_ctzll(m); }
inline int HighestSetBit(uint32_t m) { return 31 - __builtin_clz(m); }
inline int HighestSetBit(uint64_t m) { return 63 - __builtin_clzll(m); }
#else
inline int CountTrailingZeros(uint32_t m) { return LowestBit(m); }
inline int CountTrailingZeros(uint64_t m) { return LowestBit(m); }
inline int HighestSetBit(uint32_t m) { return HighestBit(m); }
inline int HighestSetBit(uint64_t m) { return HighestBit(m); }
#endif

// Eight bytes as one word, first byte lowest.
inline uint64_t LittleEndianWord(const uint8_t* bytes) {
  return static_cast<uint64_t>(bytes[0]) | (static_cast<uint64_t>(bytes[1]) << 8) |
         (static_cast<uint64_t>(bytes[2]) << 16) | (static_cast<uint64_t>(bytes[3]) << 24) |
         (static_cast<uint64_t>(bytes[4]) << 32) | (static_cast<uint64_t>(bytes[5]) << 40) |
         (static_cast<uint64_t>(bytes[6]) << 48) | (static_cast<uint64_t>(bytes[7]) << 56);
}

// Eight packed bytes as one word, first byte on top: bit 63 - n is the n-th
// pixel from the left.
inline uint64_t BigEndianWord(const uint8_t* bytes) {
  return (static_cast<uint64_t>(bytes[0]) << 56) | (static_cast<uint64_t>(bytes[1]) << 48) |
         (static_cast<uint64_t>(bytes[2]) << 40) | (static_cast<uint64_t>(bytes[3]) << 32) |
         (static_cast<uint64_t>(bytes[4]) << 24) | (static_cast<uint64_t>(bytes[5]) << 16) |
         (static_cast<uint64_t>(bytes[6]) << 8) | static_cast<uint64_t>(bytes[7]);
}

}  // namespace zishi

#endif  // ZISHI_IMAGE_BIT_TABLES_H
