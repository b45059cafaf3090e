// Heap allocation with a failure hook for tests and a count of live blocks.
#include "platform/heap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zishi {
namespace {

// The hook and the count are process-wide and atomic, since recognitions on
// the reentrant path allocate from several threads at once.
std::atomic<long> g_fail_countdown{0};
std::atomic<bool> g_fail_sticky{false};
std::atomic<bool> g_failing{false};
std::atomic<long> g_blocks{0};

constexpr size_t kAlign = 16;

#if defined(__linux__)
// A block of a model's large tables (some megabytes, filled once at load)
// starts on a 2 MB boundary and is offered to the kernel for huge pages: a
// handful of faults instead of one for every 4 KB page while the load fills
// it, and as few to give back at release.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHugeFrom = kHugePage * 2;

unsigned char* AllocateRaw(size_t bytes) {
  if (bytes < kHugeFrom) return static_cast<unsigned char*>(std::malloc(bytes));
  void* raw = nullptr;
  if (posix_memalign(&raw, kHugePage, bytes) != 0) return nullptr;
  // Only advice: without huge pages the block is the same, in small pages.
  madvise(raw, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
  return static_cast<unsigned char*>(raw);
}
#else
unsigned char* AllocateRaw(size_t bytes) { return static_cast<unsigned char*>(std::malloc(bytes)); }
#endif

}  // namespace

void* HeapAllocate(size_t size) {
  if (g_fail_countdown.load(std::memory_order_relaxed) > 0 && --g_fail_countdown == 0) {
    g_failing = g_fail_sticky.load();
    return nullptr;
  }
  if (g_failing) return nullptr;
  if (size > SIZE_MAX - kAlign * 2) return nullptr;
  // Over-allocate and keep the raw pointer just below the aligned block.
  unsigned char* raw = AllocateRaw(size + kAlign * 2);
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
