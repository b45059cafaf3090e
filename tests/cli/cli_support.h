// Helpers of the command's tests: running the command, a small JSON reader,
// rendered test images and a random test model.
#ifndef ZISHI_TESTS_CLI_CLI_SUPPORT_H
#define ZISHI_TESTS_CLI_CLI_SUPPORT_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zishi_cli_test {

struct CommandResult {
  int status = -1;  // exit status, -1 when the command did not exit normally
  std::string out;
  std::string err;
};

// The zishi executable of the build, or the one ZISHI_TEST_EXECUTABLE names
// (to run the same tests against another build).
std::string ZishiExecutable();

// Runs the zishi executable with the arguments (no shell is involved).
CommandResult RunZishi(const std::vector<std::string>& args);

// Runs a program found on PATH (argv[0]) with its arguments; "{zishi}" in
// argv stands for the zishi executable.  input, when not null, is the path of
// the file given as standard input.
CommandResult RunProgram(const std::vector<std::string>& argv, const char* input = nullptr);

// Starts the zishi executable without waiting, output discarded; returns the
// process id (-1 when it cannot start).
int StartZishi(const std::vector<std::string>& args);

// A parsed JSON value; objects keep their members in order.
struct Json {
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  const Json& operator[](const std::string& key) const;  // a null value when absent
  std::vector<std::string> Keys() const;
};

// Parses one JSON text; false (with the position in error) when it is not
// exactly one valid value.
bool ParseJson(const std::string& text, Json* out, std::string* error);

// Splits output into its lines.
std::vector<std::string> Lines(const std::string& text);

// The evaluation fonts, when installed ("" otherwise).
std::string SimplifiedFont();   // AR PL SungtiL GB
std::string TraditionalFont();  // AR PL Mingti2L Big5

// Renders one character at an em size into a PNG (ink black on white, a
// margin around the ink); false when the font lacks it.
bool RenderCharacterPng(const std::string& font, char32_t code, int px, const std::string& path);

// Renders a line of text into a PNG.
bool RenderTextPng(const std::string& font, const std::u32string& text, int px, bool vertical,
                   const std::string& path);

// Reads a whole file ("" when it cannot be read; exists tells which).
std::string ReadFile(const std::string& path, bool* exists = nullptr);

// Writes a random simplified (kind 0) or traditional (kind 1) model into dir.
void WriteTestModel(int kind, const std::string& dir);

}  // namespace zishi_cli_test

#endif  // ZISHI_TESTS_CLI_CLI_SUPPORT_H
