// Model file access by UTF-16 path: open for binary reading, block reads, close.
#ifndef ZISHI_PLATFORM_FILE_H
#define ZISHI_PLATFORM_FILE_H

#include <cstddef>

#include "zishi/qzocrapi.h"

namespace zishi {

struct ModelFile;  // an open file

// Opens the file at a NUL-terminated UTF-16 path for binary reading; null when
// the path is null or the file cannot be opened.
ModelFile* OpenModelFile(const ZishiChar16* path);

// Reads up to count elements of size bytes into out and returns the number of
// complete elements read (fewer at the end of the file).
size_t ReadModelBlock(ModelFile* file, void* out, size_t size, size_t count);

// Closes the file; null does nothing.
void CloseModelFile(ModelFile* file);

}  // namespace zishi

#endif  // ZISHI_PLATFORM_FILE_H
