// UTF-8 and UTF-16 conversions, and how the command names a character code.
#ifndef ZISHI_TOOLS_ZISHI_TEXT_H
#define ZISHI_TOOLS_ZISHI_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

namespace zishi_cli {

// Decodes UTF-8 into code points; false on a malformed, overlong or surrogate
// sequence.
bool DecodeUtf8(const std::string& text, std::vector<uint32_t>* out);

// Appends the UTF-8 form of a code point (U+0000 to U+10FFFF, no surrogates).
void AppendUtf8(uint32_t code, std::string* out);

// Converts UTF-8 to UTF-16; false when the text is not valid UTF-8.
bool Utf8ToUtf16(const std::string& text, std::u16string* out);

// How a candidate's UTF-16 code is shown in plain output: the character
// itself, or U+XXXX for a control character or an unpaired surrogate.
std::string CodeLabel(uint16_t code);

// Reads a character argument: one character of the Basic Multilingual Plane
// ("字") or its code as U+XXXX or 0xXXXX.  0xFFFF and surrogates are refused:
// they cannot stand in a user code table.
bool ParseCharArgument(const std::string& text, uint16_t* code, std::string* error);

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_TEXT_H
