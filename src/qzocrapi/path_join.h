// Joining a data directory and a bare file name into the stand-in path
// service's one buffer, and the optional log of the names asked for.
#ifndef ZISHI_QZOCRAPI_PATH_JOIN_H
#define ZISHI_QZOCRAPI_PATH_JOIN_H

#include <cstddef>
#include <cstdio>

#include "zishi/qzocrapi.h"

namespace qzocrapi {

// Longest path handed out, in UTF-16 units with the NUL.
constexpr size_t kPathCapacity = 4096;

inline size_t Length16(const ZishiChar16* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Writes dir, one separator (unless dir already ends with one) and name into
// out; false when the result does not fit.
inline bool JoinPath(const ZishiChar16* dir, size_t dir_len, const ZishiChar16* name,
                     ZishiChar16 separator, ZishiChar16* out) {
  size_t name_len = Length16(name);
  bool has_separator = dir_len > 0 && (dir[dir_len - 1] == '/' || dir[dir_len - 1] == '\\');
  size_t total = dir_len + (has_separator || dir_len == 0 ? 0 : 1) + name_len;
  if (total + 1 > kPathCapacity) return false;
  size_t n = 0;
  for (size_t i = 0; i < dir_len; ++i) out[n++] = dir[i];
  if (!has_separator && dir_len > 0) out[n++] = separator;
  for (size_t i = 0; i < name_len; ++i) out[n++] = name[i];
  out[n] = 0;
  return true;
}

// Appends the name as a line of ASCII (other units as '?') to the log file,
// when one is configured: a debugging aid that shows which files were asked
// for and in which order.
inline void LogName(std::FILE* log, const ZishiChar16* name) {
  if (log == nullptr) return;
  for (size_t i = 0; name[i] != 0; ++i) {
    unsigned c = static_cast<unsigned>(name[i]);
    std::fputc(c >= 0x20 && c < 0x7F ? static_cast<int>(c) : '?', log);
  }
  std::fputc('\n', log);
}

}  // namespace qzocrapi

#endif  // ZISHI_QZOCRAPI_PATH_JOIN_H
