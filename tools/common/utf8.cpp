#include "common/utf8.h"

#include "text/text.h"

namespace zishi_tools {

std::string ToUtf8(char32_t c) { return zishi::text::Utf8(c); }

}  // namespace zishi_tools
