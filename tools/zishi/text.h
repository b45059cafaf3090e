// How the command names a character code and a file; UTF-8 comes from the
// tools' common library.
#ifndef ZISHI_TOOLS_ZISHI_TEXT_H
#define ZISHI_TOOLS_ZISHI_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/utf8.h"

namespace zishi_cli {

// The tools' UTF-8 conversions (common/utf8.h), under the command's names.
using zishi_tools::AppendUtf8;
using zishi_tools::DecodeUtf8;
using zishi_tools::Utf8SequenceAt;
using zishi_tools::Utf8ToUtf16;

// How a candidate's UTF-16 code is shown in plain output: the character
// itself, or U+XXXX for a control character or an unpaired surrogate.
std::string CodeLabel(uint16_t code);

// Reads a character argument: one character of the Basic Multilingual Plane
// ("字") or its code as U+XXXX or 0xXXXX with exactly 1 to 6 hex digits.
// Surrogates, noncharacters (U+FDD0 to U+FDEF, U+FFFE, U+FFFF) and control
// codes (U+0000 to U+001F, U+007F to U+009F) are refused: none is a
// character a user could add.
bool ParseCharArgument(const std::string& text, uint16_t* code, std::string* error);

// A file name as plain output and messages show it, one name on one line:
// backslash, tab, newline and carriage return become \\, \t, \n and \r, and
// every byte of a control character or of no valid UTF-8 sequence becomes
// \xHH.  Other text stays as it is.
std::string PlainName(const std::string& name);

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_TEXT_H
