// Heap allocation with a failure hook for tests and a count of live blocks.
#include "platform/heap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace zishi {
namespace {

// The hook and the count are process-wide and atomic, since recognitions on
// the reentrant path allocate from several threads at once.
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
  if (size > SIZE_MAX - kAlign * 2) return nullptr;
  // Over-allocate and keep the raw pointer just below the aligned block.
  unsigned char* raw = static_cast<unsigned char*>(std::malloc(size + kAlign * 2));
  if (raw == nullptr) return nullptr;
  uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + kAlign - 1) & ~(uintptr_t)(kAlign - 1);
  unsigned char* block = reinterpret_cast<unsigned char*>(start);
  reinterpret_cast<void**>(block)[-1] = raw;
  ++g_blocks;
  return block;
}

void HeapRelease(void* block) {
  if (block == nullptr) return;
  --g_blocks;
  std::free(reinterpret_cast<void**>(block)[-1]);
}

void HeapFailAfter(long n, bool sticky) {
  g_fail_countdown = n > 0 ? n : 0;
  g_fail_sticky = sticky;
  g_failing = false;
}

long HeapBlocksInUse() { return g_blocks; }

}  // namespace zishi
