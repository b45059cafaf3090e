// UTF-8 both ways: one strict decoder (every other reading of UTF-8 in the
// tools is built on it) and the text layer's encoder.
#ifndef ZISHI_TOOLS_COMMON_UTF8_H
#define ZISHI_TOOLS_COMMON_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zishi_tools {

// The length of the valid UTF-8 sequence at text[i] (its code point in
// *code), or 0 when no valid sequence starts there: a stray continuation
// byte, a cut sequence, an overlong form, a surrogate or a code beyond
// U+10FFFF.
size_t Utf8SequenceAt(const std::string& text, size_t i, uint32_t* code);

// Decodes UTF-8 into code points; false on any invalid sequence.
bool DecodeUtf8(const std::string& text, std::vector<uint32_t>* out);

// Decodes UTF-8 text read from files the tools do not control: every byte of
// no valid sequence becomes U+FFFD.
std::u32string DecodeUtf8Replacing(const std::string& text);

// Converts UTF-8 to UTF-16 (surrogate pairs above U+FFFF); false when the
// text is not valid UTF-8.
bool Utf8ToUtf16(const std::string& text, std::u16string* out);

// Appends the UTF-8 form of a code point (a surrogate or a code beyond
// U+10FFFF as U+FFFD).
void AppendUtf8(uint32_t code, std::string* out);

// The UTF-8 bytes of one code point, as AppendUtf8 writes them.
std::string ToUtf8(char32_t code);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_COMMON_UTF8_H
