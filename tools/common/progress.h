// A progress bar for long work.
#ifndef ZISHI_TOOLS_COMMON_PROGRESS_H
#define ZISHI_TOOLS_COMMON_PROGRESS_H

#include <cstddef>
#include <string>

namespace zishi_tools {

// A progress bar on stderr, shown only when stderr is a terminal.
struct Progress {
  std::string label;
  size_t total = 0;
  size_t done = 0;
  bool tty = false;
  int last_percent = -1;
  void Start(const std::string& what, size_t total_units);
  void Add(size_t units);  // thread-safe
  void Finish();
};

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_COMMON_PROGRESS_H
