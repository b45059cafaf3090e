// The one way the library takes memory from the heap, so that tests can make a
// chosen allocation fail.
#ifndef ZISHI_PLATFORM_HEAP_H
#define ZISHI_PLATFORM_HEAP_H

#include <cstddef>

namespace zishi {

// Returns a block of at least size bytes (16-byte aligned), or null.  A size
// of 0 still returns a distinct block.
void* HeapAllocate(size_t size);

// Returns a block to the heap; null does nothing.
void HeapRelease(void* block);

// Test hook: the allocation that comes n calls from now (n >= 1) fails, and
// so does every later one while `sticky` is true.  n = 0 turns failures off.
void HeapFailAfter(long n, bool sticky);

// Test hook: blocks handed out and not yet returned.
long HeapBlocksInUse();

}  // namespace zishi

#endif  // ZISHI_PLATFORM_HEAP_H
