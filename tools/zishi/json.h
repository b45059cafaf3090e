// Pieces of the command's JSON output: strings, characters and numbers.
#ifndef ZISHI_TOOLS_ZISHI_JSON_H
#define ZISHI_TOOLS_ZISHI_JSON_H

#include <cstdint>
#include <string>

namespace zishi_cli {

// Appends a JSON string holding the UTF-8 text; each byte that begins no
// valid UTF-8 sequence is written as U+FFFD.
void AppendJsonString(const std::string& text, std::string* out);

// Appends the member "file" holding a file name, and, when the name is not
// valid UTF-8 (so that "file" cannot give it back), the member "file_hex":
// the name's bytes as lower-case hex digits, two per byte.
void AppendJsonFile(const std::string& name, std::string* out);

// Appends a JSON string holding the one UTF-16 code unit (escaped as \uXXXX
// when it is a control character or an unpaired surrogate).
void AppendJsonCode(uint16_t code, std::string* out);

// Appends the shortest decimal form that reads back as the same float, or
// null for a NaN or an infinity (which JSON cannot hold).
void AppendJsonFloat(float value, std::string* out);

void AppendJsonInt(long long value, std::string* out);

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_JSON_H
