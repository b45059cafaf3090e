// Stand-in host path service on Linux: a bare UTF-16 name becomes
// $ZISHI_DATA_DIR/name, or <folder of libqzocrapi.so>/models/name.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "path_join.h"
#include "zishi/qzocrapi.h"

namespace {

// The one buffer every call reuses: a returned path stays valid until the next
// call.
char16_t g_path[qzocrapi::kPathCapacity];
char16_t g_dir[qzocrapi::kPathCapacity];

// Decodes UTF-8 into out; false on malformed input or when it does not fit.
bool Utf8ToUtf16(const char* in, size_t len, char16_t* out, size_t capacity, size_t* out_len) {
  size_t n = 0;
  size_t i = 0;
  while (i < len) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    uint32_t c;
    int extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      return false;
    }
    if (i + static_cast<size_t>(extra) >= len) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char cont = static_cast<unsigned char>(in[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      c = (c << 6) | (cont & 0x3F);
    }
    i += 1 + extra;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      if (n + 2 >= capacity) return false;
      c -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      if (n + 1 >= capacity) return false;
      out[n++] = static_cast<char16_t>(c);
    }
  }
  out[n] = 0;
  *out_len = n;
  return true;
}

// The data directory: ZISHI_DATA_DIR when set and not empty, otherwise the
// folder "models" beside this library.
bool DataDirectory(size_t* len) {
  const char* env = std::getenv("ZISHI_DATA_DIR");
  if (env != nullptr && env[0] != 0) {
    return Utf8ToUtf16(env, std::strlen(env), g_dir, qzocrapi::kPathCapacity, len);
  }
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&MakeSystemPathDataW), &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  const char* file = info.dli_fname;
  const char* slash = std::strrchr(file, '/');
  size_t folder_len = slash == nullptr ? 0 : static_cast<size_t>(slash - file);
  size_t n = 0;
  if (slash == nullptr) {
    g_dir[0] = '.';
    n = 1;
  } else if (!Utf8ToUtf16(file, folder_len, g_dir, qzocrapi::kPathCapacity, &n)) {
    return false;
  }
  static const char16_t kModels[] = u"/models";
  size_t extra = sizeof kModels / sizeof kModels[0] - 1;
  if (n + extra + 1 > qzocrapi::kPathCapacity) return false;
  for (size_t i = 0; i < extra; ++i) g_dir[n + i] = kModels[i];
  n += extra;
  g_dir[n] = 0;
  *len = n;
  return true;
}

void LogRequest(const char16_t* name) {
  const char* log_path = std::getenv("ZISHI_PATH_LOG");
  if (log_path == nullptr || log_path[0] == 0) return;
  std::FILE* log = std::fopen(log_path, "a");
  qzocrapi::LogName(log, name);
  if (log != nullptr) std::fclose(log);
}

}  // namespace

extern "C" QZOCRAPI_API const ZishiChar16* QZOCRAPI_CALL MakeSystemPathDataW(const ZishiChar16* name) {
  if (name == nullptr) return nullptr;
  LogRequest(name);
  size_t dir_len = 0;
  if (!DataDirectory(&dir_len)) return nullptr;
  if (!qzocrapi::JoinPath(g_dir, dir_len, name, u'/', g_path)) return nullptr;
  return g_path;
}
