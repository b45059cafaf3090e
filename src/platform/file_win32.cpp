// Model files on Windows: the wide-character open with mode "rb"; only a
// disk file is taken.
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/file.h"

namespace zishi {

ModelFile* OpenModelFile(const ZishiChar16* path) {
  if (path == nullptr) return nullptr;
  std::FILE* file = _wfopen(path, L"rb");
  if (file == nullptr) return nullptr;
  // A pipe or a character device (CON, NUL, COM1) in place of a model file
  // counts as a file that cannot be opened.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
    std::fclose(file);
    return nullptr;
  }
  return reinterpret_cast<ModelFile*>(file);
}

}  // namespace zishi
