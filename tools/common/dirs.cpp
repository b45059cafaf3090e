/*
 * Creates, lists and removes folders with the POSIX directory calls, RemoveFolder taking the names
 * to delete from ListFolder.
 */
#include "common/dirs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

namespace zishi_tools {

std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return names;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveFolder(const std::string& dir) {
  // Failures are ignored: a subfolder with files in it stays, and rmdir then leaves dir in place
  // too.
  for (const std::string& name : ListFolder(dir)) std::remove((dir + "/" + name).c_str());
  rmdir(dir.c_str());
}

bool MakeDirs(const std::string& dir) {
  std::string path;
  std::stringstream parts(dir);
  std::string part;
  if (!dir.empty() && dir[0] == '/') path = "/";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    path += part + "/";
    // For "/a/b" this makes "/a/" and then "/a/b/"; EEXIST lets the parents already there pass.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace zishi_tools
