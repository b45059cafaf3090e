// Folders: creating a path, listing and removing a folder of plain files.
#ifndef ZISHI_TOOLS_COMMON_DIRS_H
#define ZISHI_TOOLS_COMMON_DIRS_H

#include <string>
#include <vector>

namespace zishi_tools {

// Creates dir and its missing parents; false when one cannot be made.
bool MakeDirs(const std::string& dir);
// The names in a folder, sorted, without "." and ".."; empty when it cannot
// be read.
std::vector<std::string> ListFolder(const std::string& dir);
// Removes a folder of plain files (nothing when it does not exist).
void RemoveFolder(const std::string& dir);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_COMMON_DIRS_H
