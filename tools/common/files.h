// Writing a file whole or not at all.
#ifndef ZISHI_TOOLS_COMMON_FILES_H
#define ZISHI_TOOLS_COMMON_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zishi_tools {

// Writes size bytes to path through a temporary file in the same folder
// ("path.XXXXXX", flushed, renamed into place): on failure nothing is left
// at path and a file already there is unchanged.  A file already at path
// keeps its permission bits and owner (or nothing is written when its owner
// cannot be kept); a new file gets the umask's defaults.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error);
inline bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                                std::string* error) {
  return WriteFileAtomically(path, bytes.data(), bytes.size(), error);
}
inline bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  return WriteFileAtomically(path, bytes.data(), bytes.size(), error);
}

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_COMMON_FILES_H
