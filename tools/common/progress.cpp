/*
 * Draws a bar over itself on standard error, again only when the whole percentage changes. One
 * mutex shared by all bars guards the count and the drawing in Add. Start sets the fields without
 * it, so it belongs before the workers begin.
 */
#include "common/progress.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace zishi_tools {
namespace {
std::mutex g_progress_mutex;
}

void Progress::Start(const std::string& what, size_t total_units) {
  label = what;
  total = total_units;
  done = 0;
  // Equal to no percentage, so the Add(0) below draws the empty bar.
  last_percent = -1;
  tty = isatty(2) != 0;
  Add(0);
}

void Progress::Add(size_t units) {
  std::lock_guard<std::mutex> lock(g_progress_mutex);
  done += units;
  if (!tty || total == 0) return;
  int percent = static_cast<int>(done * 100 / total);
  if (percent == last_percent) return;
  last_percent = percent;
  int filled = percent * 30 / 100;
  std::fprintf(stderr, "\r%-24s [%s%s] %3d%%", label.c_str(), std::string(filled, '#').c_str(),
               std::string(30 - filled, '.').c_str(), percent);
  std::fflush(stderr);
}

void Progress::Finish() {
  if (tty) std::fprintf(stderr, "\r%-24s [%s] done\n", label.c_str(), std::string(30, '#').c_str());
}

}  // namespace zishi_tools
