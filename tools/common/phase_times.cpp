/*
 * Collects timestamps in a fixed array that threads fill without a lock, then sorts and prints
 * them once. StartPhaseTimes has to run before other threads mark, since the flag and the origins
 * are plain variables. An atomic counter gives each mark its own slot. Printing sorts the array in
 * place, so the marking threads must be finished by then.
 */
#include "common/phase_times.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zishi_tools {
namespace {

struct Mark {
  // Kept as a pointer, not copied: the text must live until the marks are printed.
  const char* what;
  int worker;
  long number;
  std::chrono::steady_clock::time_point at;
};

constexpr int kMaxMarks = 512;
bool g_on = false;
std::chrono::steady_clock::time_point g_origin;
// The wall clock is read only to print when the run began. Differences come from the steady clock,
// which clock adjustments cannot move.
std::chrono::system_clock::time_point g_origin_wall;
double g_cpu_before_ms = 0;
Mark g_marks[kMaxMarks];
std::atomic<int> g_count{0};
std::atomic<bool> g_printed{false};

double CpuMs() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3;
}

}  // namespace

void StartPhaseTimes() {
  const char* value = std::getenv("ZISHI_PHASE_TIMES");
  g_on = value != nullptr && *value != 0;
  if (!g_on) return;
  g_origin = std::chrono::steady_clock::now();
  g_origin_wall = std::chrono::system_clock::now();
  g_cpu_before_ms = CpuMs();
}

bool PhaseTimesOn() { return g_on; }

void MarkPhase(const char* what, int worker, long number) {
  if (!g_on) return;
  const int k = g_count.fetch_add(1, std::memory_order_relaxed);
  // The counter keeps growing past the array: the 513th mark gets k = 512 and is dropped, and
  // PrintPhaseTimes clamps the count.
  if (k >= kMaxMarks) return;
  g_marks[k] = Mark{what, worker, number, std::chrono::steady_clock::now()};
}

void PrintPhaseTimes() {
  if (!g_on || g_printed.exchange(true)) return;
  const int n = std::min(g_count.load(), kMaxMarks);
  std::sort(g_marks, g_marks + n, [](const Mark& a, const Mark& b) { return a.at < b.at; });
  const long long origin_us =
      std::chrono::duration_cast<std::chrono::microseconds>(g_origin_wall.time_since_epoch()).count();
  std::fprintf(stderr,
               "phase times (ms since the command began at %lld µs of the epoch; %.2f ms of CPU before it, "
               "%.2f ms in all)\n",
               origin_us, g_cpu_before_ms, CpuMs());
  for (int k = 0; k < n; ++k) {
    const Mark& m = g_marks[k];
    const double ms = std::chrono::duration<double, std::milli>(m.at - g_origin).count();
    if (m.worker < 0) {
      std::fprintf(stderr, "%9.3f  %s", ms, m.what);
    } else {
      std::fprintf(stderr, "%9.3f  worker %d: %s", ms, m.worker, m.what);
    }
    if (m.number != 0) std::fprintf(stderr, " %ld", m.number);
    std::fputc('\n', stderr);
  }
}

}  // namespace zishi_tools
