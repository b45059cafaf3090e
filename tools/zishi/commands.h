// The subcommands of the zishi command and the exit statuses they share.
#ifndef ZISHI_TOOLS_ZISHI_COMMANDS_H
#define ZISHI_TOOLS_ZISHI_COMMANDS_H

#include <string>
#include <vector>

#include "common/args.h"
#include "image_io.h"
#include "models.h"
#include "recognizer.h"

namespace zishi_cli {

// Exit statuses.
constexpr int kExitOk = 0;        // everything done
constexpr int kExitFailed = 1;    // some input failed (an image, a character); the rest was done
constexpr int kExitUsage = 2;     // bad command line (unknown option or kind, bad value)
constexpr int kExitModels = 3;    // the models could not be loaded
constexpr int kExitWrite = 4;     // an output file could not be written; nothing was changed

// The options several commands share, with their help.
inline const OptionSpec kKindOption = {
    "kind", true, "the charset kind: 0 simplified (default), 1 traditional, 5 simplified with the "
    "extension classes, 10 traditional with the Hong Kong classes", "K"};
inline const OptionSpec kModelsOption = {
    "models", true, "the folder of the model files (default: $ZISHI_MODELS/sc or /tc, then "
    "../models beside the command, then the installed share/zishi/models)", "DIR"};
inline const OptionSpec kThresholdOption = {
    "threshold", true, "grey level below which a pixel is ink, 0 to 256 (default: Otsu's)", "T"};
inline const OptionSpec kThreadsOption = {
    "threads", true, "recognise on N threads (default: every core); the output is the same", "N"};
inline const OptionSpec kJsonOption = {"json", false, "one JSON object per line instead of text"};

// Each takes the arguments after its own name.
int RunRecognizeCommand(const std::vector<std::string>& args);
int RunLineCommand(const std::vector<std::string>& args);
int RunReadCommand(const std::vector<std::string>& args);
int RunUserCommand(const std::vector<std::string>& args);
int RunRenderCommand(const std::vector<std::string>& args);
// args[0] is "train" or "eval".
int RunTrainerCommand(const std::vector<std::string>& args);

// Prints "zishi: message" on standard error.
void PrintError(const std::string& message);

// Parses a subcommand's arguments.  Returns true when the command should go
// on; otherwise *exit_status is set: kExitUsage after printing the error and
// the usage on standard error, kExitOk after printing the usage for --help.
bool ParseCommandArgs(const std::vector<std::string>& argv, const std::vector<OptionSpec>& specs,
                      const char* usage, ParsedArgs* args, int* exit_status);

// Prints the error and the command's usage on standard error; returns
// kExitUsage.
int UsageError(const std::string& error, const char* usage);

// Loads the kind's model from --models, else from the default folder
// (DefaultModelsDir); on failure prints why (and, without --models, that the
// default models are made by `zishi train`) and returns false: the command
// then exits with kExitModels.
bool LoadCommandModel(const ParsedArgs& args, int kind, LoadedModel* loaded);

// Appends "candidates", "confidence1" and "confidence2" of a result as JSON
// members (without braces).
void AppendJsonCandidates(const RecogResult& result, std::string* out);

// Option readers shared by the subcommands; each leaves the default when the
// option is absent and returns false with a message for a bad value.
bool ReadKindOption(const ParsedArgs& args, int* kind, std::string* error);     // --kind, default 0
bool ReadThresholdOption(const ParsedArgs& args, int* threshold, std::string* error);  // --threshold, -1 = Otsu
bool ReadThreadsOption(const ParsedArgs& args, int* threads, std::string* error);      // --threads

// Reads an image and binarises it (the given threshold, or Otsu's when it is
// negative); returns a library code as CharOutcome.rc does.
int32_t LoadBinaryImage(const std::string& path, int threshold, Bitmap* bitmap, std::string* error);

// The best candidate's character, or U+FFFD when there is none.
std::string BestCharacter(const RecogResult& result);

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_COMMANDS_H
