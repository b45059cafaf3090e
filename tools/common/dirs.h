// Folders: creating a path, removing a folder of plain files.
#ifndef ZISHI_TOOLS_COMMON_DIRS_H
#define ZISHI_TOOLS_COMMON_DIRS_H

#include <string>

namespace zishi_tools {

// Creates dir and its missing parents; false when one cannot be made.
bool MakeDirs(const std::string& dir);
// Removes a folder of plain files (nothing when it does not exist).
void RemoveFolder(const std::string& dir);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_COMMON_DIRS_H
