// The library's heap for the libFuzzer build: the same interface and hooks as
// platform/heap.cpp, but each block is exactly the size asked for, so that
// AddressSanitizer sees a read or write one byte past a table's end (the
// library's own heap pads every block for its alignment).
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "platform/heap.h"

namespace zishi {
namespace {

std::atomic<long> g_fail_countdown{0};
std::atomic<bool> g_fail_sticky{false};
std::atomic<bool> g_failing{false};
std::atomic<long> g_blocks{0};

constexpr size_t kAlign = 16;

}  // namespace

void* HeapAllocate(size_t size) {
  if (g_fail_countdown.load(std::memory_order_relaxed) > 0 && --g_fail_countdown == 0) {
    g_failing = g_fail_sticky.load();
    return nullptr;
  }
  if (g_failing) return nullptr;
  void* block = nullptr;
  // A size of 0 still gives a distinct block.
  if (posix_memalign(&block, kAlign, size == 0 ? 1 : size) != 0) return nullptr;
  ++g_blocks;
  return block;
}

void HeapRelease(void* block) {
  if (block == nullptr) return;
  --g_blocks;
  std::free(block);
}

void HeapFailAfter(long n, bool sticky) {
  g_fail_countdown = n > 0 ? n : 0;
  g_fail_sticky = sticky;
  g_failing = false;
}

long HeapBlocksInUse() { return g_blocks; }

}  // namespace zishi
