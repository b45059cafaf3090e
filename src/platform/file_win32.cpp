// Model files on Windows: the wide-character open with mode "rb".
#include <cstdio>

#include "platform/file.h"

namespace zishi {

ModelFile* OpenModelFile(const ZishiChar16* path) {
  if (path == nullptr) return nullptr;
  return reinterpret_cast<ModelFile*>(_wfopen(path, L"rb"));
}

}  // namespace zishi
