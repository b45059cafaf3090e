// zishi train / zishi eval: handed to the trainer when it is built.
#include <string>
#include <vector>

#include "commands.h"

#if defined(ZISHI_HAVE_TRAIN)
#include "train/train.h"
#endif

namespace zishi_cli {

int RunTrainerCommand(const std::vector<std::string>& args) {
#if defined(ZISHI_HAVE_TRAIN)
  std::vector<std::string> copy(args);
  std::vector<char*> argv;
  for (std::string& arg : copy) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(copy.size());
  return copy[0] == "eval" ? zishi_tools::RunEval(argc, argv.data())
                           : zishi_tools::RunTrain(argc, argv.data());
#else
  PrintError("training is not built in this zishi (the trainer's dependencies were not found)");
  return kExitFailed;
#endif
}

}  // namespace zishi_cli
