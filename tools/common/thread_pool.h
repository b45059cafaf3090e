// Runs independent chunks of work on a number of threads.
#ifndef ZISHI_TOOLS_COMMON_THREAD_POOL_H
#define ZISHI_TOOLS_COMMON_THREAD_POOL_H

#include <functional>

namespace zishi_tools {

// Runs body(chunk) for chunk = 0..chunks-1 on threads workers.  Results must
// not depend on which worker runs which chunk.
void ParallelFor(int chunks, int threads, const std::function<void(int)>& body);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_COMMON_THREAD_POOL_H
