// Where the trainer reads its class lists and writes its models by default.
#include "train/common.h"
#include "zishi/paths.h"

namespace zishi_tools {

std::string DefaultCharsetDir() { return zishi_cli::CharsetsDir(); }

std::string DefaultModelsRoot() { return zishi_cli::DefaultTrainingRoot(); }

}  // namespace zishi_tools
