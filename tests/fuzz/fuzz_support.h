// What both fuzz targets share: a reader over the input bytes, a scratch
// folder with a path service into it, the guarded result record and the
// properties every recognition result has.
#ifndef ZISHI_TESTS_FUZZ_FUZZ_SUPPORT_H
#define ZISHI_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zishi/qzocrapi.h"
#include "zishi/zishi.h"

namespace zishi_fuzz {

// Reads the input front to back; past the end every read gives zeros.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t U16() { return Byte() | static_cast<uint32_t>(Byte()) << 8; }
  uint32_t U24() { return U16() | static_cast<uint32_t>(Byte()) << 16; }
  uint32_t U32() { return U24() | static_cast<uint32_t>(Byte()) << 24; }
  // A 32-bit value that is usually small and often hostile:
  //   00..7F        the value itself (0..127)
  //   80..BF nn     ((t - 0x80) << 8) | nn (0..16383)
  //   C0..DF        a value from a table of edges (-1, INT32_MIN, 65534, ...)
  //   E0..FF 4 x nn the next four bytes, little-endian
  int32_t HostileInt();
  size_t Remaining() const { return size_ - at_; }
  const uint8_t* Rest() const { return data_ + at_; }
  void Skip(size_t n) { at_ = n < Remaining() ? at_ + n : size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The four charset kinds, indexed by two bits of an input byte.
extern const int32_t kFuzzKinds[4];

// A fresh folder of this process (on /dev/shm where it exists), removed with
// its files when the program ends, and a path service that maps bare model
// file names into it.
const std::string& ScratchDir();
const ZishiChar16* QZOCRAPI_CALL ScratchPathService(const ZishiChar16* name);

// Puts a file into the scratch folder (absent: removes it); a file whose bytes
// are those written last time is left as it is.
void PutScratchFile(const std::string& name, const std::vector<uint8_t>* bytes);


// A RecogResult with guard bytes after its 242 bytes, every byte preset to a
// pattern before the call, so that any byte the library writes shows.
struct GuardedResult {
  static constexpr size_t kGuardBytes = 30;
  static constexpr uint8_t kPattern = 0xA5;
  alignas(8) uint8_t bytes[sizeof(RecogResult) + kGuardBytes];

  void Reset();
  RecogResult* record() { return reinterpret_cast<RecogResult*>(bytes); }
  bool Untouched() const;
};

// Checks a record filled by a recognition that returned RC_OK: both flags 0
// or 1; the codes end with 0xFFFF at position n <= 9 and the distances with
// 0x7FFF at the same position, distances 0..254 before it; nothing after the
// end markers, in `reserved` or past the 242 bytes is written.  The
// extension merge (kinds 5 and 10) may end the list earlier than the main
// result it rewrites, which leaves that result's later positions behind the
// new end: with extension set, positions after the end are not checked.
void CheckRecognised(const GuardedResult& result, bool extension, const char* where);

// A fixed test glyph (a square with a cross) in a 40 x 40 image, and a
// request for its box: the same every time.
struct FixedGlyph {
  uint8_t pixels[40][5];
  const uint8_t* rows[40];
  RecogRequest request;
  FixedGlyph(int32_t kind, uint8_t options);
  FixedGlyph(const FixedGlyph&) = delete;  // rows point into pixels
  FixedGlyph& operator=(const FixedGlyph&) = delete;
};

}  // namespace zishi_fuzz

#endif  // ZISHI_TESTS_FUZZ_FUZZ_SUPPORT_H
