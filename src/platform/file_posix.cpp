// Model files on Linux: the UTF-16 path is converted to UTF-8 and opened for
// reading; only a regular file is taken.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>

#include "platform/file.h"
#include "platform/path_utf8.h"

namespace zishi {
namespace {

constexpr size_t kMaxPathBytes = 4096;

}  // namespace

bool Utf16ToUtf8(const ZishiChar16* in, char* out, size_t capacity) {
  if (capacity == 0) return false;
  size_t n = 0;
  while (*in != 0) {
    uint32_t c = *in++;
    if (c >= 0xD800 && c <= 0xDBFF) {
      uint32_t low = *in;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      ++in;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    unsigned char bytes[4];
    size_t len;
    if (c < 0x80) {
      bytes[0] = static_cast<unsigned char>(c);
      len = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      len = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      len = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      len = 4;
    }
    if (n + len >= capacity) return false;
    for (size_t i = 0; i < len; ++i) out[n++] = static_cast<char>(bytes[i]);
  }
  out[n] = 0;
  return true;
}

ModelFile* OpenModelFile(const ZishiChar16* path) {
  if (path == nullptr) return nullptr;
  char utf8[kMaxPathBytes];
  if (!Utf16ToUtf8(path, utf8, sizeof utf8)) return nullptr;
  // Opened without waiting, so that a FIFO in place of a model file cannot
  // block the load; a FIFO, a directory or a device then counts as a file
  // that cannot be opened.
  int fd = open(utf8, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return reinterpret_cast<ModelFile*>(file);
}

}  // namespace zishi
