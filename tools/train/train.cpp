// Placeholder entry points until the trainer lands.
#include "train/train.h"

#include <cstdio>

namespace zishi_tools {

int RunTrain(int, char**) {
  std::fprintf(stderr, "zishi train: not available yet\n");
  return 1;
}

int RunEval(int, char**) {
  std::fprintf(stderr, "zishi eval: not available yet\n");
  return 1;
}

}  // namespace zishi_tools
