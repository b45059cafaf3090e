// The zishi command: dispatches to its subcommands.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "image/bitmask.h"

namespace {

const char kUsage[] =
    "usage: zishi COMMAND [OPTIONS] ...\n"
    "\n"
    "  recognize IMAGE...    the candidates of the one character in each image\n"
    "  read IMAGE...         read pages of printed text (text, TSV, hOCR, ALTO, JSON)\n"
    "  line IMAGE...         read a line of printed text\n"
    "  user add|list|remove  manage the user characters of a models folder\n"
    "  render                render text from a font file into a PNG\n"
    "  train                 train the models from fonts\n"
    "  eval                  measure the models on the evaluation fonts\n"
    "\n"
    "`zishi COMMAND --help` shows the options of a command.\n"
    "Exit status: 0 done, 1 some input failed, 2 bad command line,\n"
    "3 models could not be loaded, 4 an output could not be written.\n";

}  // namespace

int main(int argc, char** argv) {
  // The static library's attach step is not linked into an executable that
  // does not name it: build the bit-mask tables here.
  zishi::BuildBitMasks();
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return zishi_cli::kExitUsage;
  }
  std::string command = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  if (command == "recognize") return zishi_cli::RunRecognizeCommand(rest);
  if (command == "read") return zishi_cli::RunReadCommand(rest);
  if (command == "line") return zishi_cli::RunLineCommand(rest);
  if (command == "user") return zishi_cli::RunUserCommand(rest);
  if (command == "render") return zishi_cli::RunRenderCommand(rest);
  if (command == "train" || command == "eval") {
    return zishi_cli::RunTrainerCommand(std::vector<std::string>(argv + 1, argv + argc));
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return zishi_cli::kExitOk;
  }
  zishi_cli::PrintError("unknown command \"" + command + "\"");
  std::fputs(kUsage, stderr);
  return zishi_cli::kExitUsage;
}
