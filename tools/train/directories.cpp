// Where the trainer reads its class lists and writes its models by default,
// and loading what it wrote.
#include <memory>

#include "train/common.h"
#include "common/paths.h"
#include "zishi/zishi.h"

namespace zishi_tools {

std::string DefaultCharsetDir() { return zishi_cli::CharsetsDir(); }

std::string DefaultModelsRoot() { return zishi_cli::DefaultTrainingRoot(); }

int32_t LoadWrittenModel(const std::string& dir, int32_t kind, LoadedModel** out) {
  std::unique_ptr<LoadedModel> model(new LoadedModel());
  std::string error;
  const int32_t rc = LoadModelFolder(kind, dir, model.get(), &error);
  *out = rc == RC_OK ? model.release() : nullptr;
  return rc;
}

void ReleaseLoadedModel(LoadedModel* model) { delete model; }

}  // namespace zishi_tools
