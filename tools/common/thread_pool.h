// The tools' one thread pool: independent items of work run on a number of
// threads, optionally handed back in order as they complete.
#ifndef ZISHI_TOOLS_COMMON_THREAD_POOL_H
#define ZISHI_TOOLS_COMMON_THREAD_POOL_H

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace zishi_tools {

// The workers RunPool uses for count items on threads threads: at least 1,
// at most count.
int PoolWorkers(size_t count, int threads);

// Runs task(item, worker) for item = 0..count-1 on PoolWorkers(count,
// threads) workers; worker (0 up to the workers used) lets a caller keep
// tables of its own per worker.  When emit is given, emit(item) runs on the
// calling thread in item order, as soon as the item and every one before it
// are done.  A thread that cannot be started leaves its items to the
// others.  Results must not depend on which worker runs which item.
void RunPool(size_t count, int threads, const std::function<void(size_t item, int worker)>& task,
             const std::function<void(size_t item)>& emit = nullptr);

// Starts worker(t) for t = 0..workers-1, each on a thread of its own; a
// thread that cannot be started (no memory for its stack) leaves its share
// to the others.  The threads started, perhaps none, for the caller to join.
std::vector<std::thread> StartWorkers(int workers, const std::function<void(int worker)>& worker);

// Runs body(chunk) for chunk = 0..chunks-1 on threads workers.
void ParallelFor(int chunks, int threads, const std::function<void(int)>& body);

// The number of worker threads to use by default: the cores of the machine.
int DefaultThreadCount();

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_COMMON_THREAD_POOL_H
