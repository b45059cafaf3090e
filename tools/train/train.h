// The trainer and the evaluation: `zishi train` learns every table of a
// charset family's model files from rendered fonts, `zishi eval` measures a
// model on fonts kept out of training.
#ifndef ZISHI_TOOLS_TRAIN_TRAIN_H
#define ZISHI_TOOLS_TRAIN_TRAIN_H

namespace zishi_tools {

// argv[0] is the subcommand name ("train" or "eval"); returns the process
// exit status (0 success, 1 failure, 2 bad usage).
int RunTrain(int argc, char** argv);
int RunEval(int argc, char** argv);
// `zishi eval --pages`: lines and pages of running text read by the reader.
int RunEvalPages(int argc, char** argv);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_TRAIN_TRAIN_H
