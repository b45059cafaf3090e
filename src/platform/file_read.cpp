// Block reads and closing of an open model file: the standard buffered
// stream on every platform; only the open differs.
#include <cstdio>

#include "platform/file.h"

namespace zishi {

size_t ReadModelBlock(ModelFile* file, void* out, size_t size, size_t count) {
  if (count == 0 || size == 0) return count;
  return std::fread(out, size, count, reinterpret_cast<std::FILE*>(file));
}

void CloseModelFile(ModelFile* file) {
  if (file != nullptr) std::fclose(reinterpret_cast<std::FILE*>(file));
}

}  // namespace zishi
