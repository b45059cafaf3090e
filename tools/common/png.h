// The tools' one PNG writer: 8-bit grey images and 1-bit ink bitmaps.
#ifndef ZISHI_TOOLS_COMMON_PNG_H
#define ZISHI_TOOLS_COMMON_PNG_H

#include <string>

#include "reader/records.h"

namespace zishi_tools {

// Writes the grey levels as an 8-bit grey PNG, whole or not at all
// (WriteFileAtomically); "-" writes to standard output.  An empty image is
// refused.
bool WriteGreyPng(const std::string& path, const zishi_read::GreyImage& image, std::string* error);

// Writes a bitmap the same way, ink black on white.
bool WriteBitmapPng(const std::string& path, const zishi_read::BitImage& bitmap, std::string* error);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_COMMON_PNG_H
