// The one search order for the models folder of a kind's family.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zishi/reader.h"

#ifndef ZISHI_INSTALL_PREFIX
// A build may define its own prefix; it must be a quoted string.
#define ZISHI_INSTALL_PREFIX "/usr/local"
#endif

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutableFolder() {
  std::vector<char> buf(4096);
  // readlink writes no terminating NUL, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  std::string path(buf.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

// Writes the first candidate that exists as a folder; the files inside are not checked.
extern "C" int32_t ZishiFindModels(int32_t kind, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return READ_BAD_ARG;
  const char* family = nullptr;
  if (kind == CHARSET_SC || kind == CHARSET_SC_EXT) family = "sc";
  if (kind == CHARSET_TC || kind == CHARSET_TC_HK) family = "tc";
  if (family == nullptr) return READ_BAD_ARG;
  std::vector<std::string> tries;
  const char* env = std::getenv("ZISHI_MODELS");
  // A folder named here that does not exist is passed over, and the search goes on.
  if (env != nullptr && *env != 0) tries.push_back(std::string(env) + "/" + family);
  std::string exe = ExecutableFolder();
  if (!exe.empty()) tries.push_back(exe + "/../models/" + family);
  tries.push_back(std::string(ZISHI_INSTALL_PREFIX) + "/share/zishi/models/" + family);
  for (const std::string& path : tries) {
    if (!IsFolder(path)) continue;
    // A found folder that does not fit ends the search instead of yielding to a later one. The NUL
    // counts: a 20-byte path needs a size of 21.
    if (path.size() + 1 > size) return READ_BAD_ARG;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return READ_OK;
  }
  return READ_NO_FILE;
}
