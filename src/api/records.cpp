// Compile-time checks of the boundary records' byte layouts: the 32-bit build
// must match the host's records byte for byte; the 64-bit build has native
// pointers.
#include <cstddef>

#include "zishi/zishi.h"

namespace zishi {
namespace {

constexpr bool kPointers32 = sizeof(void*) == 4;

static_assert(sizeof(LibraryRequest) == 8, "LibraryRequest size");
static_assert(offsetof(LibraryRequest, reserved) == 0, "LibraryRequest.reserved");
static_assert(offsetof(LibraryRequest, kind) == 4, "LibraryRequest.kind");

// RecogRequest: 36 bytes with 4-byte pointers; with 8-byte pointers rows moves
// to 8 (already aligned) and everything after it by 4.
constexpr size_t kAfterRows = kPointers32 ? 0 : 4;
static_assert(sizeof(RecogRequest) == (kPointers32 ? 36 : 40), "RecogRequest size");
static_assert(offsetof(RecogRequest, kind) == 0, "RecogRequest.kind");
static_assert(offsetof(RecogRequest, options) == 4, "RecogRequest.options");
static_assert(offsetof(RecogRequest, unused) == 5, "RecogRequest.unused");
static_assert(offsetof(RecogRequest, rows) == 8, "RecogRequest.rows");
static_assert(sizeof(RecogRequest::rows) == sizeof(void*), "RecogRequest.rows size");
static_assert(offsetof(RecogRequest, top) == 12 + kAfterRows, "RecogRequest.top");
static_assert(offsetof(RecogRequest, bottom) == 16 + kAfterRows, "RecogRequest.bottom");
static_assert(offsetof(RecogRequest, left) == 20 + kAfterRows, "RecogRequest.left");
static_assert(offsetof(RecogRequest, right) == 24 + kAfterRows, "RecogRequest.right");
static_assert(offsetof(RecogRequest, extent1) == 28 + kAfterRows, "RecogRequest.extent1");
static_assert(offsetof(RecogRequest, extent2) == 32 + kAfterRows, "RecogRequest.extent2");

// RecogResult: the same 242 bytes in both builds.
static_assert(sizeof(RecogResult) == 242, "RecogResult size");
static_assert(offsetof(RecogResult, confidence1) == 0, "RecogResult.confidence1");
static_assert(offsetof(RecogResult, confidence2) == 4, "RecogResult.confidence2");
static_assert(offsetof(RecogResult, reserved) == 8, "RecogResult.reserved");
static_assert(offsetof(RecogResult, vector) == 10, "RecogResult.vector");
static_assert(sizeof(RecogResult::vector) == 192, "RecogResult.vector size");
static_assert(offsetof(RecogResult, codes) == 202, "RecogResult.codes");
static_assert(sizeof(RecogResult::codes) == 20, "RecogResult.codes size");
static_assert(offsetof(RecogResult, distances) == 222, "RecogResult.distances");
static_assert(sizeof(RecogResult::distances) == 20, "RecogResult.distances size");

// Why the record is packed: the same fields at natural alignment take 244
// bytes, and writing 244 would overrun the caller's 242.
struct NaturalResult {
  int32_t confidence1;
  int32_t confidence2;
  uint16_t reserved;
  int16_t vector[96];
  uint16_t codes[10];
  int16_t distances[10];
};
static_assert(sizeof(NaturalResult) == 244, "natural alignment adds tail padding");

}  // namespace
}  // namespace zishi
