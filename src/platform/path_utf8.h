// The UTF-16 to UTF-8 conversion of model file paths on systems whose file
// names are bytes.
#ifndef ZISHI_PLATFORM_PATH_UTF8_H
#define ZISHI_PLATFORM_PATH_UTF8_H

#include <cstddef>

#include "zishi/qzocrapi.h"

namespace zishi {

// Converts the NUL-terminated UTF-16 string in to NUL-terminated UTF-8 in
// out[0..capacity-1].  A surrogate pair becomes one 4-byte sequence; false
// when the result and its NUL do not fit, or when the string holds a high
// surrogate not followed by a low one or a low surrogate not preceded by a
// high one.  out is left in an unspecified state on failure.
bool Utf16ToUtf8(const ZishiChar16* in, char* out, size_t capacity);

}  // namespace zishi

#endif  // ZISHI_PLATFORM_PATH_UTF8_H
