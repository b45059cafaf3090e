// UTF-8 text of character codes.
#ifndef ZISHI_TOOLS_COMMON_UTF8_H
#define ZISHI_TOOLS_COMMON_UTF8_H

#include <string>

namespace zishi_tools {

// The UTF-8 bytes of one code point.
std::string ToUtf8(char32_t code);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_COMMON_UTF8_H
