/*
 * Hands out item numbers from one atomic counter to a set of threads, while the calling thread can
 * wait for the items in order and pass each to emit. With a single worker everything runs on the
 * calling thread. ParallelFor is the same pool without emit or worker numbers.
 */
#include "common/thread_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zishi_tools {

int PoolWorkers(size_t count, int threads) {
  if (threads < 1 || count <= 1) return 1;
  return static_cast<size_t>(threads) > count ? static_cast<int>(count) : threads;
}

void RunPool(size_t count, int threads, const std::function<void(size_t, int)>& task,
             const std::function<void(size_t)>& emit) {
  const int workers = PoolWorkers(count, threads);
  if (workers == 1) {
    for (size_t i = 0; i < count; ++i) {
      task(i, 0);
      if (emit) emit(i);
    }
    return;
  }
  std::atomic<size_t> next(0);
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<char> done(count, 0);
  auto worker = [&](int t) {
    // Each increment takes a different item, so a slow item holds up only its own worker.
    for (size_t i = next++; i < count; i = next++) {
      task(i, t);
      if (!emit) continue;
      std::lock_guard<std::mutex> lock(mutex);
      done[i] = 1;
      finished.notify_all();
    }
  };
  std::vector<std::thread> pool = StartWorkers(workers, worker);
  // With no thread started, the caller works through all items here, before the emit loop waits
  // for them.
  if (pool.empty()) worker(0);
  if (emit) {
    for (size_t i = 0; i < count; ++i) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done[i] != 0; });
      }
      // Called outside the lock, so workers can go on reporting items meanwhile.
      emit(i);
    }
  }
  for (std::thread& thread : pool) thread.join();
}

std::vector<std::thread> StartWorkers(int workers, const std::function<void(int)>& worker) {
  std::vector<std::thread> pool;
  for (int t = 0; t < workers; ++t) {
    try {
      pool.emplace_back(worker, t);
    } catch (const std::system_error&) {
      // Stops at the first failure but keeps the threads already running, which the caller must
      // still join.
      break;
    }
  }
  return pool;
}

void ParallelFor(int chunks, int threads, const std::function<void(int)>& body) {
  if (chunks <= 0) return;
  RunPool(static_cast<size_t>(chunks), threads, [&](size_t chunk, int) { body(static_cast<int>(chunk)); });
}

int DefaultThreadCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace zishi_tools
