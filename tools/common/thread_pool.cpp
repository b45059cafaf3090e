#include "common/thread_pool.h"

#include <atomic>
#include <thread>
#include <vector>

namespace zishi_tools {

void ParallelFor(int chunks, int threads, const std::function<void(int)>& body) {
  if (threads <= 1 || chunks <= 1) {
    for (int c = 0; c < chunks; ++c) body(c);
    return;
  }
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&]() {
      for (;;) {
        int c = next.fetch_add(1);
        if (c >= chunks) return;
        body(c);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace zishi_tools
