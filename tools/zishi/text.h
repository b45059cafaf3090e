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

// The length of the valid UTF-8 sequence at text[i] (its code point in
// *code), or 0 when no valid sequence starts there.
size_t Utf8SequenceAt(const std::string& text, size_t i, uint32_t* code);

// Appends the UTF-8 form of a code point (U+0000 to U+10FFFF, no surrogates).
void AppendUtf8(uint32_t code, std::string* out);

// Converts UTF-8 to UTF-16; false when the text is not valid UTF-8.
bool Utf8ToUtf16(const std::string& text, std::u16string* out);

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
