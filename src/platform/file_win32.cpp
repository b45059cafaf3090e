// Model files on Windows: the wide-character open with mode "rb".
#include <cstdio>

#include "platform/file.h"

namespace zishi {

ModelFile* OpenModelFile(const ZishiChar16* path) {
  if (path == nullptr) return nullptr;
  return reinterpret_cast<ModelFile*>(_wfopen(path, L"rb"));
}

size_t ReadModelBlock(ModelFile* file, void* out, size_t size, size_t count) {
  if (count == 0 || size == 0) return count;
  return std::fread(out, size, count, reinterpret_cast<std::FILE*>(file));
}

void CloseModelFile(ModelFile* file) {
  if (file != nullptr) std::fclose(reinterpret_cast<std::FILE*>(file));
}

}  // namespace zishi
