// Where the tools find their data.
#include "common/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

// The install layout, relative to the folder of the installed command, and
// the prefix the command was built for.
#ifndef ZISHI_BIN_TO_DATA
#define ZISHI_BIN_TO_DATA "../share"
#endif
#ifndef ZISHI_INSTALL_DATA_DIR
#define ZISHI_INSTALL_DATA_DIR "/usr/local/share"
#endif

namespace zishi_cli {
namespace {

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// share/zishi of the installed tree the executable belongs to, then of the
// build folder, then of the prefix the command was built for.
std::vector<std::string> DataDirs() {
  const std::string exe = ExecutableDir();
  return {exe + "/" ZISHI_BIN_TO_DATA "/zishi", exe + "/share/zishi", ZISHI_INSTALL_DATA_DIR "/zishi"};
}

}  // namespace

std::string ExecutableDir() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", &buf[0], buf.size() - 1);
  if (n <= 0) return ".";
  buf.resize(static_cast<size_t>(n));
  size_t slash = buf.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : buf.substr(0, slash);
}

std::vector<std::string> ModelsSearchPath(const std::string& family) {
  std::vector<std::string> path;
  const std::string env = Environment("ZISHI_MODELS");
  if (!env.empty()) path.push_back(env + "/" + family);
  const std::string exe = ExecutableDir();
  path.push_back(exe + "/../models/" + family);
  path.push_back(ZISHI_INSTALL_DATA_DIR "/zishi/models/" + family);
  path.push_back(exe + "/" ZISHI_BIN_TO_DATA "/zishi/models/" + family);
  return path;
}

std::string FindModelsDir(const std::string& family) {
  for (const std::string& dir : ModelsSearchPath(family)) {
    if (IsDir(dir)) return dir;
  }
  return "";
}

std::string DefaultTrainingRoot() {
  const std::string env = Environment("ZISHI_MODELS");
  return env.empty() ? ExecutableDir() + "/../models" : env;
}

std::string CharsetsDir() {
  const std::string env = Environment("ZISHI_CHARSETS");
  if (!env.empty()) return env;
  for (const std::string& dir : DataDirs()) {
    if (IsDir(dir + "/charsets")) return dir + "/charsets";
  }
  return DataDirs().front() + "/charsets";
}

}  // namespace zishi_cli
