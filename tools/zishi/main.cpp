// The zishi command: dispatches to its subcommands.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "common/phase_times.h"
#include "zishi/zishi.h"

namespace {

// Maps the first command-line argument to a subcommand through one table, which also supplies the
// lines of the usage text, so a new entry there is both runnable and listed. The handler gets the
// arguments after the name, and its return value becomes the exit status. Version and help are
// handled only when the table has no match. Phase timing brackets the whole run and is printed
// last.
struct Command {
  const char* name;
  const char* synopsis;  // the arguments after the name, for the overview
  const char* summary;
  int (*run)(const std::vector<std::string>& args);  // the arguments after the name
};

// Training and evaluation share one entry point, which is handed the subcommand's name as the
// first element, so the name the dispatcher took off is put back.
int RunTrain(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"train"};
  all.insert(all.end(), args.begin(), args.end());
  return zishi_cli::RunTrainerCommand(all);
}

int RunEval(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"eval"};
  all.insert(all.end(), args.begin(), args.end());
  return zishi_cli::RunTrainerCommand(all);
}

// Every subcommand, in the order of the overview.
const Command kCommands[] = {
    {"recognize", "IMAGE...", "the candidates of the one character in each image",
     zishi_cli::RunRecognizeCommand},
    {"read", "IMAGE...", "read pages of printed text (text, TSV, hOCR, ALTO, JSON)",
     zishi_cli::RunReadCommand},
    {"line", "IMAGE...", "read a line of printed text", zishi_cli::RunLineCommand},
    {"user", "add|list|remove", "manage the user characters of a models folder",
     zishi_cli::RunUserCommand},
    {"render", "OUT.png", "render text from a font file into a PNG", zishi_cli::RunRenderCommand},
    {"train", "", "train the models from fonts", RunTrain},
    {"eval", "", "measure the models on the evaluation fonts", RunEval},
};

std::string Overview() {
  std::string out =
      "usage: zishi COMMAND [OPTIONS] ...\n"
      "       zishi help COMMAND | --help | --version\n"
      "\n"
      "commands:\n";
  for (const Command& c : kCommands) {
    std::string left = std::string("  ") + c.name + (*c.synopsis ? " " : "") + c.synopsis;
    // Pads the left column to 24 characters, or adds one blank when it is already that wide: "
    // recognize IMAGE..." is 20 characters and gets 4 blanks.
    left.resize(left.size() < 24 ? 24 : left.size() + 1, ' ');
    out += left + c.summary + "\n";
  }
  out +=
      "\n"
      "`zishi help COMMAND` or `zishi COMMAND --help` describes a command and its options.\n"
      "Options take their value as --name VALUE or --name=VALUE; -- ends the options;\n"
      "- stands for standard input (an image) or standard output (a PNG).\n"
      "Exit status: 0 done, 1 some input failed, 2 bad command line,\n"
      "3 models could not be loaded, 4 an output could not be written.\n";
  return out;
}

const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    // Usage printed because of a mistake goes to stderr with the usage status; usage that was
    // asked for goes to stdout with success.
    std::fputs(Overview().c_str(), stderr);
    return zishi_cli::kExitUsage;
  }
  const std::string command = argv[1];
  // The check on argc above keeps argv + 2 within range; with argc == 2 the range is empty.
  std::vector<std::string> rest(argv + 2, argv + argc);
  zishi_tools::MarkPhase("arguments copied");
  if (const Command* c = FindCommand(command)) return c->run(rest);
  if (command == "--version" || command == "version") {
    std::printf("zishi %s\n", ZISHI_VERSION_STRING);
    return zishi_cli::kExitOk;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    if (command == "help" && !rest.empty()) {
      const Command* c = FindCommand(rest[0]);
      if (c == nullptr) {
        zishi_cli::PrintError("unknown command \"" + rest[0] + "\"");
        std::fputs(Overview().c_str(), stderr);
        return zishi_cli::kExitUsage;
      }
      // The subcommand describes itself, so both spellings of help give the same text; words after
      // the command's name are ignored.
      return c->run({"--help"});
    }
    std::fputs(Overview().c_str(), stdout);
    return zishi_cli::kExitOk;
  }
  zishi_cli::PrintError("unknown command \"" + command + "\"");
  std::fputs(Overview().c_str(), stderr);
  return zishi_cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  zishi_tools::StartPhaseTimes();
  const int status = Run(argc, argv);
  zishi_tools::MarkPhase("return from main");
  zishi_tools::PrintPhaseTimes();
  return status;
}
